#include "formats/loops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "engine/error.h"
#include "engine/output.h"
#include "formats/test_support.h"

namespace morvane::formats {
namespace {

// One endless entry that sets the cancel flag after its tenth block: the
// loops must see it on the next block, not when the entry ends.
class EndlessReader final : public ArchiveReader {
 public:
  EndlessReader(std::atomic<bool>& cancel, bool size_known) : cancel_(cancel), size_known_(size_known) {}
  bool next_entry(Entry& e) override {
    if (given_) return false;
    given_ = true;
    e = Entry{};
    e.path = "endless";
    e.size = size_known_ ? uint64_t(1) << 40 : 0;
    e.size_known = size_known_;
    return true;
  }
  size_t read_data(std::span<uint8_t> buffer) override {
    if (++blocks == 10) cancel_.store(true);
    size_t n = std::min<size_t>(buffer.size(), 65536);
    std::memset(buffer.data(), 0, n);
    return n;
  }
  int blocks = 0;

 private:
  std::atomic<bool>& cancel_;
  bool size_known_;
  bool given_ = false;
};

TEST(Loops, CancelIsSeenInsideALargeEntry) {
  struct Case {
    const char* name;
    bool size_known;
    const char* text;
  };
  const Case cases[] = {{"list", false, "Listing cancelled by user"},
                        {"test", true, "Test cancelled by user"},
                        {"extract", true, "Extraction cancelled by user"}};
  testing::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{false};
    EndlessReader reader(cancel, c.size_known);
    ExtractOptions o;
    o.cancel = &cancel;
    o.entry_context = [](const std::string& shown) { return "Damaged entry: " + shown; };
    try {
      if (std::string(c.name) == "list") {
        list_archive(
            reader, [](const Entry&, uint64_t) {}, o);
      } else if (std::string(c.name) == "test") {
        test_archive(reader, {}, o);
      } else {
        vault::OutputFolder out(dir.path());
        extract_archive(reader, out, o);
      }
      FAIL() << "ran to the end";
    } catch (const vault::ArchiveError& e) {
      // The cancel itself, not an entry's failure.
      EXPECT_TRUE(e.is_io(vault::IoKind::Interrupted)) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_LE(reader.blocks, 11);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "endless"));
}

}  // namespace
}  // namespace morvane::formats
