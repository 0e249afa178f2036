// End-to-end tests of the tar family and the single streams in the console
// program, with the standard tools as the independent oracle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/io.h"
#include "cli/e2e_support.h"
#include "formats/tar/tar.h"

namespace morvane::cli {
namespace {

using test::read_file;
using test::run_morvane;
using test::TempDir;
using test::write_file;

int sh(const std::filesystem::path& dir, const std::string& cmd) {
  std::string full = "cd '" + dir.string() + "' && ( " + cmd + " ) >/dev/null 2>&1";
  int rc = std::system(full.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void make_tree(const TempDir& dir) {
  std::filesystem::create_directories(dir / "src/sub/empty");
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "line " + std::to_string(i * 7919 % 10007) + "\n";
  write_file(dir / "src/a.txt", big);
  write_file(dir / "src/sub/b.bin", std::string("\0\1\2\3", 4));
  write_file(dir / ("src/sub/" + std::string(130, 'n')), "long name");
}

struct TarCase {
  const char* kind;
  const char* unpack;  // a pipe stage that turns the archive into plain tar
};

const TarCase kTarCases[] = {{"tar", "cat"}, {"tar.gz", "gzip -dc"}, {"tar.bz2", "bzip2 -dc"}, {"tar.xz", "xz -dc"}};

class ConsoleTar : public ::testing::TestWithParam<TarCase> {};

TEST_P(ConsoleTar, CompressListTestExtractAgreeWithTheTools) {
  const TarCase& c = GetParam();
  TempDir dir;
  make_tree(dir);
  const std::string out = (dir / ("out." + std::string(c.kind))).string();
  auto r = run_morvane({"compress", "-o", out, (dir / "src").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("=== Compression Complete ==="), std::string::npos);

  // GNU tar and bsdtar unpack it to the same bytes.
  std::string unpack = std::string(c.unpack) + " '" + out + "'";
  ASSERT_EQ(sh(dir.path(), "mkdir g b && " + unpack + " | tar -xf - -C g && " + unpack + " | bsdtar -xf - -C b"), 0);
  EXPECT_EQ(sh(dir.path(), "diff -r src g/src && diff -r src b/src"), 0);

  r = run_morvane({"list", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Archive: " + out + " (" + c.kind + ")"), std::string::npos);
  EXPECT_NE(r.out.find("        4  src/sub/b.bin\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Total files: 3\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("src/sub/empty"), std::string::npos) << "folders are never rows";

  r = run_morvane({"test", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  \u2713 src/a.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("=== Verification Succeeded"), std::string::npos);

  r = run_morvane({"extract", out, "-o", (dir / "x").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Extracted 3 files\n"), std::string::npos) << r.out;
  EXPECT_EQ(sh(dir.path(), "diff -r src x/src"), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConsoleTar, ::testing::ValuesIn(kTarCases), [](const auto& info) {
  std::string n = info.param.kind;
  for (char& ch : n) ch = ch == '.' ? '_' : ch;
  return n;
});

TEST(ConsoleTar, ToolArchivesWithSeveralMembersAreReadWhole) {
  TempDir dir;
  make_tree(dir);
  // pigz with small blocks, and two gzip members glued together.
  ASSERT_EQ(sh(dir.path(),
               "tar -cf - src | pigz -b 32 > p.tar.gz && tar -cf - src | head -c 20000 | gzip > two.tar.gz"
               " && tar -cf - src | tail -c +20001 | gzip >> two.tar.gz"
               " && tar -cf - src | pbzip2 -b1 > p.tar.bz2"),
            0);
  for (const char* name : {"p.tar.gz", "two.tar.gz", "p.tar.bz2"}) {
    auto r = run_morvane({"extract", (dir / name).string(), "-o", (dir / ("x_" + std::string(name))).string()});
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(sh(dir.path(), "diff -r src x_" + std::string(name) + "/src"), 0) << name;
    EXPECT_EQ(run_morvane({"test", (dir / name).string()}).status, 0) << name;
  }
}

// Damage after the last entry sits in the compressed stream's trailer; test
// must read that far and fail.
TEST(ConsoleTar, TestReadsToTheEndOfTheCompressedStream) {
  TempDir dir;
  make_tree(dir);
  ASSERT_EQ(sh(dir.path(), "tar -czf ok.tar.gz src"), 0);
  std::string z = read_file(dir / "ok.tar.gz");
  std::string bad = z;
  bad[bad.size() - 7] ^= 0x20;  // the CRC-32 in the gzip trailer
  write_file(dir / "bad.tar.gz", bad);
  auto r = run_morvane({"test", (dir / "bad.tar.gz").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Verification Succeeded"), std::string::npos);
  write_file(dir / "cut.tar.gz", z.substr(0, z.size() / 2));
  r = run_morvane({"test", (dir / "cut.tar.gz").string()});
  EXPECT_EQ(r.status, 1);
  r = run_morvane({"list", (dir / "cut.tar.gz").string()});
  EXPECT_EQ(r.status, 1);
}

// Hostile names and links stay inside the output folder; a link entry
// becomes an empty regular file and is never followed.
TEST(ConsoleTar, EntriesNeverLeaveTheOutputFolder) {
  TempDir dir;
  {
    base::FileWriter file(base::File::create(dir / "evil.tar", false));
    formats::tar::TarWriter w(file);
    auto add = [&](const std::string& path, formats::EntryType type, const std::string& data,
                   const std::string& link = {}) {
      formats::Entry e;
      e.path = path;
      e.type = type;
      e.size = data.size();
      e.link_target = link;
      w.begin_entry(e);
      w.write_data({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
      w.end_entry();
    };
    add("../../evil.txt", formats::EntryType::File, "x");
    add("/abs/p.txt", formats::EntryType::File, "y");
    add("ln", formats::EntryType::Symlink, "", "/etc");
    add("ln/passwd", formats::EntryType::File, "z");
    add("a\\b.txt", formats::EntryType::File, "w");
    w.finish();
  }
  auto r = run_morvane({"extract", (dir / "evil.tar").string(), "-o", (dir / "out").string()});
  // "ln" is a plain file naming its target, so "ln/passwd" cannot be
  // created below it.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "out/evil.txt"), "x");
  EXPECT_EQ(read_file(dir / "out/abs/p.txt"), "y");
  struct stat st;
  ASSERT_EQ(::lstat((dir / "out/ln").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dir / "out/ln"), "/etc");
  EXPECT_FALSE(std::filesystem::exists(dir / "evil.txt"));
}

TEST(ConsoleTar, LinksInsideTheInputAreNeverFollowed) {
  TempDir dir;
  make_tree(dir);
  std::filesystem::create_symlink("..", dir / "src/sub/up");  // would loop if followed
  auto r = run_morvane({"compress", "-o", (dir / "l.tar").string(), (dir / "src").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sh(dir.path(), "tar -tf l.tar | grep -q up"), 1) << "the link is left out";
  EXPECT_EQ(sh(dir.path(), "ls -A | grep -c l.tar | grep -qx 1"), 0) << "no temporary stays beside the output";
}

TEST(ConsoleTar, OutputInsideTheInputIsNotArchivedIntoItself) {
  TempDir dir;
  make_tree(dir);
  write_file(dir / "src/out.tar", "an older output");
  auto r = run_morvane({"compress", "-o", (dir / "src/out.tar").string(), (dir / "src").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_morvane({"list", (dir / "src/out.tar").string()});
  EXPECT_EQ(r.out.find("out.tar\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".tmp"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Total files: 3\n"), std::string::npos) << r.out;
}

struct StreamCase {
  const char* kind;
  const char* tool;  // decompresses a file to stdout
  const char* pack;  // compresses stdin to stdout
};

const StreamCase kStreamCases[] = {
    {"gz", "gzip -dc", "gzip -c"}, {"bz2", "bzip2 -dc", "bzip2 -c"}, {"xz", "xz -dc", "xz -c"}};

class ConsoleStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ConsoleStream, RoundTripsWithTheToolAndReadsEveryMember) {
  const StreamCase& c = GetParam();
  TempDir dir;
  make_tree(dir);
  const std::string k = c.kind;
  auto r = run_morvane({"compress", "-o", (dir / ("a.txt." + k)).string(), (dir / "src/a.txt").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sh(dir.path(), std::string(c.tool) + " a.txt." + k + " | cmp - src/a.txt"), 0);

  // Two members glued together: list counts both, extract writes both.
  ASSERT_EQ(sh(dir.path(), std::string(c.pack) + " < src/a.txt > two." + k + " && " + c.pack +
                               " < src/sub/b.bin >> two." + k + " && cat src/a.txt src/sub/b.bin > want"),
            0);
  r = run_morvane({"list", (dir / ("two." + k)).string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::to_string(std::filesystem::file_size(dir / "want")) + "  two\n"), std::string::npos)
      << r.out;
  r = run_morvane({"extract", (dir / ("two." + k)).string(), "-o", (dir / "x").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "x/two"), read_file(dir / "want"));

  r = run_morvane(
      {"compress", "-o", (dir / ("m." + k)).string(), (dir / "src/a.txt").string(), (dir / "src/sub/b.bin").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Multiple files require .tar." + k + " instead of ." + k), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / ("m." + k)));
}

// A damaged stream must not pass a scripted check: test decodes it fully.
TEST_P(ConsoleStream, TestDecodesTheWholeStream) {
  const StreamCase& c = GetParam();
  TempDir dir;
  make_tree(dir);
  const std::string k = c.kind;
  ASSERT_EQ(sh(dir.path(), std::string(c.pack) + " < src/a.txt > ok." + k), 0);
  auto r = run_morvane({"test", (dir / ("ok." + k)).string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Verification Succeeded"), std::string::npos) << r.out;

  std::string z = read_file(dir / ("ok." + k));
  std::string flipped = z;
  flipped[flipped.size() / 2] ^= 0x10;
  write_file(dir / ("flipped." + k), flipped);
  write_file(dir / ("cut." + k), z.substr(0, z.size() - 20));
  for (const char* name : {"flipped.", "cut."}) {
    r = run_morvane({"test", (dir / (name + k)).string()});
    EXPECT_EQ(r.status, 1) << name << k << "\n" << r.out;
    EXPECT_EQ(r.out.find("Verification Succeeded"), std::string::npos) << name << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConsoleStream, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST(ConsoleStream, GzipHeaderHasNoNameAndNoTime) {
  TempDir dir;
  write_file(dir / "f", "hello");
  ASSERT_EQ(run_morvane({"compress", "-o", (dir / "f.gz").string(), (dir / "f").string()}).status, 0);
  EXPECT_EQ(read_file(dir / "f.gz").substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
}

// An upper-case suffix keeps the whole name, so the output would be the
// archive itself: it is refused and the archive stays intact.
TEST(ConsoleStream, ExtractionNeverOverwritesTheArchive) {
  TempDir dir;
  write_file(dir / "f", "hello");
  ASSERT_EQ(sh(dir.path(), "gzip -c f > R.GZ"), 0);
  std::string before = read_file(dir / "R.GZ");
  auto r = run_morvane({"extract", (dir / "R.GZ").string(), "-o", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "R.GZ"), before);
}

TEST(ConsoleStream, TruncatedStreamFails) {
  TempDir dir;
  make_tree(dir);
  ASSERT_EQ(sh(dir.path(), "xz -c src/a.txt | head -c 3000 > cut.xz"), 0);
  EXPECT_EQ(run_morvane({"list", (dir / "cut.xz").string()}).status, 1);
  EXPECT_EQ(run_morvane({"extract", (dir / "cut.xz").string(), "-o", (dir / "o").string()}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "o/cut")) << "no partial output stays";
}

// A file named for a format the console does not read is refused by that
// name in every reading command: a disk image whose first run is bzip2 was
// once decoded as one bzip2 stream, written out as a wrong image and called
// intact.
TEST(ConsoleRead, FormatsItDoesNotReadAreRefusedByName) {
  TempDir dir;
  make_tree(dir);
  ASSERT_EQ(sh(dir.path(), "bzip2 -c src/a.txt > image.dmg && tar -cf - src | zstd -q -c > t.tar.zst"), 0);
  struct Case {
    const char* file;
    const char* kind;
  } cases[] = {{"image.dmg", "dmg"}, {"t.tar.zst", "tar.zst"}};
  for (const auto& c : cases) {
    for (std::vector<std::string> args : {std::vector<std::string>{"list"}, {"test"}, {"extract", "-o", "out"}}) {
      SCOPED_TRACE(std::string(c.file) + " " + args[0]);
      args.insert(args.begin() + 1, (dir / c.file).string());
      if (args[0] == "extract") args.back() = (dir / "out").string();
      auto r = run_morvane(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(std::string("Unsupported archive format: ") + c.kind), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("Succeeded"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out/image")) << "nothing decoded as something else";
  }
}

TEST(ConsoleCompress, NoVaultUnderAnotherFormatsName) {
  TempDir dir;
  write_file(dir / "f", "hello");
  for (const char* name : {"x.tar.zst", "x.lz4", "x.ZST", "x.iso"}) {
    auto r = run_morvane({"compress", "-o", (dir / name).string(), (dir / "f").string()});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("does not write"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
}

// Bytes after the last gzip member or bzip2 stream that start no other one
// are passed over with a warning, as gzip and bzip2 do; every member before
// them is still decoded. xz and zstd treat them as damage, as xz does.
TEST(ConsoleStream, TrailingGarbageIsIgnoredWithAWarning) {
  TempDir dir;
  make_tree(dir);
  const std::string garbage = "this is no compressed member\n";
  struct Case {
    const char* name;
    const char* make;  // from src/, into the archive
    bool tolerated;
  } cases[] = {
      {"two.gz", "(gzip -c < src/a.txt; gzip -c < src/sub/b.bin)", true},
      {"a.bz2", "bzip2 -c < src/a.txt", true},
      {"a.tgz", "tar -czf - src", true},
      {"a.tbz2", "tar -cjf - src", true},
      {"a.xz", "xz -c < src/a.txt", false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sh(dir.path(), std::string(c.make) + " > " + c.name), 0) << c.name;
    std::string bytes = read_file(dir / c.name) + garbage;
    write_file(dir / c.name, bytes);
    const std::string archive = (dir / c.name).string();
    const std::string out = (dir / (std::string("x-") + c.name)).string();
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list", archive}, {"test", archive}, {"extract", archive, "-o", out}}) {
      auto r = run_morvane(args);
      if (c.tolerated) {
        EXPECT_EQ(r.status, 0) << c.name << " " << args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find("Warning: " + archive + ": trailing garbage ignored: " + std::to_string(garbage.size()) +
                             " bytes"),
                  std::string::npos)
            << c.name << " " << args[0] << "\n"
            << r.err;
      } else {
        EXPECT_EQ(r.status, 1) << c.name << " " << args[0];
      }
    }
  }
  EXPECT_EQ(read_file(dir / "x-two.gz/two"), read_file(dir / "src/a.txt") + read_file(dir / "src/sub/b.bin"));
  EXPECT_EQ(read_file(dir / "x-a.bz2/a"), read_file(dir / "src/a.txt"));
  for (const char* tar : {"x-a.tgz", "x-a.tbz2"}) {
    EXPECT_EQ(sh(dir.path(), std::string("diff -r src ") + tar + "/src"), 0) << tar;
  }
}

// On Linux a name is bytes: one that is not UTF-8 is written with its
// bytes, as GNU tar does.
TEST(ConsoleTar, NameThatIsNotUtf8KeepsItsBytes) {
  TempDir dir;
  const std::string latin1 = "caf\xe9 \xfc.txt";
  std::filesystem::create_directories(dir / "src/d\xe9j\xe0");
  write_file(dir / ("src/" + latin1), "latin-1 name\n");
  write_file(dir / "src/d\xe9j\xe0/inner.txt", "below a latin-1 folder\n");
  write_file(dir / "src/plain.txt", "plain\n");
  ASSERT_EQ(sh(dir.path(), "tar --format=gnu -cf latin1.tar src && tar --format=pax -cf latin1-pax.tar src"), 0);
  for (const char* name : {"latin1.tar", "latin1-pax.tar"}) {
    const std::string out = (dir / (std::string("x-") + name)).string();
    auto r = run_morvane({"extract", (dir / name).string(), "-o", out});
    ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_EQ(read_file(std::filesystem::path(out) / "src" / latin1), "latin-1 name\n") << name;
    EXPECT_EQ(read_file(std::filesystem::path(out) / "src/d\xe9j\xe0/inner.txt"), "below a latin-1 folder\n") << name;
    EXPECT_EQ(read_file(std::filesystem::path(out) / "src/plain.txt"), "plain\n") << name;
    r = run_morvane({"test", (dir / name).string()});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
  }
}

// Hard links come out as second names of their file and symbolic links as
// files naming their target; the console names every link saved as a
// file. A damaged
// entry is named while the entries after it are still saved.
TEST(ConsoleTar, LinksAreSavedAsFilesAndNamed) {
  TempDir dir;
  write_file(dir / "src/data.txt", "the data");
  std::filesystem::create_hard_link(dir / "src/data.txt", dir / "src/copy.txt");
  std::filesystem::create_symlink("data.txt", dir / "src/link");
  ASSERT_EQ(sh(dir.path(), "tar czf l.tar.gz -C src data.txt copy.txt link"), 0);
  auto r = run_morvane({"extract", (dir / "l.tar.gz").string(), "-o", (dir / "x").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "x/copy.txt"), "the data");
  EXPECT_EQ(read_file(dir / "x/link"), "data.txt");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "x/link"));
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "x/copy.txt"), 2u);
  EXPECT_NE(r.out.find("  1 link saved as a file:\n    link\n"), std::string::npos) << r.out;
  r = run_morvane({"test", (dir / "l.tar.gz").string()});
  EXPECT_EQ(r.status, 0) << r.err;

  write_file(dir / "z/a.txt", std::string(3000, 'a'));
  write_file(dir / "z/b.txt", "bbbb bbbb bbbb bbbb");
  write_file(dir / "z/c.txt", std::string(3000, 'c'));
  ASSERT_EQ(sh(dir.path(), "cd z && zip -q -0 ../three.zip a.txt b.txt c.txt"), 0);
  std::string z = read_file(dir / "three.zip");
  z[z.find("bbbb bbbb")] ^= 0x20;
  write_file(dir / "three.zip", z);
  r = run_morvane({"extract", (dir / "three.zip").string(), "-o", (dir / "y").string()});
  EXPECT_NE(r.status, 0);
  // The damaged entry is kept, but never under its own name.
  EXPECT_NE(r.out.find("  1 damaged entry kept beside its name:\n    b.txt (Invalid checksum) -> b.txt.damaged"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Failed to extract b.txt"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "y/c.txt"), std::string(3000, 'c'));
  EXPECT_FALSE(std::filesystem::exists(dir / "y/b.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "y/b.txt.damaged"));
}

// Names that hold terminal controls are shown escaped wherever the console
// prints them, so an archive cannot rewrite the screen or the title.
TEST(ConsoleTar, NamesCannotDriveTheTerminal) {
  TempDir dir;
  std::filesystem::create_directories(dir / "src");
  write_file(dir / "src" / "title\x1b]0;owned\x07", "a");
  write_file(dir / "src" / "ok\rHIDDEN", "b");
  ASSERT_EQ(sh(dir / "src", "tar -cf ../names.tar *"), 0);
  const std::string archive = (dir / "names.tar").string();
  for (const char* command : {"list", "test"}) {
    SCOPED_TRACE(command);
    const auto r = run_morvane({command, archive});
    EXPECT_EQ(r.status, 0) << r.err;
    for (char c : r.out + r.err) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_NE(r.out.find("title\\e]0;owned\\a"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok\\rHIDDEN"), std::string::npos) << r.out;
  }
}

// Bytes after the last gzip member are no archive data: the test passes,
// and says what it passed over.
TEST(ConsoleTar, TrailingGarbageIsAWarningNotAFailure) {
  TempDir dir;
  make_tree(dir);
  ASSERT_EQ(sh(dir.path(), "tar -czf t.tar.gz src && cp t.tar.gz g.tar.gz && printf 'JUNKJUNK' >> g.tar.gz"), 0);
  const auto r = run_morvane({"test", (dir / "g.tar.gz").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Verification Succeeded"), std::string::npos);
  EXPECT_NE(r.err.find("Warning: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("trailing garbage ignored: 8 bytes"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace morvane::cli
