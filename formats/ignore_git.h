// What the ignore rules need from a Git repository: where its working tree
// is, its local and global excludes files and the paths it tracks. Read
// through libgit2, which is loaded on first use (dlopen), so a program that
// never walks with ignore rules never loads it or the TLS, SSH and HTTP
// libraries it brings.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvane::formats {

struct GitRepositoryInfo {
  std::string workdir;               // canonical, without a trailing "/"
  std::string info_exclude;          // path of "info/exclude" (in the common folder of a linked worktree)
  std::string global_excludes;       // core.excludesFile, else Git's default under the XDG folder
  std::vector<std::string> tracked;  // index paths relative to `workdir`, sorted bytewise
};

// The repository whose working tree holds `folder` (canonical), found as Git
// finds it (".git" folder or file in it or a parent, not across file
// systems), if any. Throws base::ArchiveError (kind Io) when libgit2 cannot
// be loaded or its index cannot be read: a walk that silently ignored the
// repository would take files Git leaves out.
std::optional<GitRepositoryInfo> find_git_repository(const std::string& folder);

}  // namespace morvane::formats
