// A cancel reaches every loop that reads an archive, listing included: for
// every reader, pressed as the N-th entry is met, no later entry is met; and
// in an entry whose size only decoding tells (a bomb), it is obeyed within
// one data block.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/error.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/test_support.h"

namespace morvane::formats {
namespace {

using namespace testing;

constexpr int kFiles = 6;
constexpr uint64_t kCancelAt = 3;

struct Made {
  const char* archive;
  const char* make;  // run in a folder of f1 ... f6
};

// Every reader whose archives hold several entries, written by the
// packaged tool for it.
const Made kReaders[] = {
    {"a.zip", "zip -q ../a.zip f*"},
    {"a.7z", "7zz a -bd -bso0 ../a.7z f*"},
    {"a.rar", "rar a -idq ../a.rar f*"},
    {"a.tar", "tar -cf ../a.tar f*"},
    {"a.tar.gz", "tar -czf ../a.tar.gz f*"},
    {"a.tar.bz2", "tar -cjf ../a.tar.bz2 f*"},
    {"a.tar.xz", "tar -cJf ../a.tar.xz f*"},
    {"a.tar.zst", "tar -I zstd -cf ../a.tar.zst f*"},
    {"a.cpio", "ls f* | cpio -o -H newc --quiet > ../a.cpio"},
    {"a.a", "ar rc ../a.a f*"},
    {"a.iso", "xorriso -outdev ../a.iso -map . / 2>/dev/null"},
    {"a.squashfs", "mksquashfs . ../a.squashfs -quiet -no-progress"},
    {"a.cab", "gcab -c ../a.cab f*"},
    {"a.lzh", "lha aq ../a.lzh f*"},
};

TEST(ListingCancel, NoEntryIsMetAfterTheCancelInAnyReader) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  for (int i = 1; i <= kFiles; ++i) write_text(dir / ("src/f" + std::to_string(i)), text_bytes(size_t(i) * 1000));
  for (const auto& c : kReaders) {
    SCOPED_TRACE(c.archive);
    ASSERT_EQ(run_in(dir / "src", c.make), 0);
    auto reader = open_archive(dir / c.archive);
    std::atomic<bool> cancel{false};
    uint64_t rows = 0, after = 0;
    LoopOptions options;
    options.cancel = &cancel;
    try {
      list_archive(
          *reader,
          [&](const Entry&, uint64_t) {
            if (cancel) ++after;
            if (++rows == kCancelAt) cancel = true;
          },
          options);
      ADD_FAILURE() << "listed to the end";
    } catch (const base::ArchiveError& e) {
      EXPECT_TRUE(e.is_io(base::IoKind::Interrupted)) << e.what();
    }
    EXPECT_EQ(rows, kCancelAt);
    EXPECT_EQ(after, 0u);
  }
}

// Counts what the reader decodes and presses the cancel once `press_at`
// bytes have come out.
class Counting final : public ArchiveReader {
 public:
  Counting(ArchiveReader& inner, std::atomic<bool>& cancel, uint64_t press_at)
      : inner_(inner), cancel_(cancel), press_at_(press_at) {}
  bool next_entry(Entry& e) override { return inner_.next_entry(e); }
  size_t read_data(std::span<uint8_t> buffer) override {
    const size_t n = inner_.read_data(buffer);
    if (cancel_) after += n;
    decoded += n;
    if (decoded >= press_at_) cancel_ = true;
    return n;
  }
  uint64_t decoded = 0, after = 0;

 private:
  ArchiveReader& inner_;
  std::atomic<bool>& cancel_;
  uint64_t press_at_;
};

// A single stream of zeros that says nothing of its size: listing decodes
// it to count, and stops one block after the cancel, not at its end.
TEST(ListingCancel, ABombIsListedOnlyUpToTheCancel) {
  ScratchDir dir;
  const uint64_t kBomb = 64ull << 20;
  for (const char* kind : {"gz", "bz2", "xz", "zst"}) {
    SCOPED_TRACE(kind);
    const std::string tool = std::string(kind) == "gz"    ? "gzip"
                             : std::string(kind) == "bz2" ? "bzip2"
                             : std::string(kind) == "xz"  ? "xz -T1"
                                                          : "zstd -q";
    const fs::path bomb = dir / (std::string("bomb.") + kind);
    ASSERT_EQ(run("head -c " + std::to_string(kBomb) + " /dev/zero | " + tool + " -c > " + quote(bomb.string())), 0);
    auto inner = open_archive(bomb);
    std::atomic<bool> cancel{false};
    Counting reader(*inner, cancel, 4 << 20);
    LoopOptions options;
    options.cancel = &cancel;
    EXPECT_THROW(list_archive(
                     reader, [](const Entry&, uint64_t) {}, options),
                 base::ArchiveError);
    EXPECT_TRUE(cancel);
    // One block of the loop's reads, whatever the decoder's own size.
    EXPECT_LE(reader.after, 64u << 10) << reader.decoded << " decoded";
    EXPECT_LT(reader.decoded, kBomb / 4);
  }
}

}  // namespace
}  // namespace morvane::formats
