/*
 * Checks the file checksums against standard command line tools and the duplicate finder against
 * trees with known copies. The checksum tests need `md5sum`, `sha256sum`, `sha512sum`, `b3sum` and
 * `gzip` on the path, since the expected values come from running them on the same file.
 * `DuplicateTree` supplies files that part ways at each stage of the search: by size, at the first
 * look, or only after a full hash. Tests that depend on permission bits return early unless run
 * unprivileged.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "app/operations/tools.h"
#include "app/operations/tools_test_support.h"

namespace morvane::app::tools {
namespace {

using testing::TempTree;

// The first word a standard tool prints for `path`.
std::string tool_digest(const std::string& tool, const std::string& path) {
  // The quotes let names with spaces through the shell, so `path` itself must not contain a single
  // quote.
  std::string cmd = tool + " '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  // The digest ends at the first blank, before the file name. A tool that prints nothing yields an
  // empty string, which fails the comparison.
  return out.substr(0, out.find_first_of(" \n"));
}

// CRC-32 as gzip stores it in its trailer (little-endian, before the size).
std::string gzip_crc32(const std::string& path) {
  // The gzip trailer is eight bytes long: four of CRC, then four of length.
  std::string cmd = "gzip -c '" + path + "' | tail -c 8";
  FILE* p = ::popen(cmd.c_str(), "r");
  uint8_t t[8] = {};
  size_t n = std::fread(t, 1, 8, p);
  ::pclose(p);
  if (n != 8) return "gzip failed";
  char hex[9];
  // The bytes are printed last to first because the trailer is little-endian: 26 39 F4 CB becomes
  // CBF43926.
  std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", t[3], t[2], t[1], t[0]);
  return hex;
}

std::string random_bytes(size_t n, uint32_t seed) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

TEST(Checksums, EqualTheStandardTools) {
  TempTree t;
  struct Case {
    std::string name, content;
  };
  // The sizes are chosen around the 1 MiB read block. The empty file never enters the hashing
  // loop, 65536 bytes fit in one short block, 1048579 bytes make a full block plus 3, and 2621440
  // bytes make two full blocks plus half of one.
  const Case cases[] = {
      {"check.txt", "123456789"},
      {"empty", ""},
      {"exactly-64k", std::string(65536, 'q')},
      {"one-block-and-a-bit", random_bytes((1 << 20) + 3, 1)},
      {"several-blocks", random_bytes(5 * (1 << 20) / 2, 2)},
      {"name with spaces", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = t.file(c.name, c.content);
    auto r = calculate_file_checksums_blocking(path);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.size, c.content.size());
    EXPECT_EQ(r.crc32, gzip_crc32(path));
    EXPECT_EQ(r.md5, tool_digest("md5sum", path));
    EXPECT_EQ(r.sha256, tool_digest("sha256sum", path));
    EXPECT_EQ(r.sha512, tool_digest("sha512sum", path));
    EXPECT_EQ(r.blake3, tool_digest("b3sum", path));
  }
  auto check = calculate_file_checksums_blocking(t.path("check.txt"));
  // Fixed values for well-known inputs, which hold independently of the tools called above.
  EXPECT_EQ(check.crc32, "CBF43926");
  auto empty = calculate_file_checksums_blocking(t.path("empty"));
  EXPECT_EQ(empty.crc32, "00000000");
  EXPECT_EQ(empty.blake3, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Checksums, KeepsLeadingZerosAndTheRelativePath) {
  TempTree t;
  // "a" has the CRC-32 E8B7BE43; find a short text whose CRC is below 2^28.
  std::string content;
  // About one CRC in sixteen starts with a zero digit, so the search through "z0", "z1" and so on
  // ends quickly.
  for (int i = 0;; ++i) {
    content = "z" + std::to_string(i);
    std::string p = t.file("zero-crc", content);
    auto r = calculate_file_checksums_blocking(p);
    // A CRC below 2^28 has a zero in its top four bits. Formatting it as a plain number would drop
    // that digit and give fewer than eight.
    if (r.crc32[0] == '0') {
      EXPECT_EQ(r.crc32.size(), 8u);
      EXPECT_EQ(r.crc32, gzip_crc32(p));
      break;
    }
  }
  testing::CwdGuard cwd;
  ASSERT_EQ(::chdir(t.root().c_str()), 0);
  // The result carries the path exactly as it was passed in, not made absolute.
  EXPECT_EQ(calculate_file_checksums_blocking("./zero-crc").path, "./zero-crc");
}

TEST(Checksums, RefusesWhatIsNoRegularFileWithoutBlocking) {
  TempTree t;
  std::string dir = t.dir("folder");
  // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test.
  std::string pipe = t.fifo("pipe");
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {dir, "Failed to open file " + dir + ": Is a directory (os error 21)"},
      {t.path("missing"), "Failed to open file " + t.path("missing") + ": No such file or directory (os error 2)"},
      {pipe, "Failed to open file " + pipe + ": Not a regular file (a pipe, socket or device)"},
      {"/dev/zero", "Failed to open file /dev/zero: Not a regular file (a pipe, socket or device)"},
      // "Regular" files of size 0 that never end.
      {"/proc/self/pagemap",
       "Failed to open file /proc/self/pagemap: Not a stored file (made up by the kernel as it is read)"},
      {"/sys/kernel/notes",
       "Failed to open file /sys/kernel/notes: Not a stored file (made up by the kernel as it is read)"},
  };
  for (const auto& c : cases) {
    try {
      calculate_file_checksums_blocking(c.path);
      // Reached only if the call returned, and names the path that was wrongly accepted.
      ADD_FAILURE() << c.path;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(Checksums, UnreadableFileFailsToOpen) {
  // Root may open a file whatever its mode, so the expected refusal would not happen there.
  if (!testing::running_unprivileged()) return;
  TempTree t;
  std::string f = t.file("secret", "s");
  ::chmod(f.c_str(), 0);
  try {
    calculate_file_checksums_blocking(f);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file " + f + ": Permission denied (os error 13)");
  }
}

// A tree with copies at every depth, files that share a size or their
// first kilobytes without being equal (small ones, read whole at once, and
// big ones, hashed in full only when their starts agree), links, a pipe and
// empty files.
struct DuplicateTree {
  TempTree t;
  // At 100000 bytes this is above the 64 KiB limit for whole reads, so the first look covers just
  // its first 4 KiB.
  std::string big = random_bytes(100000, 7);
  // One bit of the last byte differs, so size and first 4 KiB agree with `big`, and only the full
  // hash tells them apart. The members must stay in this order, as this one is built from `big`.
  std::string big_other_tail = big.substr(0, big.size() - 1) + char(big.back() ^ 1);
  // At 20000 bytes this is read whole at the first look, which already separates it from the
  // variant with the changed tail.
  std::string mid = random_bytes(20000, 8);
  std::string mid_other_tail = mid.substr(0, mid.size() - 1) + char(mid.back() ^ 1);
  DuplicateTree() {
    t.file("a/one.txt", "same content");
    t.file("a/b/c/one-copy.txt", "same content");
    t.file("pair1", "another pair");
    t.file("pair2", "another pair");
    t.file("pair3", "another pair");
    // No other file here is 15 bytes long, so this one drops out by size and is never hashed.
    t.file("unique", "nothing like it");
    // "another pair" is 12 bytes long too, so seven files share this size and only their content
    // splits them.
    t.file("same-size1", "aaaaaaaaaaaa");  // the size of "same content"
    // Empty files are skipped during the walk, so these two must not form a group.
    t.file("empty1");
    t.file("empty2");
    t.file("big1", big);
    t.file("z/big2", big);
    t.file("big-other-tail", big_other_tail);
    t.file("mid1", mid);
    t.file("y/mid2", mid);
    t.file("mid-other-tail", mid_other_tail);
    t.file(".hidden-copy", "another pair");
    // Neither link may add a member: what they lead to is already in the tree, and the finder
    // keeps one entry per device and inode.
    t.link("link-to-file", t.path("a/one.txt"));
    t.link("link-to-dir", t.path("a"));
    t.fifo("pipe");
  }
};

TEST(Duplicates, GroupsByWholeContent) {
  DuplicateTree d;
  auto& t = d.t;
  auto r = find_duplicate_files({t.root().string()});
  EXPECT_TRUE(r.unreadable.empty());
  // The four groups are "same content", "another pair", `big` and `mid`.
  ASSERT_EQ(r.groups.size(), 4u);
  std::map<std::string, DuplicateGroup> by_first;
  for (const auto& g : r.groups) {
    std::set<std::string> files(g.files.begin(), g.files.end());
    // Keyed by the smallest path in each group, so the lookups below do not depend on the order of
    // the walk. For example, ".hidden-copy" sorts before "pair1".
    by_first[*files.begin()] = g;
  }
  auto& same = by_first.at(t.path("a/b/c/one-copy.txt"));
  EXPECT_EQ(std::set<std::string>(same.files.begin(), same.files.end()),
            (std::set<std::string>{t.path("a/one.txt"), t.path("a/b/c/one-copy.txt")}));
  EXPECT_EQ(same.size, 12u);
  // For a file this small the hash of the first look is reused as the full one, and it must still
  // equal the digest of the whole file.
  EXPECT_EQ(same.hash, tool_digest("b3sum", t.path("a/one.txt")));
  auto& pairs = by_first.at(t.path(".hidden-copy"));
  EXPECT_EQ(pairs.files.size(), 4u);
  auto& big = by_first.at(t.path("big1"));
  EXPECT_EQ(std::set<std::string>(big.files.begin(), big.files.end()),
            (std::set<std::string>{t.path("big1"), t.path("z/big2")}));
  EXPECT_EQ(big.size, 100000u);
  EXPECT_EQ(big.hash, tool_digest("b3sum", t.path("big1")));
  auto& mid = by_first.at(t.path("mid1"));
  EXPECT_EQ(std::set<std::string>(mid.files.begin(), mid.files.end()),
            (std::set<std::string>{t.path("mid1"), t.path("y/mid2")}));
  // These files are also hashed in a single read, unlike `big`, which needs a second pass.
  EXPECT_EQ(mid.hash, tool_digest("b3sum", t.path("mid1")));
}

TEST(Duplicates, OrderIsTheSameOnEverySearch) {
  DuplicateTree d;
  auto first = find_duplicate_files({d.t.root().string()});
  auto second = find_duplicate_files({d.t.root().string()});
  // Hashing runs on several threads, but groups and their members are sorted by the order in which
  // the walk found them. Sizes are asserted first because the loop indexes both results.
  ASSERT_EQ(first.groups.size(), second.groups.size());
  for (size_t i = 0; i < first.groups.size(); ++i) {
    EXPECT_EQ(first.groups[i].hash, second.groups[i].hash);
    EXPECT_EQ(first.groups[i].files, second.groups[i].files);
  }
}

TEST(Duplicates, AFileReachedTwiceIsNotItsOwnDuplicate) {
  TempTree t;
  t.file("dir/only.txt", "only one");
  std::string hard = t.file("dir/original", "linked");
  // A hard link shares the inode of "dir/original", so the second name is dropped although both
  // paths are found.
  ASSERT_EQ(::link(hard.c_str(), t.path("dir/hard-link").c_str()), 0);
  // The same folder twice, a folder with its parent, and one folder spelt in two ways.
  for (const auto& roots : std::vector<std::vector<std::string>>{
           {t.path("dir"), t.path("dir")},
           {t.root().string(), t.path("dir")},
           {t.path("dir"), t.path("dir/")},
       }) {
    auto r = find_duplicate_files(roots);
    EXPECT_TRUE(r.groups.empty()) << roots[0];
  }
}

TEST(Duplicates, RootsThatAreNoFolderContributeNothing) {
  TempTree t;
  std::string f = t.file("file.txt", "x");
  t.file("copy.txt", "x");
  // `f` does have an equal file beside it, but a root that is no folder is passed over silently,
  // without a report.
  for (const auto& roots : std::vector<std::vector<std::string>>{{}, {f}, {t.path("missing")}, {"/dev/null"}}) {
    auto r = find_duplicate_files(roots);
    EXPECT_TRUE(r.groups.empty());
    EXPECT_TRUE(r.unreadable.empty());
  }
  // A link given as the root is followed.
  std::string link = t.link("root-link", t.root().string());
  // Through the link the walk finds "file.txt" and "copy.txt", which form the one group.
  EXPECT_EQ(find_duplicate_files({link}).groups.size(), 1u);
}

TEST(Duplicates, UnreadableFilesAndFoldersAreReported) {
  if (!testing::running_unprivileged()) return;
  TempTree t;
  t.file("a", "copy of a");
  // All the contents here are 9 bytes long, so this file passes the size filter and fails only
  // when it is opened for hashing. That leaves "a" without a partner.
  std::string locked = t.file("b", "copy of a");
  t.file("c", "copy of c");
  t.file("d", "copy of c");
  std::string closed = t.dir("closed");
  t.file("closed/e", "copy of c");
  ::chmod(locked.c_str(), 0);
  ::chmod(closed.c_str(), 0);
  auto r = find_duplicate_files({t.root().string()});
  ASSERT_EQ(r.groups.size(), 1u);
  // Just "c" and "d": the third copy lies in the closed folder, which the walk cannot list.
  EXPECT_EQ(r.groups[0].files.size(), 2u);
  // One report comes from the hashing of "b" and one from the walk at "closed". The file inside
  // that folder is never found, so it gets no entry.
  ASSERT_EQ(r.unreadable.size(), 2u);
  std::map<std::string, std::string> why;
  // A path that was not reported reads back as an empty string, which fails the comparisons below.
  for (const auto& s : r.unreadable) why[s.path] = s.error;
  EXPECT_EQ(why[locked], "Permission denied (os error 13)");
  EXPECT_EQ(why[closed], "Permission denied (os error 13)");
}

}  // namespace
}  // namespace morvane::app::tools
