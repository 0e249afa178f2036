// A cancel reaches every loop that reads an archive, listing included: for
// every reader, pressed as the N-th entry is met, no later entry is met; and
// in data decoded only to be counted (a bomb) or passed over (a tar.gz's
// first member), it is obeyed within one data block.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "base/output.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/streams/streams.h"
#include "formats/tar/tar.h"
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

// Counts the bytes decoded and presses the cancel once `press_at` have come.
struct Pressing {
  std::atomic<bool>& cancel;
  uint64_t press_at;
  uint64_t decoded = 0, after = 0;
  void add(size_t n) {
    if (cancel) after += n;
    decoded += n;
    if (decoded >= press_at) cancel = true;
  }
};

// What a reader hands out, counted.
class Counting final : public ArchiveReader {
 public:
  Counting(std::unique_ptr<ArchiveReader> inner, Pressing& pressing) : inner_(std::move(inner)), pressing_(pressing) {}
  bool next_entry(Entry& e) override { return inner_->next_entry(e); }
  size_t read_data(std::span<uint8_t> buffer) override {
    const size_t n = inner_->read_data(buffer);
    pressing_.add(n);
    return n;
  }
  void watch_cancel(std::function<void()> check) override { inner_->watch_cancel(std::move(check)); }

 private:
  std::unique_ptr<ArchiveReader> inner_;
  Pressing& pressing_;
};

// What a decoder hands its reader, counted: a tar reader passes over an
// entry by decoding it, and nothing of it comes out of the reader.
class CountingStream final : public base::InputStream {
 public:
  CountingStream(base::InputStream& inner, Pressing& pressing) : inner_(inner), pressing_(pressing) {}
  size_t read_some(void* p, size_t n) override {
    const size_t got = inner_.read_some(p, n);
    pressing_.add(got);
    return got;
  }

 private:
  base::InputStream& inner_;
  Pressing& pressing_;
};

// A tar.gz read over a counted decoder.
class CountedTarGz final : public ArchiveReader {
 public:
  CountedTarGz(const fs::path& path, Pressing& pressing)
      : file_(base::File::open_read(path)),
        decoder_(streams::make_decoder(streams::StreamKind::Gzip, file_)),
        counted_(*decoder_, pressing),
        tar_(counted_) {}
  bool next_entry(Entry& e) override { return tar_.next_entry(e); }
  size_t read_data(std::span<uint8_t> buffer) override { return tar_.read_data(buffer); }
  void watch_cancel(std::function<void()> check) override { tar_.watch_cancel(std::move(check)); }
  // As the tar.gz reader says: its files are held until the stream's check.
  bool checked_at_end() const override { return true; }

 private:
  base::FileReader file_;
  std::unique_ptr<streams::Decoder> decoder_;
  CountingStream counted_;
  tar::TarReader tar_;
};

// Work whose size only decoding tells: a single stream of zeros that says
// nothing of its size (listing decodes it to count), and a tar.gz whose
// first member is passed over (listing it, or extracting only what follows)
// by decoding it. Each stops one block after the cancel, not at its end.
TEST(ListingCancel, DecodingThatOnlyCountsOrPassesOverStopsAtTheCancel) {
  ScratchDir dir;
  constexpr uint64_t kBig = 64ull << 20;
  const std::string zeros = "head -c " + std::to_string(kBig) + " /dev/zero";
  enum class Loop { List, ExtractLater };
  struct Case {
    const char* archive;
    std::string make;  // run in the scratch folder
    bool tar;          // read over a counted decoder, else counted as the reader hands it out
    Loop loop;
  } cases[] = {
      {"bomb.gz", zeros + " | gzip -c > bomb.gz", false, Loop::List},
      {"bomb.bz2", zeros + " | bzip2 -c > bomb.bz2", false, Loop::List},
      {"bomb.xz", zeros + " | xz -T1 -c > bomb.xz", false, Loop::List},
      {"bomb.zst", zeros + " | zstd -q -c > bomb.zst", false, Loop::List},
      {"big-first.tar.gz",
       "mkdir -p t && " + zeros + " > t/big && echo later > t/later && tar -C t -czf big-first.tar.gz big later", true,
       Loop::List},
      {"big-first.tar.gz", "", true, Loop::ExtractLater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + (c.loop == Loop::List ? " listed" : " extracted"));
    if (!c.make.empty()) {
      ASSERT_EQ(run_in(dir.path(), c.make), 0) << c.make;
    }
    std::atomic<bool> cancel{false};
    Pressing pressing{cancel, 4 << 20};
    std::unique_ptr<ArchiveReader> reader;
    if (c.tar)
      reader = std::make_unique<CountedTarGz>(dir / c.archive, pressing);
    else
      reader = std::make_unique<Counting>(open_archive(dir / c.archive), pressing);
    try {
      if (c.loop == Loop::List) {
        LoopOptions options;
        options.cancel = &cancel;
        list_archive(
            *reader, [](const Entry&, uint64_t) {}, options);
      } else {
        fs::create_directories(dir / "out");
        base::OutputFolder out(dir / "out");
        ExtractOptions options;
        options.cancel = &cancel;
        options.selected = [](const std::string& name) { return name == "later"; };
        extract_archive(*reader, out, options);
      }
      ADD_FAILURE() << "read to the end";
    } catch (const base::ArchiveError& e) {
      EXPECT_TRUE(e.is_io(base::IoKind::Interrupted)) << e.what();
    }
    EXPECT_TRUE(cancel);
    // One block of the reads, whatever the decoder's own size.
    EXPECT_LE(pressing.after, 64u << 10) << pressing.decoded << " decoded";
    EXPECT_LT(pressing.decoded, kBig / 4);
  }
}

}  // namespace
}  // namespace morvane::formats
