// What a deleting command may remove: the one guard of the window
// program's delete and shred and of the console's shred.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace morvane::base {

// Why `path` must not be deleted ("Cannot delete root directory"...), or
// nothing when it may go. Refused: empty names, "." and ".." as the last
// component, mount roots (the root included), the home folder, and the
// system folders, each also when reached through a link.
std::optional<std::string> deletion_refusal(std::string_view path);

// The path a deleting command acts on: trailing slashes dropped, so a link
// to a folder written "link/" is removed itself and never emptied through.
std::string deletion_target(std::string_view path);

// Whether the entry `name` of `dirfd` (AT_FDCWD for a path) is the root of
// a mount, as the kernel says; `known` is false where it cannot say.
bool mount_root_at(int dirfd, const char* name, int flags, bool* known);

// Whether a canonical path is the root of a mount.
bool is_mount_root(const std::string& canonical);

// $HOME, else the password database's home of this user.
std::optional<std::string> home_folder();

}  // namespace morvane::base
