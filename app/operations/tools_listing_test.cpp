/*
 * Checks the listing helpers against tables of inputs and expected results, then runs
 * list_directory_rows on real folders built in a TempTree. The folder tests create entries first,
 * list them, and then either compare the whole sequence through names_of or pick single rows
 * through row_named. Failure tests compare the exact text of the exception. Some tests also change
 * the process itself, through HOME or the current folder, since the listing depends on both.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/operations/tools.h"
#include "app/operations/tools_test_support.h"

namespace morvane::app::tools {
namespace {

using testing::TempTree;

struct TypeCase {
  std::string name;
  bool is_dir;
  std::string expected;
};

TEST(DescribeFileType, FollowsTheNameRules) {
  // Several rows are near misses: "old.tbz", "a.cc" and "a.7zip" resemble known types but must
  // fall through to the capitals rule, and "backup.tar.zst" is typed by its last part alone.
  // "photos.zip" as a folder shows that the folder test comes before the name.
  const TypeCase cases[] = {
      {"photos.zip", true, "File folder"},
      {"Archive.TAR.GZ", false, "GZIP Tarball Archive"},
      {"x.tgz", false, "GZIP Tarball Archive"},
      {".tgz", false, "GZIP Tarball Archive"},
      {"a.tar.bz2", false, "BZIP2 Tarball Archive"},
      {"a.TBZ2", false, "BZIP2 Tarball Archive"},
      {"a.tar.xz", false, "XZ Tarball Archive"},
      {"a.txz", false, "XZ Tarball Archive"},
      {"photo.JPG", false, "JPEG Image"},
      {"x.C", false, "C/C++ Source File"},
      {"v.mrvn", false, "Morvane Secure Vault"},
      {"song.FLAC", false, "Audio File"},
      {"conf.yml", false, "Configuration File"},
      {"Makefile", false, "File"},
      {".gitignore", false, "File"},
      {"notes.", false, "File"},
      {"data.parquet", false, "PARQUET File"},
      {"backup.tar.zst", false, "ZST File"},
      {"old.tbz", false, "TBZ File"},
      {"a.cc", false, "CC File"},
      {"a.7zip", false, "7ZIP File"},
      // Full case mappings: sharp s upper-cases to SS.
      {"brief.straße", false, "STRASSE File"},
      {"x.ΣΑΣ", false, "ΣΑΣ File"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_file_type(c.name, c.is_dir), c.expected) << c.name;
}

TEST(CaseMapping, UsesFullUnicodeMappings) {
  EXPECT_EQ(lower_text("ΟΔΟΣ"), "οδος");  // final sigma at the end of a word
  // In UTF-16 the ß is one unit and SS is two, so the result is longer than the input, 7 units
  // from 6, and needs the spare room in map_case.
  EXPECT_EQ(upper_text("straße"), "STRASSE");
  EXPECT_EQ(lower_text("MiXeD.TXT"), "mixed.txt");
  // Bytes that are not UTF-8 read as U+FFFD and never fail.
  EXPECT_EQ(lower_text("A\xff"), "a\xEF\xBF\xBD");
}

TEST(AttributeLetters, FollowTheBitsInOrder) {
  struct Case {
    bool is_dir, is_file;
    uint32_t bits;
    std::string expected;
  };
  // The read-only file gives "R" and not "RA": the fallback letter appears only when no bit has
  // given one. Folders start with "D" and so never need it.
  const Case cases[] = {
      {false, true, 0, "A"},
      {false, true, kAttrHidden | kAttrArchive, "HA"},
      {false, true, kAttrReadOnly, "R"},
      {true, false, 0, "D"},
      {true, false, kAttrReadOnly, "DR"},
      {true, false, kAttrHidden | kAttrSystem, "DHS"},
      {false, false, 0, ""},  // a link without bits
      {false, false, kAttrHidden, "H"},
      {false, true, 0x80 | 0x400, "A"},  // other bits give no letter
  };
  for (const auto& c : cases) EXPECT_EQ(attribute_letters(c.is_dir, c.is_file, c.bits), c.expected) << c.expected;
}

TEST(ParentPath, DropsTheLastComponent) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  // The cases without a value and the empty parent of "docs" must stay distinct, since the listing
  // leaves out the ".." row only for the former.
  const Case cases[] = {
      {"/", std::nullopt}, {"//", std::nullopt}, {"", std::nullopt},   {"/home", "/"},
      {"/a/b", "/a"},      {"/a/b/", "/a"},      {"/a//b", "/a"},      {"docs", ""},
      {"a/b", "a"},        {"//x", "/"},         {"/a b/c d", "/a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
  EXPECT_EQ(join_path("/data", "a.txt"), "/data/a.txt");
  EXPECT_EQ(join_path("/data/", "a.txt"), "/data/a.txt");
  EXPECT_EQ(join_path("/", "etc"), "/etc");
}

// Keeps the order of the rows, so one comparison covers both which entries are there and how they
// are sorted.
std::vector<std::string> names_of(const std::vector<DirectoryEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// The reference points into the given vector, so callers keep the listing in a variable while they
// use the row. A missing name throws, which fails the test with that name in the message.
const DirectoryEntry& row_named(const std::vector<DirectoryEntry>& rows, const std::string& name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
  if (it == rows.end()) throw std::runtime_error("no row " + name);
  return *it;
}

TEST(ListDirectory, SortsFoldersFirstThenLowerCasedBytes) {
  TempTree t;
  t.dir("zeta");
  t.dir("$recycle.bin");  // sorts before ".." as bytes
  for (const char* f : {"beta", "Alpha", "ALPHA2", "a.txt", "a", "_x", "émile", "Zulu"}) t.file(f);
  auto rows = list_directory_rows(t.root().string());
  // Folders come first, and '$' (0x24) sorts before '.' (0x2E). Among the files '_' (0x5F)
  // precedes 'a' (0x61) only because keys are lower-cased; against capitals it would come last.
  // "émile" starts with byte 0xC3 and so follows all the ASCII names.
  EXPECT_EQ(names_of(rows), (std::vector<std::string>{"$recycle.bin", "..", "zeta", "_x", "a", "a.txt", "Alpha",
                                                      "ALPHA2", "beta", "Zulu", "émile"}));
  const auto& up = row_named(rows, "..");
  EXPECT_EQ(up.path, t.root().parent_path().string());
  EXPECT_TRUE(up.is_dir);
  EXPECT_FALSE(up.is_file);
  EXPECT_EQ(up.modified, std::nullopt);
  EXPECT_EQ(up.file_type, "File folder");
  EXPECT_EQ(up.attributes, "D");
}

// The rows are built by hand because a real folder may return its entries in any order. All three
// names map to "read.me", so none is less than another and the sort must leave them alone.
TEST(ListDirectory, StableForNamesThatDifferOnlyByCase) {
  std::vector<DirectoryEntry> rows(3);
  rows[0].name = "Read.me";
  rows[1].name = "READ.ME";
  rows[2].name = "read.me";
  auto sorted = rows;
  std::stable_sort(sorted.begin(), sorted.end(), directory_entry_less);
  EXPECT_EQ(names_of(sorted), names_of(rows));
}

TEST(ListDirectory, DescribesEveryKindOfEntryAndEntersOnlyLinksToFolders) {
  TempTree t;
  t.dir("sub");
  t.file("sub/inner.txt", "x");
  t.file("a.txt", "hello");
  t.file(".hidden", "h");
  std::string ro = t.file("locked.pdf", "r");
  ::chmod(ro.c_str(), 0444);
  t.link("to-file", t.path("a.txt"));
  t.link("to-dir.d", t.path("sub"));
  t.link("dangling", t.path("nowhere"));
  // A link to itself cannot be resolved. It must still be listed as a link, without failing the
  // whole listing.
  t.link("loop", t.path("loop"));
  t.link(".hidden-link", t.path("a.txt"));
  t.fifo("pipe");
  // This name is not valid UTF-8. Only the sort key gets the replacement character; the row's name
  // and path must keep the raw byte, or the lookup below would not find it.
  t.file("bad\xff.txt", "b");
  // A time with a fraction drops the fraction; one before 1970 has none.
  struct timespec times[2] = {{1609459200, 999999900}, {1609459200, 999999900}};
  ::utimensat(AT_FDCWD, t.path("a.txt").c_str(), times, 0);
  struct timespec old_times[2] = {{-86400, 0}, {-86400, 0}};
  ::utimensat(AT_FDCWD, t.path(".hidden").c_str(), old_times, 0);

  auto rows = list_directory_rows(t.root().string());
  struct Expect {
    std::string name;
    bool is_dir, is_file, is_link;
    uint64_t size;
    std::string type, attributes;
  };
  // A link to a file is neither file nor folder here, so it has no "A", and its type comes from
  // its own name: "to-file" has no extension. "to-dir.d" counts as a folder, so its ending is
  // ignored.
  const Expect expected[] = {
      {"sub", true, false, false, 0, "File folder", "D"},
      {"a.txt", false, true, false, 5, "Text Document", "A"},
      {".hidden", false, true, false, 1, "File", "H"},
      {"locked.pdf", false, true, false, 1, "PDF Document", "R"},
      {"to-file", false, false, true, 0, "File", ""},
      {"to-dir.d", true, false, true, 0, "File folder", "D"},
      {"dangling", false, false, true, 0, "File", ""},
      {"loop", false, false, true, 0, "File", ""},
      {".hidden-link", false, false, true, 0, "File", "H"},
      {"pipe", false, false, false, 0, "File", ""},
      {"bad\xff.txt", false, true, false, 1, "Text Document", "A"},
  };
  // The extra row is "..". The file inside "sub" is not counted, as the listing does not descend.
  ASSERT_EQ(rows.size(), std::size(expected) + 1);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto& r = row_named(rows, e.name);
    EXPECT_EQ(r.path, t.path(e.name));
    EXPECT_EQ(r.is_dir, e.is_dir);
    EXPECT_EQ(r.is_file, e.is_file);
    EXPECT_EQ(r.is_link, e.is_link);
    EXPECT_EQ(r.size, e.size);
    EXPECT_EQ(r.file_type, e.type);
    EXPECT_EQ(r.attributes, e.attributes);
  }
  EXPECT_EQ(row_named(rows, "a.txt").modified, std::optional<uint64_t>(1609459200));
  EXPECT_EQ(row_named(rows, ".hidden").modified, std::nullopt);
  // A link to a folder sorts with the folders, and opens as the folder: its
  // listing is the folder's, under the link's path.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.is_dir; }), 3);
  auto inside = list_directory_rows(t.path("to-dir.d"));
  // The parent row and inner.txt.
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[0].path, t.root().string());  // ".." goes back where the link is
  EXPECT_EQ(inside[1].path, t.path("to-dir.d") + "/inner.txt");
}

TEST(ListDirectory, FailsWithTheSystemsDescription) {
  TempTree t;
  std::string file = t.file("plain.txt", "x");
  struct Case {
    std::string path, error;
  };
  // The empty path is an error and does not fall back to the home folder, unlike a missing one.
  const Case cases[] = {
      {"", "No such file or directory (os error 2)"},
      {t.path("missing"), "No such file or directory (os error 2)"},
      {file, "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    try {
      list_directory_rows(c.path);
      // This records the failure without throwing, so the handler below does not see it and the
      // remaining cases still run.
      ADD_FAILURE() << c.path << " listed";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.path;
    }
  }
}

TEST(ListDirectory, UnreadableFolderFails) {
  if (!testing::running_unprivileged()) return;
  TempTree t;
  std::string locked = t.dir("locked");
  // Has to be written before the permissions are taken away, as an unprivileged user could not
  // create it afterwards.
  t.file("locked/secret", "s");
  ::chmod(locked.c_str(), 0);
  try {
    list_directory_rows(locked);
    ADD_FAILURE() << "listed";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Permission denied (os error 13)");
  }
  // The folder above still lists it, as a folder.
  auto rows = list_directory_rows(t.root().string());
  // Learning an entry's kind takes search permission on the folder above, not on the entry itself.
  EXPECT_TRUE(row_named(rows, "locked").is_dir);
}

TEST(ListDirectory, WithoutAPathListsTheHomeFolder) {
  TempTree t;
  t.file("in-home.txt");
  ::setenv("HOME", t.root().c_str(), 1);
  auto rows = list_directory_rows(std::nullopt);
  EXPECT_EQ(names_of(rows), (std::vector<std::string>{"..", "in-home.txt"}));
}

TEST(ListDirectory, RootHasNoParentRowAndEmptyFolderOnlyIt) {
  auto root = list_directory_rows(std::string("/"));
  EXPECT_TRUE(std::none_of(root.begin(), root.end(), [](const auto& r) { return r.name == ".."; }));
  // The root already ends in a slash, so the joined path must not get a second one.
  EXPECT_EQ(row_named(root, "etc").path, "/etc");
  TempTree t;
  std::string empty = t.dir("empty");
  EXPECT_EQ(names_of(list_directory_rows(empty)), std::vector<std::string>{".."});
  // A relative single name has the empty path above it.
  testing::CwdGuard cwd;
  // The guard is declared after the tree and so is destroyed first: the process leaves the
  // temporary folder before that folder is removed.
  ASSERT_EQ(::chdir(t.root().c_str()), 0);
  auto rel = list_directory_rows(std::string("empty"));
  // The only row is "..", whose path is the empty parent of "empty".
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].path, "");
}

TEST(ListDirectory, HundredThousandEntries) {
  TempTree t;
  std::string dir = t.dir("big");
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) {
    std::string p = dir + "/f" + std::to_string(i) + ".txt";
    // Each descriptor is closed at once, since this many open files would exceed the usual limit
    // for a process.
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // By name this would come last, so its place right after ".." shows that folders go first.
  t.dir("big/z-folder");
  auto rows = list_directory_rows(dir);
  ASSERT_EQ(rows.size(), size_t(kCount) + 2);
  EXPECT_EQ(rows[0].name, "..");
  EXPECT_EQ(rows[1].name, "z-folder");
  // Holds the order made from stored keys against the public comparison, which maps the names
  // afresh, so the two cannot drift apart unnoticed.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), directory_entry_less));
  // Skips the two folder rows. The files are writable and have no leading dot, so their "A" is the
  // fallback letter.
  EXPECT_TRUE(std::all_of(rows.begin() + 2, rows.end(), [](const auto& r) {
    return r.is_file && r.file_type == "Text Document" && r.attributes == "A";
  }));
}

}  // namespace
}  // namespace morvane::app::tools
