// Archives written by our writer must pass `7zz t`, extract identically with
// `7zz x`, and read back through our reader.
#include "formats/sevenzip/writer.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "formats/sevenzip/reader.h"
#include "formats/sevenzip/tree.h"
#include "formats/test_support.h"

namespace morvane::formats::sevenzip {
namespace {

using namespace morvane::formats::testing;

// Writes every file and folder below `root` (sorted) into `archive`.
void write_tree(const fs::path& root, const fs::path& archive, WriterOptions opt) {
  std::vector<fs::path> items;
  for (auto& e : fs::recursive_directory_iterator(root)) items.push_back(e.path());
  std::sort(items.begin(), items.end());
  base::File file = base::File::create(archive, false);
  SevenZipWriter w(file, opt);
  for (auto& p : items) {
    Entry e;
    e.path = fs::relative(p, root).generic_string();
    e.type = fs::is_directory(p) ? EntryType::Directory : EntryType::File;
    e.mtime_ns = 1700000000123456700;
    if (!e.is_dir()) {
      std::string data = read_text(p);
      e.size = data.size();
      w.begin_entry(e, EntryTimes{1600000000000000000, 1650000000000000000});
      // Uneven pieces, to cross slice and buffer boundaries.
      for (size_t at = 0; at < data.size();) {
        size_t n = std::min<size_t>(data.size() - at, 7919 + at % 100000);
        w.write_data(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()) + at, n));
        at += n;
      }
    } else {
      w.begin_entry(e);
    }
    w.end_entry();
  }
  w.finish();
}

int blocks_of(const fs::path& archive) {
  std::string listing = capture("7zz l -slt " + quote(archive.string()));
  size_t at = listing.find("Blocks = ");
  return at == std::string::npos ? 0 : std::stoi(listing.substr(at + 9));
}

// The slices the first folder was cut into: its LZMA2 chunks that reset the
// dictionary, walked from the first packed byte to the end marker.
int slices_of_first_folder(const fs::path& archive) {
  const std::string b = read_text(archive);
  int resets = 0;
  for (size_t at = 32; at < b.size();) {
    const uint8_t control = uint8_t(b[at]);
    if (control == 0x00) return resets;
    if (at + 3 > b.size()) break;
    const size_t size16 = (uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2])) + 1;
    if (control == 0x01 || control >= 0xE0) ++resets;
    if (control == 0x01 || control == 0x02) {
      at += 3 + size16;
    } else if (control >= 0x80) {
      if (at + 5 > b.size()) break;
      const size_t packed = (uint8_t(b[at + 3]) << 8 | uint8_t(b[at + 4])) + 1;
      at += 5 + (control >= 0xC0 ? 1 : 0) + packed;
    } else {
      break;
    }
  }
  ADD_FAILURE() << "no LZMA2 end marker after the first folder";
  return -1;
}

struct WriteCase {
  const char* name;
  WriterOptions options;
  size_t big;       // size of the large compressible file
  int blocks;       // expected compressed blocks (-1: do not check)
  int slices = -1;  // expected slices of the first block (-1: do not check)
};

class SevenZipWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SevenZipWriteTest, ArchivePassesAndExtractsWith7zz) {
  const WriteCase& c = GetParam();
  ScratchDir dir;
  write_text(dir / "src/big.txt", text_bytes(c.big));
  write_text(dir / "src/random.bin", random_bytes(200000, 3));
  write_text(dir / "src/dir/small.txt", "small\n");
  write_text(dir / "src/dir/empty.txt", "");
  write_text(dir / "src/caf\xc3\xa9.txt", "named\n");
  fs::create_directories(dir / "src/emptydir/inner");
  const auto expected = tree(dir / "src");
  const fs::path archive = dir / "out.7z";
  write_tree(dir / "src", archive, c.options);

  EXPECT_EQ(run("7zz t " + quote(archive.string())), 0);
  ASSERT_EQ(run("7zz x -o" + quote((dir / "x").string()) + " " + quote(archive.string())), 0);
  EXPECT_EQ(tree(dir / "x"), expected);
  struct stat st;
  ASSERT_EQ(::stat((dir / "x/big.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  if (c.blocks >= 0) {
    EXPECT_EQ(blocks_of(archive), c.blocks);
  }
  if (c.slices >= 0) {
    EXPECT_EQ(slices_of_first_folder(archive), c.slices);
  }
  // A second reader, libarchive's, written apart from 7-Zip.
  ASSERT_EQ(run("mkdir " + quote((dir / "y").string()) + " && bsdtar -xf " + quote(archive.string()) + " -C " +
                quote((dir / "y").string())),
            0);
  EXPECT_EQ(tree(dir / "y"), expected);

  SevenZipReader reader(archive);
  EXPECT_EQ(read_all(reader), expected);
}

WriterOptions opts(bool solid, unsigned threads, uint32_t preset = 6, uint64_t limit = uint64_t(4) << 30,
                   uint64_t expected = 0) {
  WriterOptions o;
  o.solid = solid;
  o.threads = threads;
  o.preset = preset;
  o.solid_block_limit = limit;
  o.expected_bytes = expected;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Options, SevenZipWriteTest,
    ::testing::Values(WriteCase{"NonSolid", opts(false, 1), 300000, 4}, WriteCase{"Solid", opts(true, 1), 300000, 1},
                      // Preset 0 slices at 1 MiB: several slices joined in one block.
                      WriteCase{"SolidThreadedSlices", opts(true, 4, 0), 5000000, 1},
                      WriteCase{"NonSolidThreadedSlices", opts(false, 3, 0), 3500000, 4},
                      // Preset 1 (1 MiB dictionary) with little data for 8 threads:
                      // 2 MiB slices, where 4 MiB ones would leave threads idle.
                      WriteCase{"SolidShortSlices", opts(true, 8, 1, uint64_t(4) << 30, 7300000), 7000000, 1, 4},
                      // Without the hint, 4 MiB slices.
                      WriteCase{"SolidLongSlices", opts(true, 8, 1), 7000000, 1, 2},
                      // The block limit splits a solid run before it would reach it.
                      WriteCase{"SolidBlockLimit", opts(true, 1, 6, 150000), 300000, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SevenZipWrite, EmptyArchive) {
  ScratchDir dir;
  {
    base::File file = base::File::create(dir / "e.7z", false);
    SevenZipWriter w(file);
    w.finish();
  }
  EXPECT_EQ(run("7zz t " + quote((dir / "e.7z").string())), 0);
  SevenZipReader reader(dir / "e.7z");
  EXPECT_EQ(*reader.entry_count(), 0u);
}

TEST(SevenZipTree, FolderInputsByNamingRule) {
  ScratchDir dir;
  write_text(dir / "docs/a.txt", text_bytes(1000));
  write_text(dir / "docs/sub/b.txt", text_bytes(2000));
  fs::create_directories(dir / "docs/empty");
  write_text(dir / "top.txt", "top\n");
  // The folder's own name is kept either way; only the blocks differ.
  const std::map<std::string, std::string> expected{
      {"docs", "<dir>"},     {"docs/a.txt", text_bytes(1000)},     {"docs/empty", "<dir>"},
      {"docs/sub", "<dir>"}, {"docs/sub/b.txt", text_bytes(2000)}, {"top.txt", "top\n"}};
  struct Case {
    bool solid;
    int blocks;
  } cases[] = {{false, 3}, {true, 2}};
  for (const auto& c : cases) {
    SevenZipTreeOptions o;
    o.solid_folders = c.solid;
    const fs::path out = dir / "out.7z";
    write_7z_archive({dir / "docs", dir / "top.txt"}, out, o);
    EXPECT_EQ(run("7zz t " + quote(out.string())), 0);
    EXPECT_EQ(blocks_of(out), c.blocks);
    SevenZipReader reader(out);
    EXPECT_EQ(read_all(reader), expected);
  }
}

// Folders are entries of their own: an empty one comes back from the
// standard tool, with its permissions.
TEST(SevenZipTree, EmptyFoldersAreKept) {
  ScratchDir dir;
  write_text(dir / "docs/a.txt", "a\n");
  fs::create_directories(dir / "docs/empty/deeper");
  fs::permissions(dir / "docs/empty", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path out = dir / "out.7z";
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid);
    SevenZipTreeOptions o;
    o.solid_folders = solid;
    write_7z_archive({dir / "docs"}, out, o);
    const std::string listing = capture("7zz l -slt " + quote(out.string()));
    // Each record runs from its "Path = " line to the next one.
    auto record = [&listing](const std::string& path) {
      const size_t at = listing.find("Path = " + path + "\n");
      if (at == std::string::npos) return std::string();
      return listing.substr(at, listing.find("Path = ", at + 7) - at);
    };
    for (const char* folder : {"docs", "docs/empty", "docs/empty/deeper"})
      EXPECT_NE(record(folder).find("Attributes = D"), std::string::npos) << folder << "\n" << listing;
    EXPECT_NE(record("docs/empty").find("drwxr-x---"), std::string::npos) << listing;
    fs::remove_all(dir / "x");
    ASSERT_EQ(run("7zz x -y -o" + quote((dir / "x").string()) + " " + quote(out.string()) + " >/dev/null"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "x/docs/empty/deeper"));
    EXPECT_EQ(read_text(dir / "x/docs/a.txt"), "a\n");
    SevenZipReader reader(out);
    EXPECT_EQ(read_all(reader),
              (std::map<std::string, std::string>{
                  {"docs", "<dir>"}, {"docs/a.txt", "a\n"}, {"docs/empty", "<dir>"}, {"docs/empty/deeper", "<dir>"}}));
  }
}

}  // namespace
}  // namespace morvane::formats::sevenzip
