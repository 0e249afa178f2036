// Which entries of a folder being archived are left out when the user asks
// to honour ignore rules: hidden entries (a name that begins with "."),
// patterns of ".ignore" files in the folder, below it and in its parents,
// and inside a Git repository what Git itself leaves out of "git status":
// ".gitignore" files, the repository's "info/exclude" and the user's global
// excludes file.
//
// Git's rules are matched here, not through libgit2, whose matcher gets
// some of them wrong (a deeper "!name" does not win over a parent's
// "*.log"). The semantics follow Git to the letter:
//   - a pattern without an inner "/" matches the name at any depth; with
//     one (or a leading "/") it is anchored to the folder of its file;
//   - "*", "?" and "[...]" never match "/"; "**" between slashes matches any
//     number of folders; a trailing "/" matches folders only;
//   - within a file the last matching pattern decides, a deeper file wins
//     over a shallower one, then "info/exclude", then the global file;
//   - a folder Git leaves out is not entered: nothing below it can be taken
//     back, except files Git tracks (in its index), which Git always keeps.
// A folder holding its own ".git" is another repository, with its own rules.
// ".ignore" files are no part of Git; they use the same syntax and take
// precedence over Git's rules. Patterns match case-sensitively.
//
// libgit2 still serves for what it does right and what would be much code
// to repeat: finding the repository, reading its configuration (the global
// excludes file) and its index. It is loaded only when a walk first needs
// it, so the programs start without it and its network libraries.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::formats {

// Git's wildcard match of `text` by `pattern`; with `pathname`, wildcards
// other than "**" stop at "/". Malformed patterns (an open "[") match
// nothing.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

class WildPattern;

// One ignore file's patterns, relative to the folder that holds it.
class IgnorePatterns {
 public:
  // Parses the text of an ignore file as Git does: a leading UTF-8 BOM
  // skipped, "#" comments, trailing spaces dropped unless escaped, "\r\n"
  // line ends.
  static IgnorePatterns parse(std::string_view text);
  // The decision of the last pattern matching `relative` ("a/b/c.txt",
  // relative to the file's folder): 1 ignored, -1 explicitly kept ("!"),
  // 0 no pattern matches.
  int match(std::string_view relative, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::shared_ptr<const WildPattern> matcher;  // without "!", trailing "/" and leading "/"
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole relative path, else against the last name
  };
  std::vector<Pattern> patterns_;
};

// The rules in force while one folder input is walked.
class IgnoreFilter {
 public:
  // `root`: the folder input. Reads the ignore files of its parents and
  // finds the Git repository it lies in, if any. The root itself is always
  // walked, even where Git would leave it out: the user chose it.
  explicit IgnoreFilter(const std::filesystem::path& root);
  ~IgnoreFilter();
  IgnoreFilter(const IgnoreFilter&) = delete;
  IgnoreFilter& operator=(const IgnoreFilter&) = delete;

  // The walk enters and leaves folders depth first, the root first; each
  // folder's ignore files apply to what lies below it.
  void enter(const std::filesystem::path& folder);
  void leave();

  // Whether `path` (below the root, named `name`) is left out. A link is
  // judged as a file, as Git judges it.
  bool ignored(const std::filesystem::path& path, std::string_view name, bool is_dir) const;

 private:
  struct Repository;
  struct Level {
    std::string folder;  // canonical
    IgnorePatterns ignore;
    IgnorePatterns gitignore;
    size_t repository = 0;  // 1 + index in repos_ of the repository its ".gitignore" belongs to
    bool opened_repository = false;
    bool excluded = false;  // Git leaves the folder out; only tracked files below it are taken
  };
  std::string canonical(const std::filesystem::path& path) const;
  int git_decision(const std::string& canon, bool is_dir) const;
  bool git_ignored(const std::string& canon, bool is_dir, bool parent_excluded) const;

  std::filesystem::path root_;
  std::string root_canon_;
  size_t walk_depth_ = 0;
  std::vector<Level> levels_;                       // the root's parents first, then the walk's folders
  std::vector<std::unique_ptr<Repository>> repos_;  // the innermost last
};

}  // namespace morvane::formats
