// Git's own answers are the oracle here: its pattern matcher through
// "git check-ignore" on random rule sets, and what a collection keeps
// through "git ls-files" on small repositories made at run time.
#include "formats/ignore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "formats/test_support.h"
#include "formats/walk.h"

namespace morvane::formats {
namespace {

using namespace testing;

// Splits the output of Git's "-z" options, where a NUL ends every field. Empty fields are kept and
// an unterminated tail is dropped: "a\0\0b\0c" gives "a", "" and "b". The empty ones matter, since
// "git check-ignore" prints an empty pattern for a path no rule matches.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  for (size_t start = 0; start < s.size();) {
    const size_t end = s.find('\0', start);
    if (end == std::string::npos) break;
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Git as it runs for a user whose configuration is only what a test wrote:
// a private home (also read by libgit2, once per process) and no system file.
class GitOracle : public ::testing::Test {
 protected:
  // The variables are set for the whole test process, so the Git commands it starts inherit them.
  // They have to be in place before a test runs Git or walks a folder with ignore rules.
  void SetUp() override {
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / "xdg").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // No path of the random test ends in ".glob", so there this rule decides nothing and the
    // answers come from ".gitignore" alone.
    write_text(home() / "global-excludes", "*.glob\n");
    write_text(home() / ".gitconfig", "[core]\n\texcludesFile = " + (home() / "global-excludes").string() + "\n");
  }
  fs::path home() const { return dir / "home"; }
  ScratchDir dir;
};

// Random rule sets over a small alphabet of wildcards, escapes, slashes,
// spaces and line ends, against random paths: our decision for each path
// (its folders first, as Git leaves a folder's contents out with it) must be
// the decision of the pattern Git reports.
TEST_F(GitOracle, PatternsDecideAsGitCheckIgnore) {
  const fs::path repo = dir / "repo";
  fs::create_directories(repo);
  ASSERT_EQ(run_in(repo, "git init -q ."), 0);
  // Joined at random, these also give broken patterns, such as an open "[" or a trailing "\",
  // which must match nothing on both sides. A "\r" is dropped at the end of a line but is an
  // ordinary character inside one.
  static const char* tokens[] = {
      "a",   "b",  "ab",    "*", "**", "?",   "/", "[ab]", "[!a]", "[a-c]", "[]a]", "[[:alpha:]]", "[[:digit:]x]",
      "\\*", "\\", "x.log", "[", " ",  "\\ ", "#", "!",    "-",    "1",     "\r"};
  // Some names hold wildcard characters or a trailing space, so that escaped tokens such as "\*"
  // have something to match literally.
  static const char* segments[] = {"a", "b", "ab", "ba", "x.log", "a.log", "1", "*", "?", "[a]", "c", "a b", "b ", "-"};
  // The fixed seed makes each run draw the same rules and paths. A call to pick added or removed
  // shifts every later draw, and with it the counts checked at the end.
  std::mt19937 rng(20240611);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  size_t compared = 0, ignored = 0, kept = 0;
  // With at most 60 distinct paths a round, 120 rounds make at most 7200 comparisons. The end of
  // the test wants more than 5000, so lowering either number may need that bound lowered too.
  for (int round = 0; round < 120; ++round) {
    std::string rules;
    // The number of patterns, 1 to 6, is drawn once in the loop's first clause; drawn in its
    // condition, it would change at each step.
    for (size_t i = 0, n = 1 + pick(6); i < n; ++i) {
      std::string p;
      if (pick(5) == 0) p += "!";
      if (pick(7) == 0) p += "/";
      for (size_t t = 0, k = 1 + pick(5); t < k; ++t) p += tokens[pick(std::size(tokens))];
      if (pick(5) == 0) p += "/";
      rules += p + "\n";
    }
    write_text(repo / ".gitignore", rules);
    // A set, so that a path drawn twice is asked and counted once.
    std::set<std::string> paths;
    for (int i = 0; i < 60; ++i) {
      std::string path = segments[pick(std::size(segments))];
      for (size_t d = pick(4); d > 0; --d) path += std::string("/") + segments[pick(std::size(segments))];
      paths.insert(path);
    }
    std::string input;
    // Adding the character '\0' ends each path as "-z" expects on standard input; the string
    // literal "\0" would add nothing.
    for (const auto& p : paths) input += p + '\0';
    write_text(dir / "paths", input);
    // "-v -n" reports every path, matched or not, and "-z" gives four fields for each: source,
    // line number, pattern and path. "--no-index" leaves the index out, so only the patterns
    // decide.
    const auto fields =
        split_nul(capture("cd " + quote(repo.string()) + " && git check-ignore --no-index -v -n -z --stdin < " +
                          quote((dir / "paths").string())));
    // This has to stop the test, not just record a failure: the loop below reads fields in fours
    // and would run past the end of a short answer.
    ASSERT_EQ(fields.size(), paths.size() * 4) << rules;
    const auto patterns = IgnorePatterns::parse(rules);
    for (size_t i = 0; i < fields.size(); i += 4) {
      const std::string& pattern = fields[i + 2];
      const std::string& path = fields[i + 3];
      // Git reports the pattern as written, so a leading "!" means kept, while an escaped "\!"
      // starts with the backslash and counts as ignored.
      const int git = pattern.empty() ? 0 : pattern[0] == '!' ? -1 : 1;
      int ours = 0;
      // For "a/b/c" this asks about "a", then "a/b", as folders, and stops at the first one
      // ignored. A folder that is explicitly kept settles nothing for its contents, so -1 is
      // passed over.
      for (size_t slash = path.find('/'); slash != std::string::npos && ours == 0; slash = path.find('/', slash + 1))
        if (patterns.match(path.substr(0, slash), true) > 0) ours = 1;
      // The random paths are never created in the repository, so Git has no folder to see at the
      // full path and a pattern with a trailing "/" must not match it.
      if (ours == 0) ours = patterns.match(path, false);
      EXPECT_EQ(ours, git) << "rules:\n" << rules << "path: " << path;
      ++compared;
      ignored += git == 1;
      kept += git == -1;
    }
  }
  // The rounds are worth something only if both kinds of answer came up.
  EXPECT_GT(compared, 5000u);
  EXPECT_GT(ignored, 300u);
  EXPECT_GT(kept, 50u);
}

// What Git keeps below `folder`: the untracked files it does not ignore and
// the tracked ones, descending into the untracked repositories it shows as
// folders. Hidden names are left out, as the collection always leaves them.
std::set<std::string> git_keeps(const fs::path& folder, const std::string& prefix = "") {
  // Run from inside the folder, "git ls-files" lists only what lies below it, with paths relative
  // to it, which suits a folder in the middle of a repository.
  const std::string cd = "cd " + quote(folder.string()) + " && ";
  std::set<std::string> out;
  // Only the first command applies ignore rules. The second lists the index, which is how a
  // tracked file stays in the set even where a pattern matches it.
  for (const char* list : {"git ls-files -z -o --exclude-standard", "git ls-files -z"}) {
    for (const auto& path : split_nul(capture(cd + list))) {
      if (path.ends_with("/")) {
        // The path keeps its trailing "/", so the names found inside join on directly: "sub/" and
        // "d.md" give "sub/d.md".
        if (fs::exists(folder / path / ".git")) out.merge(git_keeps(folder / path, prefix + path));
        continue;
      }
      const std::string full = prefix + path;
      // The first test catches a hidden name at the top, the second one at any depth below. This
      // also removes the ".gitignore" files themselves.
      if (full[0] == '.' || full.find("/.") != std::string::npos) continue;
      out.insert(full);
    }
  }
  return out;
}

// The table holds inputs only. What should be kept is never written down but asked of Git, so a
// new case needs just its files and commands.
TEST_F(GitOracle, CollectionKeepsWhatGitKeeps) {
  struct Case {
    // Also the name of the case's folder, so it must be unique and usable as a file name.
    const char* name;
    std::map<std::string, std::string> files;  // path below the repository -> content
    std::string input = "";                    // the folder given, below the repository
    std::string commands = "";                 // run in the repository after the files are written
  } cases[] = {
      {"nested_negation",
       {{".gitignore", "*.log\n"},
        {"sub/.gitignore", "!keep2.log\n"},
        {"a.log", ""},
        {"keep2.log", ""},
        {"sub/keep2.log", ""},
        {"sub/x.log", ""},
        {"b.txt", ""}}},
      {"folder_rules_and_anchors",
       {{".gitignore", "build/\nlogs\ndoc/*.tmp\n/root-only.txt\n"},
        {"build/out", ""},
        {"src/build/x", ""},
        {"lib/build", ""},
        {"logs/x", ""},
        {"a/logs", ""},
        {"doc/a.tmp", ""},
        {"doc/sub/b.tmp", ""},
        {"root-only.txt", ""},
        {"a/root-only.txt", ""},
        {"keep.txt", ""}}},
      {"double_star",
       {{".gitignore", "**/gen/**\nfoo/**/bar.txt\n**/cache\nab**/**\n"},
        {"gen/a", ""},
        {"x/gen/b", ""},
        {"gen.txt", ""},
        {"foo/bar.txt", ""},
        {"foo/a/b/bar.txt", ""},
        {"x/foo/bar.txt", ""},
        {"y/cache/z", ""},
        {"cache2/z", ""},
        {"abc/d", ""},
        {"ok.txt", ""}}},
      {"no_taking_back_below_an_ignored_folder",
       {{".gitignore", "dir/\n!dir/keep.txt\ndir2/*\n!dir2/keep.txt\n"},
        {"dir/keep.txt", ""},
        {"dir/x", ""},
        {"dir2/keep.txt", ""},
        {"dir2/x", ""}}},
      {"info_exclude_below_gitignore",
       {{".git/info/exclude", "*.cfg\n"},
        {".gitignore", "!keep.cfg\n"},
        {"a.cfg", ""},
        {"keep.cfg", ""},
        {"sub/b.cfg", ""},
        {"c.txt", ""}}},
      {"global_excludes_below_info_exclude",
       {{".git/info/exclude", "!keep.glob\n"}, {"x.glob", ""}, {"keep.glob", ""}, {"sub/y.glob", ""}, {"y.txt", ""}}},
      {"folder_inside_a_repository",
       {{".gitignore", "*.o\nsub/private/\n"},
        {"sub/.gitignore", "!deeper/x.o\n"},
        {"sub/a.c", ""},
        {"sub/a.o", ""},
        {"sub/private/k", ""},
        {"sub/deeper/x.o", ""},
        {"sub/deeper/y.o", ""},
        {"sub/deeper/y.c", ""},
        {"top.c", ""}},
       "sub"},
      {"tracked_files_are_kept",
       {{".gitignore", "*.log\nvendor/\n"},
        {"app.log", ""},
        {"other.log", ""},
        {"vendor/lib.c", ""},
        {"vendor/other.c", ""},
        {"vendor/deep/t.c", ""},
        {"vendor/deep/u.c", ""}},
       "",
       "git add -f app.log vendor/lib.c vendor/deep/t.c"},
      {"escapes_spaces_and_sets",
       {{".gitignore", "\\#hash\n\\!bang\ntrail\\ \nspaces   \n[ab]x\n?q\n[[:digit:]]*.dat\n[!a-c]?.bin\n"},
        {"#hash", ""},
        {"!bang", ""},
        {"trail ", ""},
        {"spaces", ""},
        {"ax", ""},
        {"cx", ""},
        {"zq", ""},
        {"zzq", ""},
        {"1x.dat", ""},
        {"x1.dat", ""},
        {"a1.bin", ""},
        {"d1.bin", ""},
        {"dd.bin", ""}}},
      {"crlf_and_bom", {{".gitignore", "\xEF\xBB\xBF*.a\r\nb.txt\r\n"}, {"x.a", ""}, {"b.txt", ""}, {"c.txt", ""}}},
      {"nested_repository_has_its_own_rules",
       {{".gitignore", "*.txt\n"},
        {"a.txt", ""},
        {"b.md", ""},
        {"sub/.gitignore", "*.md\n"},
        {"sub/c.txt", ""},
        {"sub/d.md", ""}},
       "",
       "git init -q sub"},
      {"gitignore_that_is_a_link_is_not_read",
       {{"rules", "*.x\n"}, {"a.x", ""}, {"sub/b.x", ""}},
       "",
       "ln -s ../rules sub/.gitignore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path top = dir / c.name;
    fs::create_directories(top);
    // This must come before the files are written, as some cases put their own rules in
    // ".git/info/exclude".
    ASSERT_EQ(run_in(top, "git init -q ."), 0);
    for (const auto& [path, content] : c.files) write_text(top / path, content);
    if (!c.commands.empty()) {
      ASSERT_EQ(run_in(top, c.commands), 0);
    }
    // Joining an empty path would leave a trailing separator on the result, and filename() would
    // then be empty and the prefix below wrong.
    const fs::path input = c.input.empty() ? top : top / c.input;

    WalkOptions o;
    o.ignore_rules = true;
    std::set<std::string> ours;
    // Collected names start with the input folder's own name, while Git's are relative to it, so
    // the prefix is cut off. Folders are skipped because git_keeps lists files only.
    const std::string prefix = input.filename().string() + "/";
    for (const auto& item : collect_input_files({input}, o))
      if (!item.directory) ours.insert(item.name.substr(prefix.size()));
    const std::set<std::string> git = git_keeps(input);
    // Two empty sets would compare equal, so a Git command that printed nothing could otherwise
    // pass unnoticed.
    EXPECT_FALSE(git.empty());
    EXPECT_EQ(ours, git);
  }
}

// These cases call the matcher directly, without the separate literal head that
// IgnorePatterns::parse asks for. In "[[:]x]" the "[:" has no ":]" to close it, so the set is just
// "[" and ":", and "x]" follows as plain text; hence ":x]" matches.
TEST(WildMatch, GitSemanticsOnTheEdges) {
  struct Case {
    const char* pattern;
    const char* text;
    // With this set, "*" refuses "a/b" because a single star stops at "/"; without it the same
    // pattern takes the whole text.
    bool pathname;
    bool match;
  } cases[] = {
      {"a/**/b", "a/b", true, true},     {"a/**/b", "a/x/y/b", true, true}, {"a**b", "a/b", true, false},
      {"a**b", "axb", true, true},       {"**", "a/b", true, true},         {"*", "a/b", true, false},
      {"*", "a/b", false, true},         {"a/**", "a", true, false},        {"[]a]", "]", true, true},
      {"[!a]", "/", true, false},        {"[a-]", "-", true, true},         {"[[:alpha:]]", "q", true, true},
      {"[[:bogus:]]", "q", true, false}, {"[ab", "a", true, false},         {"a\\", "a", true, false},
      {"\\*", "*", true, true},          {"\\*", "x", true, false},         {"[[:]", "[", true, true},
      {"[[:]x]", ":x]", true, true},     {"**/x", "x", true, true},         {"x/**/", "x/", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildmatch(c.pattern, c.text, c.pathname), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace morvane::formats
