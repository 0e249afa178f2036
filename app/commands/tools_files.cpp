// Rename, delete, secure delete and trash, behind the delete guard.
#include <sys/stat.h>

#include <array>
#include <stdexcept>

#include "app/commands/tools.h"
#include "app/platform/files.h"
#include "engine/error.h"
#include "engine/shred.h"
#include "engine/utf8.h"

namespace morvane::app::tools {

namespace {

using platform::OsError;

// Folders whose removal would break the system. A folder directly inside
// /usr or /var counts as well (/usr/lib, /var/lib...).
constexpr std::array<std::string_view, 23> kSystemFolders = {
    "/bin",  "/boot", "/dev", "/etc",  "/home", "/lib", "/lib32", "/lib64", "/libx32", "/media", "/mnt",        "/opt",
    "/proc", "/root", "/run", "/sbin", "/srv",  "/sys", "/tmp",   "/usr",   "/var",    "/snap",  "/lost+found",
};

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

[[noreturn]] void fail(std::string text) { throw std::runtime_error(std::move(text)); }

void permanent_removal(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    try {
      platform::remove_tree(path);
    } catch (const OsError& e) {
      fail(std::string("Failed to delete directory: ") + e.what());
    }
    return;
  }
  try {
    platform::remove_file(path);
  } catch (const OsError& e) {
    fail(std::string("Failed to delete file: ") + e.what());
  }
}

// Never falls back to removing the item: what the trash refuses stays, and
// the caller hears why.
void trash_checked(const std::string& path, const TrashFn& trash) {
  try {
    trash(path);
  } catch (const std::exception& e) {
    fail(std::string("Failed to move to trash: ") + e.what());
  }
}

}  // namespace

std::string check_deletable_path(const std::string& path) {
  std::string_view trimmed = vault::trim_white_space(path);
  if (trimmed.empty()) fail("Cannot delete empty path");
  std::string_view last = last_component(trimmed);
  // "x/.." names the folder above x: as dangerous as ".." itself.
  if (last == "." || last == "..") fail("Cannot delete relative path navigator");
  if (auto canonical = platform::canonical_path(path)) {
    if (platform::is_mount_root(*canonical)) fail("Cannot delete root directory");
    if (auto home = platform::home_directory()) {
      if (auto home_canonical = platform::canonical_path(*home); home_canonical && *home_canonical == *canonical)
        fail("Cannot delete the home folder");
    }
    if (is_system_folder(*canonical)) fail("Cannot delete a system folder");
  } else if (!parent_path(path)) {
    fail("Cannot delete root directory");
  }
  return path;
}

void rename_file(const std::string& old_path, const std::string& new_path) {
  try {
    platform::rename_no_replace(old_path, new_path);
  } catch (const OsError& e) {
    fail(std::string("Failed to rename: ") + e.what());
  }
}

void delete_file(const std::string& path, bool permanent, const TrashFn& trash) {
  std::string target = check_deletable_path(path);
  if (permanent)
    permanent_removal(target);
  else
    trash_checked(target, trash);
}

void move_to_trash(const std::string& path, const TrashFn& trash) { trash_checked(check_deletable_path(path), trash); }

void delete_file_secure(const std::string& path, bool secure) {
  std::string target = check_deletable_path(path);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    fail("Secure delete is only supported for files, not directories");
  if (!secure) {
    try {
      platform::remove_file(target);
    } catch (const OsError& e) {
      fail(std::string("Failed to delete file: ") + e.what());
    }
    return;
  }
  // Overwriting a file with other hard links would destroy the content that
  // those names still show, which nobody asked for.
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
    fail("IO error: " + target + " has " + std::to_string(st.st_nlink) +
         " hard links; overwriting it would destroy the content of the others");
  try {
    vault::shred_file(target);
  } catch (const vault::ArchiveError& e) {
    fail(e.what());
  }
}

}  // namespace morvane::app::tools
