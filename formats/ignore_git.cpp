#include "formats/ignore_git.h"

#include <git2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/loaded_library.h"

#ifndef MORVANE_LIBGIT2_SONAME
#error "MORVANE_LIBGIT2_SONAME names the libgit2 shared object to load"
#endif

namespace morvane::formats {

namespace fs = std::filesystem;

namespace {

// The few libgit2 calls used, bound on first use. Only the header's types
// are taken at build time; nothing links against the library.
// clang-format off
#define MORVANE_GIT2_CALLS(X)                                                                                 \
  X(git_libgit2_init) X(git_repository_open_ext) X(git_repository_free) X(git_repository_workdir)           \
  X(git_repository_commondir) X(git_repository_config_snapshot) X(git_config_get_path) X(git_config_free)   \
  X(git_buf_dispose) X(git_repository_index) X(git_index_entrycount) X(git_index_get_byindex)             \
  X(git_index_free)
// clang-format on

// Each member has the type and the name of the library's function.
struct Git2 {
#define MORVANE_GIT2_MEMBER(name) decltype(&::name) name = nullptr;
  MORVANE_GIT2_CALLS(MORVANE_GIT2_MEMBER)
#undef MORVANE_GIT2_MEMBER
};

const Git2& git2() {
  static Git2 g;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    base::LoadedLibrary lib(MORVANE_LIBGIT2_SONAME);
#define MORVANE_GIT2_BIND(name) lib.bind(g.name, #name);
    MORVANE_GIT2_CALLS(MORVANE_GIT2_BIND)
#undef MORVANE_GIT2_BIND
    error = lib.error();
    if (!error.empty()) {
      g.git_libgit2_init = nullptr;
      return;
    }
    g.git_libgit2_init();
  });
  if (!g.git_libgit2_init) {
    throw base::ArchiveError::io(base::IoKind::Other, "Ignore rules need libgit2 (" MORVANE_LIBGIT2_SONAME
                                                      "), which could not be loaded: " +
                                                          error);
  }
  return g;
}

std::string without_trailing_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Git's default when core.excludesFile is not set.
std::string default_global_excludes() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/git/ignore";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/git/ignore";
  return {};
}

}  // namespace

std::optional<GitRepositoryInfo> find_git_repository(const std::string& folder) {
  const Git2& g = git2();
  git_repository* raw = nullptr;
  // A folder that is in no repository (or in one libgit2 refuses to open,
  // such as one owned by another user, which Git refuses too) has no Git
  // rules.
  if (g.git_repository_open_ext(&raw, folder.c_str(), 0, nullptr) != 0) return std::nullopt;
  std::unique_ptr<git_repository, decltype(g.git_repository_free)> repo(raw, g.git_repository_free);
  const char* wd = g.git_repository_workdir(repo.get());
  if (!wd) return std::nullopt;  // a bare repository has no working tree to ignore files in

  GitRepositoryInfo info;
  std::error_code ec;
  const fs::path w = fs::weakly_canonical(wd, ec);
  info.workdir = without_trailing_slash(ec ? std::string(wd) : w.native());
  info.info_exclude = without_trailing_slash(g.git_repository_commondir(repo.get())) + "/info/exclude";

  git_config* raw_config = nullptr;
  if (g.git_repository_config_snapshot(&raw_config, repo.get()) == 0) {
    std::unique_ptr<git_config, decltype(g.git_config_free)> config(raw_config, g.git_config_free);
    git_buf buf = GIT_BUF_INIT;
    if (g.git_config_get_path(&buf, config.get(), "core.excludesfile") == 0 && buf.ptr) info.global_excludes = buf.ptr;
    g.git_buf_dispose(&buf);
  }
  if (info.global_excludes.empty()) info.global_excludes = default_global_excludes();

  git_index* raw_index = nullptr;
  if (g.git_repository_index(&raw_index, repo.get()) != 0) {
    throw base::ArchiveError::io(base::IoKind::InvalidData,
                                 "Cannot read the index of the Git repository at " + info.workdir);
  }
  std::unique_ptr<git_index, decltype(g.git_index_free)> index(raw_index, g.git_index_free);
  const size_t count = g.git_index_entrycount(index.get());
  info.tracked.reserve(count);
  for (size_t i = 0; i < count; ++i)
    if (const git_index_entry* e = g.git_index_get_byindex(index.get(), i)) info.tracked.emplace_back(e->path);
  std::sort(info.tracked.begin(), info.tracked.end());
  info.tracked.erase(std::unique(info.tracked.begin(), info.tracked.end()), info.tracked.end());
  return info;
}

}  // namespace morvane::formats
