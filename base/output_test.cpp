#include "base/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/name_plan.h"
#include "base/test_support.h"

namespace morvane::base {
namespace {

using testing::ScratchFolder;

TEST(NamePlan, EveryEntryGetsAPlaceOfItsOwn) {
  struct Step {
    std::string stored;
    bool is_dir;
    std::optional<std::string> rel;  // nothing: no place (the output folder itself)
    bool renamed;
  };
  const Step steps[] = {
      {"x", false, "x", false},
      {"x.", false, "x (2)", true},  // cleans to "x", which is taken
      {"x ", false, "x (3)", true},
      {"x", false, "x", false},  // the same stored name again (a tar update) takes the same file
      {"a:b", false, "a_b", false},
      {"a_b", false, "a_b (2)", true},
      {"d/", true, "d", false},
      {"d./", true, "d", false},          // folders merge
      {"d.", false, "d (2)", true},       // a file cannot take a folder's name
      {"./", true, std::nullopt, false},  // the output folder itself
      {"..", false, "unnamed", true},     // refused: cleans to nothing
      {std::string("a\0b", 3), false, "unnamed (2)", true},
      {"dir/.tar.gz", false, "dir/.tar.gz", false},
      {"dir/.tar.gz.", false, "dir/.tar (2).gz", true},
  };
  NamePlan plan;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.stored);
    auto p = plan.place(s.stored, s.is_dir);
    ASSERT_EQ(p.has_value(), s.rel.has_value());
    if (!p) continue;
    EXPECT_EQ(p->rel.string(), *s.rel);
    EXPECT_EQ(p->renamed, s.renamed);
  }
}

TEST(NamePlan, UniqueNamesAvoidFilesAlreadyThere) {
  NamePlan plan([](const std::filesystem::path& rel) { return rel == "x (2)"; });
  plan.place("x", false);
  EXPECT_EQ(plan.place("x.", false)->rel, "x (3)");
  // The file on disk is no other entry's: an entry of that very name
  // replaces it, as any entry replaces what was there.
  auto own = plan.place("x (2)", false);
  EXPECT_EQ(own->rel, "x (2)");
  EXPECT_FALSE(own->renamed);
}

// Numbered names given to files are remembered by their base alone, and
// places by their folder and last name: each must still be found taken by
// every later way of reaching it.
TEST(NamePlan, NumberedNamesAndFoldersStayTaken) {
  struct Step {
    std::string stored;
    bool is_dir;
    std::string rel;
    bool renamed;
  };
  const std::vector<Step> steps = {
      {"x", false, "x", false},
      {"x.", false, "x (2)", true},
      {"x ", false, "x (3)", true},
      {"x (2)", false, "x (2) (2)", true},  // its own name, handed out to "x." before
      {"x (3)/", true, "x (3) (2)", true},  // a folder cannot take a numbered file's name
      {"x (4)", false, "x (4)", false},     // not handed out yet: its own
      {"x..", false, "x (5)", true},        // the base's numbering passes over it
      {"x (02)", false, "x (02)", false},   // not a number the plan writes
      {"a/x", false, "a/x", false},         // one name in two folders: two places
      {"b/x", false, "b/x", false},
      {"a/x.", false, "a/x (2)", true},
      {"b/x.", false, "b/x (2)", true},
      {"./a/x (2)", false, "a/x (2) (2)", true},
      {"d.tar.gz", false, "d.tar.gz", false},
      {"d.tar.gz.", false, "d.tar (2).gz", true},
      {"d.tar (2).gz", false, "d.tar (2) (2).gz", true},
      {"e", false, "e", false},
      {"e./", true, "e (2)", true},  // a numbered folder has a node: folders merge there
      {"e (2)/", true, "e (2)", false},
      {"e (2)/f", false, "e (2)/f", false},
  };
  NamePlan plan;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.stored);
    auto p = plan.place(s.stored, s.is_dir);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rel.string(), s.rel);
    EXPECT_EQ(p->renamed, s.renamed);
  }
}

// Entries that all clean to nothing are numbered in a row; a
// name between them is still known to be taken.
TEST(NamePlan, MillionsOfUnnamedEntriesAreNumberedInARow) {
  NamePlan plan;
  for (int i = 1; i <= 200'000; ++i) {
    auto p = plan.place("", false);
    ASSERT_EQ(p->rel.string(), i == 1 ? "unnamed" : "unnamed (" + std::to_string(i) + ")");
  }
  EXPECT_EQ(plan.place("unnamed (100000)", false)->rel, "unnamed (100000) (2)");
  EXPECT_EQ(plan.place("unnamed (200001)", false)->rel, "unnamed (200001)");
}

// Where letter case does not count, names that differ in case alone share
// their numbers, each spelling keeping its own.
TEST(NamePlan, FoldedNamesShareTheirNumbers) {
  NamePlan plan({}, [](std::string& name) {
    for (char& c : name) c = ascii_upper(c);
  });
  const std::pair<const char*, const char*> steps[] = {
      {"Readme", "Readme"}, {"README", "README (2)"}, {"readme.", "readme (3)"},      {"README (3)", "README (3) (2)"},
      {"Dir/a", "Dir/a"},   {"DIR/A", "DIR/A (2)"},   {"dir/A (2)", "dir/A (2) (2)"},
  };
  for (const auto& [stored, rel] : steps) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(plan.place(stored, false)->rel.string(), rel);
  }
}

class OutputTest : public ScratchFolder {};

TEST_F(OutputTest, TemporaryIsPrivateAndReplacesOnlyWhenComplete) {
  OutputFolder out(dir_ / "out");
  spit(dir_ / "out/f", "old");
  {
    OutputFile f = out.create_file("f");
    f.write({reinterpret_cast<const uint8_t*>("new"), 3});
    // While written, the data sits in an unnamed file, or where the file
    // system has none in a temporary, that only its owner can read.
    int temps = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
      if (e.path().filename() == "f") continue;
      ++temps;
      struct stat st;
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_LE(temps, 1);
    EXPECT_EQ(slurp(dir_ / "out/f"), "old");
    // Dropped without commit: the old file stays, the temporary goes.
  }
  EXPECT_EQ(slurp(dir_ / "out/f"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), {}), 1);

  struct Case {
    OutputFile::Finish finish;
    mode_t want;
  };
  const mode_t mask = [] {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  const Case cases[] = {
      {{std::nullopt, std::nullopt, false, true}, mode_t(0666 & ~mask)},
      {{std::nullopt, std::nullopt, true, true}, 0600},              // encrypted, no stored mode
      {{std::nullopt, 0100755u, true, true}, mode_t(0755 & ~mask)},  // a stored mode says otherwise
      {{std::nullopt, 04777u, false, true}, mode_t(0777 & ~mask)},   // never set-id bits
  };
  for (const auto& c : cases) {
    OutputFile f = out.create_file("sub/g");
    f.write({reinterpret_cast<const uint8_t*>("g"), 1});
    EXPECT_TRUE(f.commit(c.finish));
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "out/sub/g").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want);
  }

  // Without replacing, a taken name keeps its file.
  OutputFile f = out.create_file("f");
  OutputFile::Finish keep;
  keep.replace = false;
  EXPECT_FALSE(f.commit(keep));
  EXPECT_EQ(slurp(dir_ / "out/f"), "old");
}

TEST_F(OutputTest, RefusesLinksAndTheArchiveItself) {
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "out/link");
  spit(dir_ / "out/a.zip", "archive");
  OutputFolder out(dir_ / "out", dir_ / "out/a.zip");
  EXPECT_THROW(out.create_file("link/f"), ArchiveError);
  EXPECT_THROW(out.make_dir("link/sub"), ArchiveError);
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  // Refused when the file starts or, for an unnamed one, when it would
  // take the archive's name.
  EXPECT_THROW(
      {
        OutputFile f = out.create_file("a.zip");
        f.write({reinterpret_cast<const uint8_t*>("x"), 1});
        f.commit({});
      },
      ArchiveError);
  EXPECT_EQ(slurp(dir_ / "out/a.zip"), "archive");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), {}), 2);  // a.zip, link
}

// Writes `text` as a file at `rel` and names it; whether it was named.
bool write_named(OutputFolder& out, const fs::path& rel, std::string_view text) {
  OutputFile f = out.create_file(rel);
  f.write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return f.commit({});
}

TEST_F(OutputTest, AFileThatWasThereIsReplacedOnlyAsThePolicySays) {
  struct Case {
    ExistingFile answer;
    bool named;
    std::string left;    // in sub/f.txt afterwards
    std::string beside;  // the name the new copy took beside it, if any
  };
  const Case cases[] = {
      {ExistingFile::Replace, true, "new", ""},
      {ExistingFile::Skip, false, "old", ""},
      {ExistingFile::KeepBoth, true, "old", "f (2).txt"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.answer));
    const fs::path root = dir_ / ("out" + std::to_string(run++));
    fs::create_directories(root / "sub");
    spit(root / "sub/f.txt", "old");
    OutputFolder out(root);
    std::vector<fs::path> asked;
    out.set_existing_policy([&](const fs::path& rel) {
      asked.push_back(rel);
      return c.answer;
    });
    EXPECT_EQ(write_named(out, "sub/f.txt", "new"), c.named);
    EXPECT_EQ(asked, std::vector<fs::path>{"sub/f.txt"});
    EXPECT_EQ(slurp(root / "sub/f.txt"), c.left);
    if (!c.beside.empty()) {
      EXPECT_EQ(slurp(root / "sub" / c.beside), "new");
    }
    // Nothing else is left, no temporary among it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "sub"), {}), c.beside.empty() ? 1 : 2);
    // A free name is taken without a question.
    EXPECT_TRUE(write_named(out, "sub/g.txt", "g"));
    EXPECT_EQ(asked.size(), 1u);
  }
}

TEST_F(OutputTest, ALaterCopyReplacesWhatTheRunWroteUnasked) {
  OutputFolder out(dir_ / "out");
  int asked = 0;
  out.set_existing_policy([&](const fs::path&) {
    ++asked;
    return ExistingFile::Skip;
  });
  EXPECT_TRUE(write_named(out, "f", "first"));
  EXPECT_TRUE(write_named(out, "f", "second"));  // a tar appended to holds both
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(slurp(dir_ / "out/f"), "second");
  // Something else taking the name meanwhile is not the run's.
  fs::remove(dir_ / "out/f");
  spit(dir_ / "out/f", "theirs");
  EXPECT_FALSE(write_named(out, "f", "third"));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(slurp(dir_ / "out/f"), "theirs");
}

TEST_F(OutputTest, KeepBothPassesNamesTakenAndAPolicyThatThrowsDropsTheFile) {
  fs::create_directories(dir_ / "out");
  for (const char* name : {"a.tar.gz", "a.tar (2).gz", "noext", "noext (2)", "noext (3)"})
    spit(dir_ / "out" / name, "x");
  OutputFolder out(dir_ / "out");
  out.set_existing_policy([](const fs::path&) { return ExistingFile::KeepBoth; });
  EXPECT_TRUE(write_named(out, "a.tar.gz", "new"));
  EXPECT_EQ(slurp(dir_ / "out/a.tar (3).gz"), "new");
  EXPECT_TRUE(write_named(out, "noext", "new"));
  EXPECT_EQ(slurp(dir_ / "out/noext (4)"), "new");

  out.set_existing_policy(
      [](const fs::path&) -> ExistingFile { throw ArchiveError(IoError(IoKind::Interrupted, "cancelled")); });
  EXPECT_THROW(write_named(out, "noext", "newer"), ArchiveError);
  EXPECT_EQ(slurp(dir_ / "out/noext"), "x");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), {}), 7);
}

// Names below the folder that are not its temporaries.
std::vector<std::string> named_files(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory() && !e.path().filename().string().starts_with(".mrvn-"))
      names.push_back(e.path().lexically_relative(root).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(OutputTest, HeldFilesAreNamedOnlyOnReleaseAsTheirCheckSays) {
  using Fate = OutputFolder::HeldFate;
  struct Told {
    std::string rel;
    Fate::Kind kind;
    std::string detail;
  };
  for (const bool intact : {true, false}) {
    SCOPED_TRACE(intact ? "check passed" : "check failed");
    const fs::path root = dir_ / (intact ? "intact" : "damaged");
    fs::create_directories(root / "sub");
    spit(root / "sub/theirs", "old");
    spit(root / "sub/f.damaged", "an earlier damaged copy");
    OutputFolder out(root);
    out.set_existing_policy([](const fs::path&) { return ExistingFile::Skip; });
    out.hold_names();
    EXPECT_TRUE(write_named(out, "sub/f", "first"));
    EXPECT_TRUE(write_named(out, "sub/f", "second"));  // a later copy replaces, as in order
    EXPECT_TRUE(write_named(out, "sub/theirs", "new"));
    EXPECT_TRUE(write_named(out, "g", "gee"));
    // Kept back, yet found under its own name by what shares its content.
    EXPECT_TRUE(out.link_written("g", "sub/g-link"));
    EXPECT_EQ(out.open_written("sub/f").size(), 6u);
    EXPECT_EQ(out.held(), 5u);
    EXPECT_EQ(named_files(root), (std::vector<std::string>{"sub/f.damaged", "sub/theirs"}))
        << "nothing passes for good before the check";

    std::vector<Told> told;
    out.release_held(intact, [&](const fs::path& rel, const Fate& fate) {
      told.push_back({rel.string(), fate.kind, fate.detail});
    });
    EXPECT_EQ(out.held(), 0u);
    EXPECT_EQ(slurp(root / "sub/theirs"), "old");
    if (intact) {
      EXPECT_EQ(named_files(root),
                (std::vector<std::string>{"g", "sub/f", "sub/f.damaged", "sub/g-link", "sub/theirs"}));
      EXPECT_EQ(std::distance(fs::directory_iterator(root / "sub"), {}), 4) << "no temporary is left";
      EXPECT_EQ(slurp(root / "sub/f"), "second");
      EXPECT_EQ(slurp(root / "sub/f.damaged"), "an earlier damaged copy");
      ASSERT_EQ(told.size(), 1u);  // the policy kept the user's file
      EXPECT_EQ(told[0].rel, "sub/theirs");
      EXPECT_EQ(told[0].kind, Fate::Skipped);
      struct stat a, b;
      ASSERT_EQ(::stat((root / "g").c_str(), &a), 0);
      ASSERT_EQ(::stat((root / "sub/g-link").c_str(), &b), 0);
      EXPECT_EQ(a.st_ino, b.st_ino);
    } else {
      EXPECT_EQ(named_files(root),
                (std::vector<std::string>{"g.damaged", "sub/f (2).damaged", "sub/f (3).damaged", "sub/f.damaged",
                                          "sub/g-link.damaged", "sub/theirs", "sub/theirs.damaged"}));
      // Both copies of a name the archive stores twice are kept, in order.
      EXPECT_EQ(slurp(root / "sub/f (2).damaged"), "first");
      EXPECT_EQ(slurp(root / "sub/f (3).damaged"), "second");
      EXPECT_EQ(slurp(root / "sub/f.damaged"), "an earlier damaged copy");
      EXPECT_EQ(told.size(), 5u);
      for (const auto& t : told) EXPECT_EQ(t.kind, Fate::Damaged) << t.rel;
    }
  }

  // A run that never releases leaves nothing of what it held.
  const fs::path root = dir_ / "unreleased";
  {
    OutputFolder out(root);
    out.hold_names();
    EXPECT_TRUE(write_named(out, "a/f", "x"));
  }
  EXPECT_TRUE(fs::is_empty(root / "a"));
}

}  // namespace
}  // namespace morvane::base
