// Which entries of a folder being archived are left out when the user asks
// to honour ignore rules: hidden entries (a name that begins with "."),
// patterns of ".ignore" files in the folder, below it and in its parents,
// and inside a Git repository also ".gitignore" files, the repository's
// "info/exclude" and the user's global excludes file.
//
// Git's own rules (repository discovery, the excludes files, the rule order
// between them) come from libgit2. ".ignore" files are no part of Git, so
// their patterns are matched here, in Git's syntax: "#" comments, "!"
// negation, a trailing "/" for folders only, a pattern with an inner "/"
// anchored to the file's folder, "**" for any number of folders. A ".ignore"
// rule takes precedence over Git's rules, and a deeper file over a shallower
// one. Patterns match case-sensitively.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::formats {

// One ignore file's patterns, relative to the folder that holds it.
class IgnorePatterns {
 public:
  // Parses the text of an ignore file. Lines that are no valid pattern are
  // dropped, as Git does.
  static IgnorePatterns parse(std::string_view text);
  // The decision of the last pattern matching `relative` ("a/b/c.txt",
  // relative to the file's folder): 1 ignored, -1 explicitly kept ("!"),
  // 0 no pattern matches.
  int match(std::string_view relative, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::vector<std::string> segments;  // split at "/"; "**" stands for any number of folders
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole relative path, else against the last name
  };
  std::vector<Pattern> patterns_;
};

// The rules in force while one folder input is walked.
class IgnoreFilter {
 public:
  // `root`: the folder input. Reads the ".ignore" files of its parents and
  // opens the Git repository it lies in, if any.
  explicit IgnoreFilter(const std::filesystem::path& root);
  ~IgnoreFilter();
  IgnoreFilter(const IgnoreFilter&) = delete;
  IgnoreFilter& operator=(const IgnoreFilter&) = delete;

  // The walk enters and leaves folders depth first; each folder's ".ignore"
  // applies to what lies below it.
  void enter(const std::filesystem::path& folder);
  void leave();

  // Whether `path` (below the root, named `name`) is left out.
  bool ignored(const std::filesystem::path& path, std::string_view name, bool is_dir) const;

 private:
  struct Level {
    std::string folder;  // canonical
    IgnorePatterns patterns;
  };
  std::filesystem::path root_;
  std::string root_canon_;
  std::vector<Level> levels_;  // the root's parents first, then the walk's folders
  struct Repository;
  std::unique_ptr<Repository> repo_;
};

}  // namespace morvane::formats
