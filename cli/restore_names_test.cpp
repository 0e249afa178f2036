// End-to-end: entries whose names clean to the same file, or are refused,
// are never lost in silence, in the vault and in every foreign format; and
// files extracted from encrypted archives stay private.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/e2e_support.h"

namespace morvane::cli {
namespace {

using test::read_file;
using test::run_morvane;
using test::shell;
using test::TempDir;
using test::write_file;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// "x" and "x." both clean to "x"; "a:b" and "a_b" both to "a_b".
TEST(RestoreNames, CollidingNamesAreSavedApartAndReported) {
  TempDir dir;
  write_file(dir / "src/x", "plain");
  write_file(dir / "src/x.", "dot");
  write_file(dir / "src/a:b", "colon");
  write_file(dir / "src/a_b", "underscore");
  const std::string src = (dir / "src").string();
  struct Case {
    const char* archive;
    std::string make;
  } cases[] = {
      {"t.tar", "tar -C '" + src + "' -cf '" + (dir / "t.tar").string() + "' x x. a:b a_b"},
      {"t.zip", "cd '" + src + "' && zip -q '" + (dir / "t.zip").string() + "' x x. a:b a_b"},
      {"t.7z", "cd '" + src + "' && 7zz a -bd '" + (dir / "t.7z").string() + "' x x. a:b a_b"},
      {"t.mrvn", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const auto archive = (dir / c.archive).string();
    if (c.make.empty()) {
      // The vault stores the names given on the command line's inputs.
      auto r = run_morvane({"compress", "-o", archive, src + "/x", src + "/x.", src + "/a:b", src + "/a_b"});
      ASSERT_EQ(r.status, 0) << r.err;
    } else {
      shell(c.make);
    }
    const auto out = (dir / (std::string("out_") + c.archive)).string();
    auto r = run_morvane({"extract", archive, "-o", out});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "could not be restored under their own names")) << r.err;
    EXPECT_TRUE(has(r.out + r.err, "x. -> x (2)")) << r.out << r.err;
    // Nothing lost: four files, each with its own data.
    std::map<std::string, std::string> want = {
        {"x", "plain"}, {"x (2)", "dot"}, {"a_b", "colon"}, {"a_b (2)", "underscore"}};
    auto got = test::tree_contents(out);
    for (auto& [k, v] : want) {
      // Whichever of a pair came first takes the plain name.
      std::string alt = k.find(" (2)") != std::string::npos ? k.substr(0, k.size() - 4) : k + " (2)";
      EXPECT_TRUE(got[k] == v || got[alt] == v) << k;
    }
    EXPECT_EQ(got.size(), 4u);

    r = run_morvane({"test", archive});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(has(r.out, "100% intact")) << r.out;
  }
}

// A crafted archive can make millions of names collide: the report names a
// few and counts the rest rather than printing every one.
TEST(RestoreNames, ManyCollidingNamesAreCountedNotAllPrinted) {
  TempDir dir;
  std::string names;
  for (int dots = 0; dots <= 25; ++dots) {
    const std::string name = "x" + std::string(dots, '.');
    write_file(dir / "src" / name, name);
    names += " '" + name + "'";
  }
  const auto archive = (dir / "t.tar").string();
  shell("tar -C '" + (dir / "src").string() + "' -cf '" + archive + "'" + names);
  auto r = run_morvane({"test", archive});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.err, "25 entries are intact but cannot be restored")) << r.err;
  EXPECT_TRUE(has(r.err, "... and 5 more")) << r.err;
  EXPECT_FALSE(has(r.err, "x" + std::string(25, '.') + " (would be saved as")) << r.err;
}

TEST(RestoreNames, FilesOfEncryptedArchivesStayPrivate) {
  TempDir dir;
  write_file(dir / "src/f", "secret data");
  shell("chmod 644 '" + (dir / "src/f").string() + "'");
  const std::string src = (dir / "src").string();
  // The vault stores no real permissions, so its files keep the private
  // mode of their temporaries; a plain vault's get the usual mode.
  auto r = run_morvane({"compress", "-o", (dir / "e.mrvn").string(), "--password", "pw", src + "/f"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* archive : {"e.mrvn"}) {
    SCOPED_TRACE(archive);
    const auto out = dir / (std::string("out_") + archive);
    r = run_morvane({"extract", (dir / archive).string(), "-o", out.string(), "--password", "pw"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(out / "f"), "secret data");
    struct stat st;
    ASSERT_EQ(::stat((out / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace morvane::cli
