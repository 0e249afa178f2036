/*
 * Checks how launch arguments become a mode, a list of files and destination folders. Most tests
 * put a fixed set of names behind the ExistsFn parameter, so decide_launch_action and
 * usable_launch_paths run without touching the disk; the last test asks the real file system. Two
 * tests run tables of argument lists against expected results. The test of take_launch_action
 * changes a flag that lasts for the whole process, so its two calls must stay in order.
 */
#include "app/operations/launch.h"

#include <gtest/gtest.h>

#include <set>

namespace morvane::app {
namespace {

// A file system of exactly these names.
ExistsFn names(std::set<std::string> existing) {
  // The lambda owns the set, so the predicate stays valid after names returns. Lookup compares
  // exact bytes, and a folder exists only if it is listed itself.
  return [existing = std::move(existing)](const std::string& p) { return existing.count(p) > 0; };
}

struct LaunchCase {
  const char* what;
  std::vector<std::string> args;
  std::string mode;
  std::vector<std::string> files;
  // Unset for every mode but the two extract modes; there it is the destination of the first file
  // only.
  std::optional<std::string> output_dir;
};

TEST(LaunchAction, DecidesFromTheArguments) {
  // The \xff byte is not valid UTF-8: the name must still pass the existence test and come back
  // unchanged in files, while the lower-cased copy used for the suffix test still ends in .zip.
  const auto fs = names({"/d/backup.tar.gz", "/d/photos.zip", "/d/Report.ZIP", "/d/notes.txt", "/d/folder",
                         "/d/pkg.rpm", "/d/set.001", "/d/book.epub", "/d/plain.tbz", "/d/noext", "rel.7z",
                         "/d/--odd.zip", "/d/weird\xff.zip", "/d/x.zst", "/d/x.ZIP.txt"});
  // A relative name has no parent text, so "." stands in for it and rel.7z extracts to ./rel. For
  // /d/backup.tar.gz the stem is backup.tar, which gives /d/backup.tar.
  const std::vector<LaunchCase> cases = {
      {"no arguments", {}, "normal", {}, std::nullopt},
      {"only missing paths", {"/d/missing.zip"}, "normal", {}, std::nullopt},
      {"extract here, missing path", {"--extract-here", "/d/missing.zip"}, "normal", {}, std::nullopt},
      {"extract here", {"--extract-here", "/d/photos.zip"}, "extract_here", {"/d/photos.zip"}, "/d"},
      {"switch after the path", {"/d/photos.zip", "--extract-here"}, "extract_here", {"/d/photos.zip"}, "/d"},
      {"here wins over to",
       {"--extract-to", "--extract-here", "/d/photos.zip"},
       "extract_here",
       {"/d/photos.zip"},
       "/d"},
      {"extract to drops the last extension only",
       {"--extract-to", "/d/backup.tar.gz"},
       "extract_to",
       {"/d/backup.tar.gz"},
       "/d/backup.tar"},
      {"extract to",
       {"--extract-to", "/d/photos.zip", "/d/pkg.rpm"},
       "extract_to",
       {"/d/photos.zip", "/d/pkg.rpm"},
       "/d/photos"},
      {"extract to, relative path", {"--extract-to", "rel.7z"}, "extract_to", {"rel.7z"}, "./rel"},
      {"extract here, relative path", {"--extract-here", "rel.7z"}, "extract_here", {"rel.7z"}, "."},
      {"open, case folded", {"/d/Report.ZIP"}, "open", {"/d/Report.ZIP"}, std::nullopt},
      {"open, compound suffix", {"/d/backup.tar.gz"}, "open", {"/d/backup.tar.gz"}, std::nullopt},
      {"open, .tbz is registered", {"/d/plain.tbz"}, "open", {"/d/plain.tbz"}, std::nullopt},
      {"open, rpm is registered", {"/d/pkg.rpm"}, "open", {"/d/pkg.rpm"}, std::nullopt},
      {"open, split set", {"/d/set.001"}, "open", {"/d/set.001"}, std::nullopt},
      {"open, e-book", {"/d/book.epub"}, "open", {"/d/book.epub"}, std::nullopt},
      {"open, zst", {"/d/x.zst"}, "open", {"/d/x.zst"}, std::nullopt},
      {"open, name not UTF-8", {"/d/weird\xff.zip"}, "open", {"/d/weird\xff.zip"}, std::nullopt},
      {"compress, not an archive", {"/d/notes.txt"}, "compress", {"/d/notes.txt"}, std::nullopt},
      {"compress, extension in the middle", {"/d/x.ZIP.txt"}, "compress", {"/d/x.ZIP.txt"}, std::nullopt},
      {"compress, a folder", {"/d/folder"}, "compress", {"/d/folder"}, std::nullopt},
      {"compress, no extension", {"/d/noext"}, "compress", {"/d/noext"}, std::nullopt},
      {"compress, two archives",
       {"/d/photos.zip", "/d/pkg.rpm"},
       "compress",
       {"/d/photos.zip", "/d/pkg.rpm"},
       std::nullopt},
      {"add to archive on one archive compresses it",
       {"--compress", "/d/photos.zip"},
       "compress",
       {"/d/photos.zip"},
       std::nullopt},
      {"unknown switches are skipped", {"--verbose", "/d/photos.zip", "--x"}, "open", {"/d/photos.zip"}, std::nullopt},
      {"a name with two hyphens is never a path", {"--odd.zip"}, "normal", {}, std::nullopt},
      {"missing paths are skipped", {"/d/missing", "/d/notes.txt"}, "compress", {"/d/notes.txt"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LaunchAction a = decide_launch_action(c.args, fs);
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.files, c.files);
    EXPECT_EQ(a.output_dir, c.output_dir);
  }
}

// Every archive handed to an extract verb has a destination of its own, and
// a folder named after an archive never leaves the archive's folder.
TEST(LaunchAction, EachArchiveGetsItsOwnSafeDestination) {
  // These names leave awkward stems: ...zip has the stem "..", which joined to /d would mean the
  // parent folder, and ..zip has ".". A backslash is an ordinary character in a POSIX name but a
  // separator on Windows, where con is also a reserved device name.
  const auto fs = names({"/d/a.zip", "/e/b.7z", "/d/...zip", "/d/..zip", "/d/a\\b.zip", "/d/con.zip"});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> dirs;
  } cases[] = {
      {{"--extract-here", "/d/a.zip", "/e/b.7z"}, {"/d", "/e"}},
      {{"--extract-to", "/d/a.zip", "/e/b.7z"}, {"/d/a", "/e/b"}},
      {{"--extract-to", "/d/...zip"}, {"/d/.._extracted"}},
      {{"--extract-to", "/d/..zip"}, {"/d/._extracted"}},
      {{"--extract-to", "/d/a\\b.zip"}, {"/d/a_b"}},
      {{"--extract-to", "/d/con.zip"}, {"/d/_con"}},
      {{"/d/a.zip"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const LaunchAction a = decide_launch_action(c.args, fs);
    EXPECT_EQ(a.output_dirs, c.dirs);
    // front() needs an element, and the row that only opens an archive has none.
    if (!c.dirs.empty()) {
      EXPECT_EQ(a.output_dir, c.dirs.front());
    }
    // Only extract_to names a folder after the archive; extract_here yields the parent, so this
    // comparison would not hold there.
    for (size_t i = 0; i < c.dirs.size() && a.mode == "extract_to"; ++i) {
      EXPECT_EQ(extract_to_folder(a.files[i]), c.dirs[i]);
    }
  }
}

TEST(LaunchAction, UsablePathsDropSwitchesAndMissingNames) {
  // --extract-here is listed as existing, so it is dropped from the result only because it is a
  // switch.
  const auto fs = names({"/d/a.zip", "/d/b", "--extract-here"});
  const std::vector<std::string> args = {"--extract-here", "/d/missing", "/d/a.zip", "--verbose", "/d/b"};
  EXPECT_EQ(usable_launch_paths(args, fs), (std::vector<std::string>{"/d/a.zip", "/d/b"}));
  EXPECT_TRUE(usable_launch_paths({}, fs).empty());
}

TEST(LaunchAction, OnlyTheFirstCallGetsTheAction) {
  const auto fs = names({"/d/a.zip"});
  const std::vector<std::string> args = {"--extract-here", "/d/a.zip"};
  // The flag is process-wide; this is the only test that takes it.
  EXPECT_EQ(take_launch_action(args, fs).mode, "extract_here");
  // The arguments are unchanged, so the different answer comes from the flag that the first call
  // set.
  const LaunchAction again = take_launch_action(args, fs);
  EXPECT_EQ(again.mode, "normal");
  EXPECT_TRUE(again.files.empty());
  EXPECT_FALSE(again.output_dir);
}

TEST(LaunchAction, ExistenceFollowsTheRealFileSystem) {
  EXPECT_TRUE(path_exists("/"));
  // An empty path is answered by path_exists itself, before the platform is asked.
  EXPECT_FALSE(path_exists(""));
  EXPECT_FALSE(path_exists("/nonexistent/morvane/launch"));
}

}  // namespace
}  // namespace morvane::app
