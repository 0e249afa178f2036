// Rename, delete, secure delete and trash, behind the delete guard.
#include <sys/stat.h>

#include <stdexcept>

#include "app/operations/tools.h"
#include "app/platform/files.h"
#include "base/delete_guard.h"
#include "base/error.h"
#include "base/error_kind.h"
#include "base/shred.h"

namespace morvane::app::tools {

namespace {

using platform::OsError;

[[noreturn]] void fail(std::string text) { throw std::runtime_error(std::move(text)); }

constexpr std::string_view kTrashFailed = "Failed to move to trash: ";

void permanent_removal(const std::string& path) {
  if (auto st = platform::status_of(path, false); st && S_ISDIR(st->st_mode)) {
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
// The kind of the refusal stays with it: a trash that cannot take items
// here at all is told apart from one that failed on this item.
void trash_checked(const std::string& path, const TrashFn& trash) {
  try {
    trash(path);
  } catch (const base::KindedError& e) {
    throw base::KindedError(e.kind(), std::string(kTrashFailed) + e.what());
  } catch (const std::exception& e) {
    fail(std::string(kTrashFailed) + e.what());
  }
}

}  // namespace

std::string check_deletable_path(const std::string& path) {
  if (auto refusal = base::deletion_refusal(path)) fail(std::move(*refusal));
  return base::deletion_target(path);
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
  if (auto st = platform::status_of(target, true); st && S_ISDIR(st->st_mode))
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
  if (auto st = platform::status_of(target, false); st && S_ISREG(st->st_mode) && st->st_nlink > 1)
    fail("IO error: " + target + " has " + std::to_string(st->st_nlink) +
         " hard links; overwriting it would destroy the content of the others");
  try {
    base::shred_file(target);
  } catch (const base::ArchiveError& e) {
    fail(e.what());
  }
}

}  // namespace morvane::app::tools
