// The one folder walk: names, order, link policy, exclusions, duplicate
// names, and the ignore rules on small trees with and without a repository.
#include "formats/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include "base/error.h"
#include "formats/ignore.h"
#include "formats/test_support.h"

namespace morvane::formats {
namespace {

using namespace testing;

std::vector<std::string> names_of(const std::vector<WalkItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name + (i.directory ? "/" : ""));
  return out;
}

std::string failure_of(const std::vector<fs::path>& inputs, const WalkOptions& o = {}) {
  try {
    collect_input_files(inputs, o);
  } catch (const base::ArchiveError& e) {
    return e.what();
  }
  return "";
}

TEST(Walk, NamesKeepTheInputFolderInByteOrderWithoutLinks) {
  ScratchDir dir;
  // Created out of order, so the file system's listing order is not the answer.
  for (const char* f : {"p/z.txt", "p/B.txt", "p/a/2", "p/a/1", "p/empty/.keep"}) write_text(dir / f, f);
  fs::remove(dir / "p/empty/.keep");
  fs::create_symlink("z.txt", dir / "p/link_to_file");
  fs::create_directory_symlink("..", dir / "p/a/loop");
  fs::create_directory_symlink("/etc", dir / "p/outside");
  ASSERT_EQ(::mkfifo((dir / "p/fifo").c_str(), 0600), 0);
  write_text(dir / "top.txt", "t");
  fs::create_directory_symlink(dir / "p", dir / "plink");  // a link given as an input is followed

  auto items = collect_input_files({dir / "p/", dir / "top.txt"});
  EXPECT_EQ(names_of(items),
            (std::vector<std::string>{"p/", "p/B.txt", "p/a/", "p/a/1", "p/a/2", "p/empty/", "p/z.txt", "top.txt"}));
  EXPECT_EQ(items.back().input, 1u);
  EXPECT_EQ(items.front().input, 0u);
  EXPECT_EQ(total_file_bytes(items), 7u + 5 + 5 + 7 + 1);

  auto via_link = collect_input_files({dir / "plink"});
  EXPECT_EQ(via_link.size(), items.size() - 1);
  EXPECT_EQ(via_link.front().name, "plink");
}

TEST(Walk, ManyFoldersComeInTheOrderOneThreadWouldWalkThem) {
  // More folders and entries than are read ahead of the walk at once, some
  // deep and some wide, with links and files of different sizes among them:
  // the walk gives what a plain recursive listing in byte order gives.
  ScratchDir dir;
  const fs::path root = dir / "t";
  for (int a = 0; a < 70; ++a) {
    for (int b = 0; b < 70; ++b) {
      const fs::path d = root / ("d" + std::to_string(a)) / ("e" + std::to_string(b));
      write_text(d / "f", std::string(size_t(a + b), 'x'));
      if (b % 7 == 0) fs::create_symlink("f", d / "link");
    }
    write_text(root / ("d" + std::to_string(a)) / "deep/1/2/3/4/g", "g");
  }
  std::vector<std::string> expected;
  uint64_t bytes = 0;
  const std::function<void(const fs::path&, const std::string&)> list = [&](const fs::path& at,
                                                                            const std::string& name) {
    expected.push_back(name + "/");
    std::vector<std::string> children;
    for (const auto& e : fs::directory_iterator(at)) children.push_back(e.path().filename().string());
    std::sort(children.begin(), children.end());
    for (const auto& c : children) {
      const auto st = fs::symlink_status(at / c);
      if (fs::is_directory(st)) {
        list(at / c, name + "/" + c);
      } else if (fs::is_regular_file(st)) {
        expected.push_back(name + "/" + c);
        bytes += fs::file_size(at / c);
      }
    }
  };
  list(root, "t");
  size_t links = 0;
  WalkOptions o;
  o.link_left_out = [&](const fs::path&) { ++links; };
  const auto items = collect_input_files({root}, o);
  EXPECT_EQ(names_of(items), expected);
  EXPECT_EQ(total_file_bytes(items), bytes);
  EXPECT_EQ(links, 70u * 10);
  for (const auto& i : items) EXPECT_EQ(i.source, (dir / i.name).native()) << i.name;
}

// A folder named without a name of its own gives its contents, each under
// its own name, and no entry for itself; a named one keeps its name.
TEST(Walk, AFolderWithoutANameGivesItsContents) {
  ScratchDir dir;
  write_text(dir / "p/q/x.txt", "x");
  write_text(dir / "p/y.txt", "y");
  struct Case {
    fs::path input;
    std::vector<std::string> names;
  } cases[] = {
      {dir / "p/.", {"q/", "q/x.txt", "y.txt"}},
      {dir / "p/q/..", {"q/", "q/x.txt", "y.txt"}},
      {dir / "p/q/../.", {"q/", "q/x.txt", "y.txt"}},
      {dir / "p", {"p/", "p/q/", "p/q/x.txt", "p/y.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto items = collect_input_files({c.input});
    EXPECT_EQ(names_of(items), c.names);
    const bool bare = c.names.front() != "p/";
    for (const auto& i : items)
      if (bare) EXPECT_EQ(fs::path(i.source), c.input / i.name) << i.name;
  }
  // Two inputs whose contents meet under one name are refused as ever.
  write_text(dir / "r/y.txt", "other");
  EXPECT_NE(failure_of({dir / "p/.", dir / "r/."}, {}).find("same name \"y.txt\""), std::string::npos);
}

TEST(Walk, RefusesWhatCannotBeArchivedFaithfully) {
  ScratchDir dir;
  write_text(dir / "a/x.txt", "1");
  write_text(dir / "b/x.txt", "2");
  write_text(dir / "c/x.txt", "3");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const auto out_id = *file_id(dir / "c/x.txt");
  WalkOptions excluding;
  excluding.exclude.push_back(out_id);
  std::atomic<bool> cancel{true};
  WalkOptions cancelled;
  cancelled.cancel = &cancel;
  struct Case {
    std::vector<fs::path> inputs;
    WalkOptions options;
    const char* words;
  } cases[] = {
      {{dir / "a/x.txt", dir / "b/x.txt"}, {}, "same name \"x.txt\""},  // two files, one name
      {{dir / "a", dir / "a/"}, {}, "same name \"a\""},                 // a folder twice
      {{dir / "missing"}, {}, "missing: No such file"},
      {{dir / "fifo"}, {}, "unknown file type"},
      {{dir / "c/x.txt"}, excluding, "cannot be one of its inputs"},
      {{dir / "a"}, cancelled, "Compression cancelled by user"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(failure_of(c.inputs, c.options).find(c.words), std::string::npos) << c.words;
  }
  // Excluded files inside a folder are passed over, not refused.
  auto items = collect_input_files({dir / "c"}, excluding);
  EXPECT_EQ(names_of(items), std::vector<std::string>{"c/"});
}

// Every later item of a key is paired with the first of that key, in item
// order; items without a key take no part.
TEST(Walk, RepeatedKeysPairEachRepeatWithTheFirst) {
  const std::vector<std::optional<std::string>> keys = {"a", "b", "a", std::nullopt, "c", "b", "a", std::nullopt, ""};
  const auto repeats = repeated_keys(keys.size(), [&](size_t i) { return keys[i]; });
  EXPECT_EQ(repeats, (std::vector<std::pair<size_t, size_t>>{{2, 0}, {5, 1}, {6, 0}}));
  EXPECT_TRUE(repeated_keys(0, [](size_t) { return std::optional<std::string>(); }).empty());

  // Many keys, so hashes are sorted apart from item order.
  std::vector<std::string> many;
  for (size_t i = 0; i < 20000; ++i) many.push_back(std::to_string(i % 15000));
  const auto found = repeated_keys(many.size(), [&](size_t i) { return std::optional(many[i]); });
  ASSERT_EQ(found.size(), 5000u);
  for (size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k], (std::pair<size_t, size_t>{15000 + k, k}));
}

TEST(Walk, UnreadableFolderFailsInsteadOfLosingFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  ScratchDir dir;
  write_text(dir / "d/locked/f", "x");
  fs::permissions(dir / "d/locked", fs::perms::none);
  EXPECT_NE(failure_of({dir / "d"}).find("Failed to list"), std::string::npos);
  fs::permissions(dir / "d/locked", fs::perms::owner_all);
}

TEST(IgnorePatterns, GitSyntax) {
  const auto p = IgnorePatterns::parse(
      "# comment\n"
      "*.log\n"
      "!keep.log\n"
      "build/\n"
      "/top.txt\n"
      "docs/*.tmp\n"
      "**/cache\n"
      "a/**/z\n"
      "\\#hash\n"
      "trailing   \n"
      "\n");
  struct Case {
    const char* path;
    bool dir;
    int decision;
  } cases[] = {
      {"x.log", false, 1},      {"deep/er/x.log", false, 1}, {"keep.log", false, -1},    {"build", true, 1},
      {"build", false, 0},      {"sub/build", true, 1},      {"top.txt", false, 1},      {"sub/top.txt", false, 0},
      {"docs/a.tmp", false, 1}, {"x/docs/a.tmp", false, 0},  {"docs/s/a.tmp", false, 0}, {"cache", true, 1},
      {"q/r/cache", false, 1},  {"a/z", false, 1},           {"a/b/c/z", false, 1},      {"b/a/z", false, 0},
      {"#hash", false, 1},      {"trailing", false, 1},      {"Top.txt", false, 0},  // case-sensitive
      {"readme.md", false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(p.match(c.path, c.dir), c.decision) << c.path;
}

TEST(IgnorePatterns, HostilePatternsStayCheap) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "**/**/**/**/**/**/**/**/**/**/x\n[\n\\\n!\n/\n";
  const auto p = IgnorePatterns::parse(text);
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "d/";
  EXPECT_EQ(p.match(deep + "y", false), 0);
  EXPECT_EQ(p.match(deep + "x", false), 1);
}

class IgnoreRules : public ::testing::Test {
 protected:
  std::set<std::string> collected(const fs::path& input) {
    WalkOptions o;
    o.ignore_rules = true;
    std::set<std::string> out;
    for (const auto& i : collect_input_files({input}, o))
      if (!i.directory) out.insert(i.name);
    return out;
  }
  void git_init(const fs::path& where) { ASSERT_EQ(run_in(where, "git init -q ."), 0); }
  ScratchDir dir;
};

TEST_F(IgnoreRules, TableOfSmallTrees) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path -> content
    bool repository;                                         // git init at the top
    std::string input;                                       // below the top
    std::set<std::string> expected;
  } cases[] = {
      {"gitignore_in_repository",
       {{"p/.gitignore", "build/\n*.o\n"}, {"p/build/out", "x"}, {"p/a.o", "x"}, {"p/src/a.c", "x"}},
       true,
       "p",
       {"p/src/a.c"}},
      {"gitignore_outside_any_repository",
       {{"p/.gitignore", "build/\n"}, {"p/build/out", "x"}, {"p/src/a.c", "x"}},
       false,
       "p",
       {"p/build/out", "p/src/a.c"}},
      {"ignore_file_without_repository",
       {{"p/.ignore", "*.tmp\n"}, {"p/a.tmp", "x"}, {"p/sub/b.tmp", "x"}, {"p/a.txt", "x"}},
       false,
       "p",
       {"p/a.txt"}},
      {"ignore_file_overrides_gitignore",
       {{"p/.gitignore", "*.log\n"}, {"p/.ignore", "!keep.log\n"}, {"p/keep.log", "x"}, {"p/drop.log", "x"}},
       true,
       "p",
       {"p/keep.log"}},
      {"parent_gitignore_in_one_repository",
       {{".gitignore", "secret.txt\n"}, {"p/secret.txt", "x"}, {"p/open.txt", "x"}},
       true,
       "p",
       {"p/open.txt"}},
      {"parent_ignore_file", {{".ignore", "*.bak\n"}, {"p/a.bak", "x"}, {"p/a.txt", "x"}}, false, "p", {"p/a.txt"}},
      {"info_exclude",
       {{".git/info/exclude", "local.cfg\n"}, {"p/local.cfg", "x"}, {"p/a.txt", "x"}},
       true,
       "p",
       {"p/a.txt"}},
      {"hidden_entries",
       {{"p/.env", "x"}, {"p/.vscode/settings.json", "x"}, {"p/visible", "x"}},
       false,
       "p",
       {"p/visible"}},
      {"everything_ignored", {{"p/.ignore", "*\n"}, {"p/a", "x"}, {"p/s/b", "x"}}, false, "p", {}},
      {"a_file_input_is_always_taken", {{"p/.gitignore", "*.log\n"}, {"p/x.log", "x"}}, true, "p/x.log", {"x.log"}},
      // The user chose the folder: that Git leaves out the folder around it
      // does not empty it, while the rules still apply inside it.
      {"a_folder_input_inside_an_ignored_folder",
       {{".gitignore", "build/\n*.o\n"}, {"build/sub/a.c", "x"}, {"build/sub/a.o", "x"}},
       true,
       "build/sub",
       {"sub/a.c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path top = dir / c.name;
    fs::create_directories(top);
    if (c.repository) git_init(top);
    for (const auto& [path, content] : c.files) write_text(top / path, content);
    EXPECT_EQ(collected(top / c.input), c.expected);
  }
}

// Every link left out below a folder is told, except those the ignore
// rules leave out anyway (an ignored name, a hidden folder not entered).
TEST_F(IgnoreRules, LinksLeftOutAreTold) {
  write_text(dir / "p/a.txt", "x");
  write_text(dir / "p/.ignore", "skipped\n");
  fs::create_symlink("a.txt", dir / "p/told");
  fs::create_symlink("a.txt", dir / "p/skipped");
  fs::create_directories(dir / "p/.hidden");
  fs::create_symlink("../a.txt", dir / "p/.hidden/unseen");
  fs::create_directories(dir / "p/sub");
  fs::create_directory_symlink("..", dir / "p/sub/up");
  for (bool rules : {false, true}) {
    SCOPED_TRACE(rules);
    WalkOptions o;
    o.ignore_rules = rules;
    std::set<std::string> told;
    o.link_left_out = [&](const fs::path& link) { told.insert(link.lexically_relative(dir.path()).string()); };
    collect_input_files({dir / "p"}, o);
    std::set<std::string> expected{"p/told", "p/sub/up"};
    if (!rules) expected.insert({"p/skipped", "p/.hidden/unseen"});
    EXPECT_EQ(told, expected);
  }
}

TEST_F(IgnoreRules, LinksAreNeverFollowed) {
  write_text(dir / "real/f.txt", "x");
  write_text(dir / "p/a.txt", "x");
  fs::create_directory_symlink(dir / "real", dir / "p/dirlink");
  fs::create_symlink(dir / "real/f.txt", dir / "p/filelink");
  EXPECT_EQ(collected(dir / "p"), std::set<std::string>{"p/a.txt"});
}

}  // namespace
}  // namespace morvane::formats
