#include "formats/ignore_git.h"

#include <dlfcn.h>
#include <git2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/error.h"

#ifndef MORVANE_LIBGIT2_SONAME
#error "MORVANE_LIBGIT2_SONAME names the libgit2 shared object to load"
#endif

namespace morvane::formats {

namespace fs = std::filesystem;

namespace {

// The few libgit2 calls used, bound on first use. Only the header's types
// are taken at build time; nothing links against the library.
struct Git2 {
  decltype(&::git_libgit2_init) init;
  decltype(&::git_repository_open_ext) open_ext;
  decltype(&::git_repository_free) repository_free;
  decltype(&::git_repository_workdir) workdir;
  decltype(&::git_repository_commondir) commondir;
  decltype(&::git_repository_config_snapshot) config_snapshot;
  decltype(&::git_config_get_path) config_get_path;
  decltype(&::git_config_free) config_free;
  decltype(&::git_buf_dispose) buf_dispose;
  decltype(&::git_repository_index) repository_index;
  decltype(&::git_index_entrycount) index_entrycount;
  decltype(&::git_index_get_byindex) index_get_byindex;
  decltype(&::git_index_free) index_free;
};

template <class F>
bool bind(void* lib, F& f, const char* name) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  return f != nullptr;
}

const Git2& git2() {
  static Git2 g;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never unloaded: libgit2 keeps process-wide state once initialised.
    void* lib = ::dlopen(MORVANE_LIBGIT2_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      error = why ? why : "not found";
      return;
    }
    const bool all =
        bind(lib, g.init, "git_libgit2_init") && bind(lib, g.open_ext, "git_repository_open_ext") &&
        bind(lib, g.repository_free, "git_repository_free") && bind(lib, g.workdir, "git_repository_workdir") &&
        bind(lib, g.commondir, "git_repository_commondir") &&
        bind(lib, g.config_snapshot, "git_repository_config_snapshot") &&
        bind(lib, g.config_get_path, "git_config_get_path") && bind(lib, g.config_free, "git_config_free") &&
        bind(lib, g.buf_dispose, "git_buf_dispose") && bind(lib, g.repository_index, "git_repository_index") &&
        bind(lib, g.index_entrycount, "git_index_entrycount") &&
        bind(lib, g.index_get_byindex, "git_index_get_byindex") && bind(lib, g.index_free, "git_index_free");
    if (!all) {
      error = "a libgit2 function is missing";
      g.init = nullptr;
      return;
    }
    g.init();
  });
  if (!g.init) {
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
  if (g.open_ext(&raw, folder.c_str(), 0, nullptr) != 0) return std::nullopt;
  std::unique_ptr<git_repository, decltype(g.repository_free)> repo(raw, g.repository_free);
  const char* wd = g.workdir(repo.get());
  if (!wd) return std::nullopt;  // a bare repository has no working tree to ignore files in

  GitRepositoryInfo info;
  std::error_code ec;
  const fs::path w = fs::weakly_canonical(wd, ec);
  info.workdir = without_trailing_slash(ec ? std::string(wd) : w.native());
  info.info_exclude = without_trailing_slash(g.commondir(repo.get())) + "/info/exclude";

  git_config* raw_config = nullptr;
  if (g.config_snapshot(&raw_config, repo.get()) == 0) {
    std::unique_ptr<git_config, decltype(g.config_free)> config(raw_config, g.config_free);
    git_buf buf = GIT_BUF_INIT;
    if (g.config_get_path(&buf, config.get(), "core.excludesfile") == 0 && buf.ptr) info.global_excludes = buf.ptr;
    g.buf_dispose(&buf);
  }
  if (info.global_excludes.empty()) info.global_excludes = default_global_excludes();

  git_index* raw_index = nullptr;
  if (g.repository_index(&raw_index, repo.get()) != 0) {
    throw base::ArchiveError::io(base::IoKind::InvalidData,
                                 "Cannot read the index of the Git repository at " + info.workdir);
  }
  std::unique_ptr<git_index, decltype(g.index_free)> index(raw_index, g.index_free);
  const size_t count = g.index_entrycount(index.get());
  info.tracked.reserve(count);
  for (size_t i = 0; i < count; ++i)
    if (const git_index_entry* e = g.index_get_byindex(index.get(), i)) info.tracked.emplace_back(e->path);
  std::sort(info.tracked.begin(), info.tracked.end());
  info.tracked.erase(std::unique(info.tracked.begin(), info.tracked.end()), info.tracked.end());
  return info;
}

}  // namespace morvane::formats
