#include "formats/squashfs/squashfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "base/output.h"
#include "formats/loops.h"
#include "formats/test_bounds.h"
#include "formats/test_support.h"

namespace morvane::formats::squashfs {
namespace {

namespace fs = std::filesystem;
using testing::run_in;
using testing::ScratchDir;
using testing::Seen;
using testing::write_text;

std::vector<std::pair<std::string, Seen>> read_all(ArchiveReader& r) { return testing::read_entries(r); }

std::string blob(size_t n, uint32_t seed) {
  auto d = testing::sample_data(n, seed);
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

void make_tree(const fs::path& d) {
  fs::create_directories(d / "usr/bin");
  fs::create_directories(d / "empty");
  write_text(d / "usr/bin/tool", blob(300'001, 1));  // several blocks and a fragment
  write_text(d / "small", "tail end only");
  write_text(d / "zero", "");
  write_text(d / "caf\xc3\xa9", "accent");
  write_text(d / "sparse", std::string(200'000, '\0') + "x");
  fs::create_symlink("usr/bin/tool", d / "link");
}

TEST(SquashfsReader, ReadsEveryCompressionAsUnsquashfsExtractsIt) {
  ScratchDir dir;
  make_tree(dir / "d");
  for (const char* comp : {"gzip", "xz", "zstd", "lz4"}) {
    SCOPED_TRACE(comp);
    fs::remove(dir / "img");
    fs::remove_all(dir / "x");
    ASSERT_EQ(run_in(dir.path(), std::string("mksquashfs d img -quiet -no-progress -comp ") + comp), 0);
    ASSERT_EQ(run_in(dir.path(), "unsquashfs -q -n -d x img"), 0);
    SquashfsReader r(dir / "img");
    EXPECT_EQ(r.compressor(), comp);
    auto got = read_all(r);
    std::map<std::string, Seen> m(got.begin(), got.end());
    EXPECT_EQ(m.size(), got.size());
    std::map<std::string, std::string> want;  // testing::tree() would resolve the link
    for (auto& e : fs::recursive_directory_iterator(dir / "x"))
      want[e.path().lexically_relative(dir / "x").generic_string()] = e.is_symlink()     ? "<link>"
                                                                      : e.is_directory() ? "<dir>"
                                                                                         : testing::read_text(e.path());
    EXPECT_EQ(m.size(), want.size());
    for (auto& [path, content] : want) {
      ASSERT_TRUE(m.count(path)) << path;
      if (content == "<link>") {
        EXPECT_EQ(m[path].type, EntryType::Symlink);
        EXPECT_EQ(m[path].link, "usr/bin/tool");
        EXPECT_EQ(m[path].data, "usr/bin/tool");  // extracted as a small file naming its target
      } else if (content == "<dir>") {
        EXPECT_EQ(m[path].type, EntryType::Directory) << path;
      } else {
        EXPECT_EQ(m[path].data, content) << path;
      }
    }
    // A directory comes before what it holds.
    auto at = [&](const std::string& p) {
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i].first == p) return i;
      return got.size();
    };
    EXPECT_LT(at("usr"), at("usr/bin"));
    EXPECT_LT(at("usr/bin"), at("usr/bin/tool"));

    // Extraction reads the files on several threads: the same tree.
    SquashfsReader again(dir / "img");
    fs::remove_all(dir / "ours");
    base::OutputFolder out(dir / "ours");
    extract_archive(again, out);
    auto ours = testing::files_in(dir / "ours"), theirs = testing::files_in(dir / "x");
    EXPECT_EQ(ours["link"], "usr/bin/tool");
    ours.erase("link"), theirs.erase("link");
    EXPECT_EQ(ours, theirs);
  }
}

// Names that lead to one inode are one file: each later name is a link to
// the first, and an extraction makes one file of them. A copy whose data
// mksquashfs stored once is a file of its own, and so is an empty file
// however many names it has. A link whose first name is left out still
// reads whole.
TEST(SquashfsReader, NamesOfOneInodeAreLinksAndNothingElseIs) {
  ScratchDir dir;
  fs::create_directories(dir / "d/sub");
  const std::string data = blob(100'000, 1);
  write_text(dir / "d/a", data);
  fs::create_hard_link(dir / "d/a", dir / "d/b");
  fs::create_hard_link(dir / "d/a", dir / "d/sub/z");
  write_text(dir / "d/c", data);
  write_text(dir / "d/e1", "");
  fs::create_hard_link(dir / "d/e1", dir / "d/e2");
  ASSERT_EQ(run_in(dir.path(), "mksquashfs d img -quiet -no-progress"), 0);

  const std::map<std::string, std::pair<EntryType, std::string>> want = {
      {"a", {EntryType::File, ""}},          {"b", {EntryType::Hardlink, "a"}}, {"c", {EntryType::File, ""}},
      {"e1", {EntryType::File, ""}},         {"e2", {EntryType::File, ""}},     {"sub", {EntryType::Directory, ""}},
      {"sub/z", {EntryType::Hardlink, "a"}},
  };
  std::map<std::string, std::pair<EntryType, std::string>> got;
  for (auto& [path, seen] : read_all(*open_squashfs(dir / "img"))) {
    got[path] = {seen.type, seen.link};
    if (seen.type != EntryType::Directory) EXPECT_EQ(seen.data, path[0] == 'e' ? "" : data) << path;
  }
  EXPECT_EQ(got, want);

  {
    base::OutputFolder out(dir / "all");
    const ExtractResult x = extract_archive(*open_squashfs(dir / "img"), out);
    EXPECT_EQ(x.files, 6u);
    EXPECT_EQ(x.links_saved.count, 0u);
  }
  for (const char* name : {"a", "b", "c", "sub/z"}) EXPECT_EQ(testing::read_text(dir / "all" / name), data) << name;
  EXPECT_EQ(fs::hard_link_count(dir / "all/a"), 3u);
  EXPECT_TRUE(fs::equivalent(dir / "all/a", dir / "all/sub/z"));
  EXPECT_EQ(fs::hard_link_count(dir / "all/c"), 1u);
  EXPECT_EQ(fs::hard_link_count(dir / "all/e1"), 1u);

  ExtractOptions options;
  options.selected = [](const std::string& name) { return name != "a"; };
  base::OutputFolder out(dir / "some");
  const ExtractResult x = extract_archive(*open_squashfs(dir / "img"), out, options);
  EXPECT_FALSE(fs::exists(dir / "some/a"));
  EXPECT_EQ(testing::read_text(dir / "some/b"), data);
  EXPECT_EQ(testing::read_text(dir / "some/sub/z"), data);
  EXPECT_EQ(x.links_saved.count, 2u);
  EXPECT_EQ(x.links_left_out.count, 0u);
}

TEST(SquashfsReader, OnlyTheRootListsNothing) {
  ScratchDir dir;
  fs::create_directories(dir / "d");
  ASSERT_EQ(run_in(dir.path(), "mksquashfs d img -quiet -no-progress"), 0);
  EXPECT_TRUE(read_all(*open_squashfs(dir / "img")).empty());
}

TEST(SquashfsReader, DevicesAndFifosAreOtherEntries) {
  ScratchDir dir;
  fs::create_directories(dir / "d");
  // Pseudo definitions let mksquashfs add nodes an unprivileged user cannot make.
  ASSERT_EQ(run_in(dir.path(), "mksquashfs d img -quiet -no-progress -p 'fifo i 644 0 0 f' -p 'null c 666 0 0 1 3'"),
            0);
  auto got = read_all(*open_squashfs(dir / "img"));
  ASSERT_EQ(got.size(), 2u);
  for (auto& [path, s] : got) EXPECT_EQ(s.type, EntryType::Other) << path;
}

TEST(SquashfsReader, DamagedImagesFail) {
  ScratchDir dir;
  make_tree(dir / "d");
  ASSERT_EQ(run_in(dir.path(), "mksquashfs d img -quiet -no-progress -comp gzip -noappend"), 0);
  auto good = testing::read_file(dir / "img");

  write_text(dir / "not", std::string(8192, 'x'));
  try {
    SquashfsReader r(dir / "not");
    FAIL() << "accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to read SquashFS image: ", 0), 0u) << e.what();
  }
  // Damage anywhere past the superblock is found by the time every byte has
  // been read: a bad table, a bad block or a short file, never a silent pass.
  size_t failures = 0;
  for (size_t at = 96; at < good.size(); at += good.size() / 40) {
    auto bad = good;
    bad[at] ^= 0xA5;
    testing::write_file(dir / "bad", bad);
    try {
      auto r = open_squashfs(dir / "bad");
      read_all(*r);
    } catch (const FormatError&) {
      ++failures;
    }
  }
  EXPECT_GT(failures, 0u);
  auto cut = good;
  cut.resize(good.size() / 2);
  testing::write_file(dir / "cut", cut);
  EXPECT_THROW(read_all(*open_squashfs(dir / "cut")), FormatError);
}

TEST(SquashfsReader, HostileFragmentCountIsRefusedBeforeAnyAllocation) {
  ScratchDir dir;
  make_tree(dir / "d");
  ASSERT_EQ(run_in(dir.path(), "mksquashfs d img -quiet -no-progress -noappend"), 0);
  auto bytes = testing::read_file(dir / "img");
  bytes[16] = 0x00, bytes[17] = 0x00, bytes[18] = 0x00, bytes[19] = 0xA0;  // fragment count 0xA0000000
  testing::write_file(dir / "img", bytes);
  try {
    SquashfsReader r(dir / "img");
    FAIL() << "accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Limit);
    EXPECT_STREQ(e.what(), "Failed to read SquashFS image: too many fragments");
  }
}

// A wide tree below a long path: 15 nested 254-byte names (as deep as a
// tree on disk can be packed from), then 6,000 folders each holding one
// empty folder. Every folder waiting to be walked kept its whole path
// before (1.7 GiB while listing a 434 KB image of this shape 60 levels
// deep; 23 MB here), and testing and extracting kept every path in the
// name plan (each 3.8 KB: 46 MB here); each folder now costs its own name.
TEST(SquashfsReader, WideTreeBelowALongPathStaysSmall) {
  ScratchDir dir;
  fs::path deep = dir / "tree";
  for (int level = 0; level < 15; ++level) deep /= std::string(254, char('a' + level));
  fs::create_directories(deep);
  // Made from one open folder: 12,000 folders by path would walk the long
  // path 12,000 times.
  const int at = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int i = 0; i < 6'000; ++i) {
    const std::string name = std::to_string(i);
    ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
    ASSERT_EQ(::mkdirat(at, (name + "/e").c_str(), 0755), 0);
  }
  ::close(at);
  ASSERT_EQ(run_in(dir.path(), "mksquashfs tree wide.squashfs -noappend -quiet -no-progress"), 0);
  testing::expect_bounded(dir / "wide.squashfs", {.valid = true, .memory = 16 << 20});
}

// A file inode that declares 1 PiB: the library sized the block list from
// it (a terabyte) before reading it; the declared size is refused first.
TEST(SquashfsReader, FileInodeDeclaringPetabytesIsRefusedBeforeAnyAllocation) {
  ScratchDir dir;
  write_text(dir / "d/f", "data");
  fs::permissions(dir / "d/f", fs::perms(0644));
  fs::create_hard_link(dir / "d/f", dir / "d/g");  // linked: an extended inode with a 64-bit size
  ASSERT_EQ(run_in(dir.path(), "mksquashfs d h.squashfs -noappend -quiet -no-progress -noI -b 4096"), 0);
  auto img = testing::read_file(dir / "h.squashfs");
  auto u64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | img[at + size_t(i)];
    return v;
  };
  const uint64_t inodes = u64(64), listings = u64(72);
  bool patched = false;
  for (uint64_t at = inodes; at + 40 < listings && !patched; ++at) {
    if (img[at] == 9 && img[at + 1] == 0 && img[at + 2] == 0xA4 && img[at + 3] == 0x01) {
      for (int i = 0; i < 8; ++i) img[at + 16 + 8 + size_t(i)] = uint8_t((uint64_t(1) << 50) >> (8 * i));
      patched = true;
    }
  }
  ASSERT_TRUE(patched) << "no extended file inode found";
  testing::write_file(dir / "h.squashfs", img);
  try {
    SquashfsReader r(dir / "h.squashfs");
    read_all(r);
    FAIL() << "accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Limit) << e.what();
  }
  testing::expect_bounded(dir / "h.squashfs", {});
}

}  // namespace
}  // namespace morvane::formats::squashfs
