/*
 * Decides whether a path may be deleted and gives the reason when it may not. deletion_refusal
 * first judges the text of the path, then resolves it with realpath and compares the result with
 * mount roots, the home folder and the system folders, so a link is judged by what it points to.
 * deletion_target separately gives the path to act on, which is not resolved.
 */
#include "base/delete_guard.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/utf8.h"

namespace morvane::base {

using base::trim_white_space;

namespace {

// Folders whose removal would break the system. A folder directly inside
// /usr or /var counts as well (/usr/lib, /var/lib...).
constexpr std::array<std::string_view, 23> kSystemFolders = {
    "/bin",  "/boot", "/dev", "/etc",  "/home", "/lib", "/lib32", "/lib64", "/libx32", "/media", "/mnt",        "/opt",
    "/proc", "/root", "/run", "/sbin", "/srv",  "/sys", "/tmp",   "/usr",   "/var",    "/snap",  "/lost+found",
};

// Needs a resolved path, since it compares text: /usr/lib is refused as it has no slash after
// "/usr/", while /usr/lib/x passes, and so does /home/x although /home does not.
bool is_system_folder(std::string_view canonical) {
  for (auto f : kSystemFolders)
    if (canonical == f) return true;
  for (std::string_view top : {std::string_view("/usr/"), std::string_view("/var/")}) {
    if (canonical.starts_with(top) && canonical.find('/', top.size()) == std::string_view::npos) return true;
  }
  return false;
}

// The last component, trailing slashes ignored.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty when the path does not exist or cannot be resolved. With a null buffer realpath allocates
// the result by malloc, hence the free.
std::optional<std::string> canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

bool mount_root_at(int dirfd, const char* name, int flags, bool* known) {
  struct statx sx {};
  *known = false;
  if (::statx(dirfd, name, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) != 0) return false;
  // Without this bit in the mask, a clear attribute would mean "not reported" rather than "no
  // mount root"; `known` stays false and is_mount_root compares devices instead.
  if (!(sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) return false;
  *known = true;
  return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool is_mount_root(const std::string& canonical) {
  if (canonical == "/") return true;
  bool known = false;
  bool root = mount_root_at(AT_FDCWD, canonical.c_str(), 0, &known);
  if (known) return root;
  // Older kernels: a mount root sits on another device than its parent.
  struct stat self, parent;
  size_t slash = canonical.rfind('/');
  // The parent of /mnt is "/", as its only slash is at 0; the parent of /a/b is /a.
  std::string up = (slash == 0 || slash == std::string::npos) ? std::string(1, '/') : canonical.substr(0, slash);
  if (::stat(canonical.c_str(), &self) != 0 || ::stat(up.c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

std::optional<std::string> home_folder() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::string(h);
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

std::optional<std::string> deletion_refusal(std::string_view path) {
  // Trimming serves only the empty and dot checks, so " .. " is refused too; the path is resolved
  // below as given, because white space can be part of a name.
  std::string_view trimmed = trim_white_space(path);
  if (trimmed.empty()) return "Cannot delete empty path";
  std::string_view last = last_component(trimmed);
  // "x/.." names the folder above x: as dangerous as ".." itself.
  if (last == "." || last == "..") return "Cannot delete relative path navigator";
  if (auto resolved = canonical(std::string(path))) {
    if (is_mount_root(*resolved)) return "Cannot delete root directory";
    if (auto home = home_folder()) {
      // The home folder is resolved as well, so a HOME that is itself a link still matches.
      if (auto home_resolved = canonical(*home); home_resolved && *home_resolved == *resolved)
        return "Cannot delete the home folder";
    }
    if (is_system_folder(*resolved)) return "Cannot delete a system folder";
  } else if (path.find_first_not_of('/') == std::string_view::npos) {
    return "Cannot delete root directory";
  }
  return std::nullopt;
}

// The size check keeps "/" from becoming empty.
std::string deletion_target(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace morvane::base
