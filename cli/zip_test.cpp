// The console's ZIP branches, run end to end through the real program.
#include <gtest/gtest.h>

#include "cli/e2e_support.h"
#include "formats/zip/zip_test_support.h"

namespace morvane::cli {
namespace {

using namespace formats::zip::testing;
using test::run_morvane;

// Each test works in its own scratch folder: it makes or packs an archive, runs the console
// program on it, then compares exit status, printed text and the files on disk. Archives come from
// the program itself, from the zip and 7zz tools, or from hand-built entries where a damaged or
// unusual field is needed. Text checks look for a part of the output, so an empty part matches
// whatever was printed.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliZip, CompressListTestExtract) {
  ScratchDir dir;
  auto tree = sample_tree();
  write_tree(dir / "docs", tree);
  write_file(dir / "photo.JPG", sample_data(2000, 8));
  auto c = run_morvane(
      {"compress", "-o", (dir / "out.zip").string(), (dir / "docs").string(), (dir / "photo.JPG").string()});
  // Stops the test here on failure, since each later step reads out.zip.
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(c.out.starts_with("Creating archive: " + (dir / "out.zip").string() + " (zip)\n")) << c.out;
  EXPECT_TRUE(has(c.out, "\n=== Compression Complete ===\n  Output size: ")) << c.out;
  // Joined with &&, so the status is 0 only if both outside tools accept the archive.
  EXPECT_EQ(run_in(dir.path(), "unzip -tq out.zip && 7zz t out.zip"), 0);
  {
    // The inner block ends the reader's scope before the program opens the same archive again.
    auto r = formats::zip::ZipReader::open(dir / "out.zip");
    // Entries follow the order of the inputs: the folder comes first, the photo last.
    EXPECT_EQ(r->entry(0).name, "docs/");
    EXPECT_EQ(r->entry(r->size() - 1).name, "photo.JPG");
    EXPECT_EQ(r->entry(r->size() - 1).method, 0);  // stored by its extension
  }

  auto l = run_morvane({"list", (dir / "out.zip").string()});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_TRUE(has(l.out, "\n        300000  docs/text.txt\n")) << l.out;
  EXPECT_TRUE(has(l.out, "  Total files: 7\n")) << l.out;  // six files and the photo; folders are no rows

  auto t = run_morvane({"test", (dir / "out.zip").string()});
  ASSERT_EQ(t.status, 0) << t.err;
  // The 7 listed files plus docs/ and docs/sub/ make 9; extraction reports the same total.
  EXPECT_TRUE(has(t.out, "Verifying 9 entries...\n")) << t.out;  // folder entries counted
  EXPECT_TRUE(has(t.out, "  \u2713 docs/sub/nested.txt\n")) << t.out;
  EXPECT_TRUE(has(t.out, "=== Verification Succeeded: All files 100% intact (")) << t.out;

  auto x = run_morvane({"extract", (dir / "out.zip").string(), "-o", (dir / "x").string()});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_TRUE(has(x.out, "  Extracted 9 files\n")) << x.out;
  for (const auto& [name, data] : tree) EXPECT_EQ(read_file(dir / "x/docs" / name), data) << name;
}

// The status must match exactly, while out and err are only searched for. An empty string there
// leaves that stream unchecked.
struct Case {
  const char* label;
  std::vector<RawEntry> entries;
  const char* command;  // list, test or extract
  int status;
  const char* out;  // expected part of the standard output
  const char* err;  // expected part of the standard error
};

// The data stays intact and one bit of the recorded checksum is flipped, so the two disagree
// whatever the checksum was.
RawEntry bad_crc(const char* name) {
  RawEntry e = stored_entry(name, sample_data(3000));
  e.crc ^= 0x80;
  return e;
}

// Only the flag is set; the 40 data bytes are not really encrypted. The refusal must therefore
// come from the entry's flags.
RawEntry encrypted(const char* name) {
  RawEntry e = stored_entry(name, sample_data(40));
  e.flags |= formats::zip::kFlagEncrypted;
  return e;
}

TEST(CliZip, ArchivesThatFailOrSkip) {
  const Case cases[] = {
      {"encrypted_extract",
       {stored_entry("a.txt", {1}), encrypted("s.txt")},
       "extract",
       1,
       "",
       "unsupported Zip archive: Password required to decrypt file"},
      {"encrypted_test",
       {encrypted("s.txt")},
       "test",
       1,
       "Verifying 1 entries...",
       "unsupported Zip archive: Password required to decrypt file"},
      // Encrypted files are listed like every other (a listing that hides
      // files gives a wrong count); reading them needs the password.
      {"encrypted_list", {encrypted("s.txt")}, "list", 0, "  Total files: 1\n", ""},
      {"bad_crc_extract", {bad_crc("x.txt")}, "extract", 1, "", "Invalid checksum"},
      {"bad_crc_test", {bad_crc("x.txt")}, "test", 1, "", "Corrupted ZIP entry: x.txt"},
      {"folders_counted",
       {stored_entry("a/", {}), stored_entry("a/b.txt", {2}), stored_entry("c.txt", {3})},
       "extract",
       0,
       "  Extracted 3 files\n",
       ""},
      {"empty_test", {}, "test", 0, "Verifying 0 entries...\n", ""},
      {"empty_list", {}, "list", 0, "  Total files: 0\n  Total size:  0 bytes\n", ""},
  };
  for (const auto& c : cases) {
    // Names the failing row, as all rows share the checks below.
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_file(dir / "a.zip", build_zip(c.entries));
    std::vector<std::string> args = {c.command, (dir / "a.zip").string()};
    // Only extract is given an output folder; list and test take just the archive path.
    if (std::string(c.command) == "extract") args.insert(args.end(), {"-o", (dir / "x").string()});
    auto r = run_morvane(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.out)) << r.out;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
  }
}

TEST(CliZip, ExtractionStaysInsideTheOutputFolder) {
  ScratchDir dir;
  // Backslashes count as separators and the ".." parts are dropped, so the first name ends up as
  // out/x.txt. The leading slash of the second is dropped too, giving out/abs/y.txt.
  write_file(dir / "a.zip", build_zip({stored_entry("..\\..\\x.txt", {7}), stored_entry("/abs/y.txt", {8})}));
  auto r = run_morvane({"extract", (dir / "a.zip").string(), "-o", (dir / "out").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out/x.txt"), std::vector<uint8_t>{7});
  EXPECT_EQ(read_file(dir / "out/abs/y.txt"), std::vector<uint8_t>{8});

  // A symbolic link stored by zip -y becomes a plain file holding its text.
  fs::create_directories(dir / "src");
  fs::create_symlink("/etc", dir / "src/evil");
  // With -y, zip stores the link itself, so the entry's data is the four bytes of its target,
  // "/etc".
  ASSERT_EQ(run_in(dir / "src", "zip -q -y ../l.zip evil"), 0);
  r = run_morvane({"extract", (dir / "l.zip").string(), "-o", (dir / "out2").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Checked separately because opening a real link would read its target instead of the entry's
  // text.
  EXPECT_FALSE(fs::is_symlink(dir / "out2/evil"));
  EXPECT_EQ(read_file(dir / "out2/evil"), (std::vector<uint8_t>{'/', 'e', 't', 'c'}));
}

TEST(CliZip, ReadsWhatSevenZipWrites) {
  ScratchDir dir;
  auto tree = sample_tree();
  write_tree(dir / "src", tree);
  // Packing "." from inside src leaves src out of the stored names, so the files are looked for
  // directly under x.
  ASSERT_EQ(run_in(dir / "src", "7zz a -tzip -mm=Deflate64 ../a.zip ."), 0);
  auto r = run_morvane({"extract", (dir / "a.zip").string(), "-o", (dir / "x").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, data] : tree) EXPECT_EQ(read_file(dir / "x" / name), data) << name;
}

TEST(CliZip, FailedCompressionKeepsTheOldOutput) {
  ScratchDir dir;
  fs::create_directories(dir / "a");
  write_file(dir / "a/n.txt", {1});
  fs::create_directories(dir / "b");
  write_file(dir / "b/n.txt", {2});
  // Two bytes that are no ZIP stand in for an earlier output; they must survive the refused run
  // unchanged.
  write_file(dir / "out.zip", {4, 2});
  auto r = run_morvane(
      {"compress", "-o", (dir / "out.zip").string(), (dir / "a/n.txt").string(), (dir / "b/n.txt").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Two inputs would be stored under the same name \"n.txt\"")) << r.err;
  EXPECT_EQ(read_file(dir / "out.zip"), (std::vector<uint8_t>{4, 2}));
}

// The names are not locked: a wrong password lists every entry, a link
// among them, and fails only where data is read.
TEST(CliZip, AWrongPasswordStillLists) {
  ScratchDir dir;
  write_tree(dir / "src", {{"t.txt", sample_data(100, 1)}});
  ASSERT_EQ(run_in(dir.path(), "cd src && ln -s t.txt link && zip -q -y -P right ../e.zip t.txt link"), 0);
  test::RunOptions o;
  o.cwd = dir.path();
  auto l = run_morvane({"list", "--password", "wrong", "e.zip"}, o);
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_TRUE(has(l.out, "t.txt") && has(l.out, "link")) << l.out;
  auto x = run_morvane({"extract", "--password", "wrong", "e.zip", "-o", "out"}, o);
  EXPECT_EQ(x.status, 1);
  // Traditional ZIP encryption checks a password against very little data, so a wrong one
  // sometimes passes and shows up only as a checksum error. Either message is accepted.
  EXPECT_TRUE(has(x.err, "password") || has(x.err, "Password") || has(x.err, "checksum") || has(x.err, "CRC")) << x.err;
  EXPECT_FALSE(fs::exists(dir / "out/t.txt"));
}

// "." is the current folder's contents, stored under their own names.
TEST(CliZip, TheCurrentFolderAsInput) {
  ScratchDir dir;
  write_tree(dir / "src", {{"a.txt", sample_data(10, 1)}, {"sub/b.txt", sample_data(20, 2)}});
  test::RunOptions o;
  // The program runs inside src, and the archives go to its parent, outside the folder being
  // packed.
  o.cwd = dir / "src";
  for (const char* out : {"../p.zip", "../p.mrvn"}) {
    SCOPED_TRACE(out);
    auto c = run_morvane({"compress", "-o", out, "."}, o);
    ASSERT_EQ(c.status, 0) << c.err;
    auto x = run_morvane({"extract", out, "-o", "../x"}, o);
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(dir / "x/a.txt"), sample_data(10, 1));
    EXPECT_EQ(read_file(dir / "x/sub/b.txt"), sample_data(20, 2));
    EXPECT_FALSE(fs::exists(dir / "x/src"));
    // Without this, files left by the first format could satisfy the checks for the second.
    fs::remove_all(dir / "x");
  }
  // Sorting makes the check independent of entry order, and tr turns each line end into a space,
  // hence the trailing one in the expected text. An entry for "." itself would show up here.
  EXPECT_EQ(run_in(dir.path(), "unzip -Z1 p.zip | sort | tr '\\n' ' ' > names.txt"), 0);
  const auto names = read_file(dir / "names.txt");
  EXPECT_EQ(std::string(names.begin(), names.end()), "a.txt sub/ sub/b.txt ");
}

}  // namespace
}  // namespace morvane::cli
