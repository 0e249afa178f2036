// Zeros written to an output file are left as holes: whatever the pieces
// the data comes in and wherever the zeros fall, the file reads back as
// written, its size is the whole, and only the blocks holding data take
// disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "base/test_support.h"

namespace morvane::base {
namespace {

using testing::ScratchFolder;

class OutputHoles : public ScratchFolder {};

TEST_F(OutputHoles, ZerosAreSkippedAndTheFileReadsBackWhole) {
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, char>> runs;  // (bytes, value): the file, run by run
    size_t piece;                               // the size of each write
    uint64_t most_stored;                       // bytes of data stored at most
  };
  const Case cases[] = {
      {"all zeros", {{8 * kMiB, '\0'}}, kMiB, 0},
      {"zeros at the end", {{100, 'a'}, {8 * kMiB, '\0'}}, kMiB, 4096},
      {"zeros at the start", {{8 * kMiB, '\0'}, {100, 'b'}}, kMiB, 4096},
      {"data, a hole, data, off the block grid", {{5000, 'c'}, {3 * kMiB + 123, '\0'}, {7, 'd'}}, 777, 3 * 4096},
      {"a short run of zeros inside a block is data", {{10, 'e'}, {100, '\0'}, {10, 'f'}}, 64 * 1024, 4096},
      {"pieces smaller than a block", {{4096 * 3, 'g'}, {4096 * 50, '\0'}, {4096, 'h'}}, 1000, 5 * 4096},
      {"nothing", {}, kMiB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want;
    for (const auto& [bytes, value] : c.runs) want.append(bytes, value);
    const fs::path out = dir_ / c.name;
    OutputFolder folder(out);
    {
      OutputFile file = folder.create_file("f");
      for (size_t at = 0; at < want.size(); at += c.piece) {
        const size_t n = std::min(c.piece, want.size() - at);
        file.write({reinterpret_cast<const uint8_t*>(want.data() + at), n});
      }
      ASSERT_TRUE(file.commit({}));
    }
    EXPECT_EQ(slurp(out / "f"), want);
    EXPECT_LE(folder.stored(), c.most_stored);
    struct stat st {};
    ASSERT_EQ(::stat((out / "f").c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), want.size());
    // Blocks beyond the data: a file system may keep a few for itself.
    EXPECT_LE(uint64_t(st.st_blocks) * 512, c.most_stored + 64 * 1024);
  }
}

}  // namespace
}  // namespace morvane::base
