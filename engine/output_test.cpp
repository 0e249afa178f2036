#include "engine/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/error.h"
#include "engine/vault_test_support.h"

namespace morvane::vault {
namespace {

using testing::ScratchDir;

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
}

class OutputTest : public ScratchDir {};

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

}  // namespace
}  // namespace morvane::vault
