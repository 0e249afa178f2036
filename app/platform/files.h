// The file-system calls of the window program's file tools, in their Linux
// form. Paths are byte strings as the kernel sees them; nothing here
// converts text.
//
// Every failure throws OsError, whose text is the system's description of
// the error ("No such file or directory (os error 2)"), optionally led by
// the path it happened on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::app::platform {

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

class OsError : public std::runtime_error {
 public:
  explicit OsError(int err, std::string_view context = {});
  int code() const { return code_; }

 private:
  int code_;
};

enum class EntryKind : uint8_t { File, Directory, Link, Other };

// One entry of a folder as one pass over it reports it; links are never
// followed.
struct DirEntryInfo {
  std::string name;
  EntryKind kind = EntryKind::Other;
  uint64_t size = 0;             // regular files only; 0 for the rest
  std::optional<int64_t> mtime;  // whole seconds since 1970, none before it
  bool read_only = false;        // the owner may not write it
  // For a link: the kind of what it leads to (Other when nothing); the
  // other fields stay the link's own.
  EntryKind target = EntryKind::Other;
};

// The entries of a folder other than "." and "..", in the order the file
// system lists them. An empty path fails with ENOENT.
std::vector<DirEntryInfo> read_directory(const std::string& path);

// $HOME, else the password database's entry, else nothing.
std::optional<std::string> home_directory();

// The absolute path with every link resolved, or nothing when it cannot be
// resolved (errno kept in *err when given).
std::optional<std::string> canonical_path(const std::string& path, int* err = nullptr);

// True when the canonical path is the root of a mounted file system.
bool is_mount_root(const std::string& canonical);

// Renames without ever replacing what `to` names (EEXIST instead).
void rename_no_replace(const std::string& from, const std::string& to);

// Removes one name that is not a folder (a link is removed as a link).
void remove_file(const std::string& path);

// Removes a folder and everything in it. Links inside are removed as links
// and never followed; the walk never leaves the folder's file system (a
// mount point inside fails with EBUSY and stays). Stops at the first
// failure, whose text names the entry it happened on.
void remove_tree(const std::string& path);

// Sends the file or folder to the freedesktop trash through GIO. Where the
// trash cannot take items from that drive at all, throws
// base::KindedError of kind Unsupported with kNoTrashHere; otherwise
// OsError, or KindedError of kind Io.
inline constexpr std::string_view kNoTrashHere = "This drive has no trash folder";
void move_to_trash(const std::string& path);

// Opens a regular file for reading without blocking on FIFOs or devices and
// without following a final link when `nofollow` is set; its stat goes to
// *st. Returns the descriptor. A folder fails with EISDIR, anything else
// that is not a regular file with a runtime_error that says so.
int open_regular_file(const std::string& path, bool nofollow, struct stat* st);

// The status of `path`, of a final link itself unless `follow_links`, or
// nothing when it cannot be read.
std::optional<struct stat> status_of(const std::string& path, bool follow_links);

// Up to `limit` bytes from the start of a file, never through a final link
// and never blocking on a FIFO; empty when it cannot be read.
std::vector<uint8_t> read_head(const std::string& path, size_t limit);

// Creates the folder `path` (its parent must exist) with `mode` less the
// umask: 0, or the errno of the failure.
int make_folder(const std::string& path, mode_t mode = 0777);

// Creates the folder `path` (mode 0700, its parent must exist): 0, or the
// errno of the failure.
int make_private_folder(const std::string& path);

// Creates a new private file (0600) from `name_template`, whose trailing
// "XXXXXX" become the unique part, and returns its descriptor (closed on
// exec); -1 with the errno in *err when it cannot.
int create_unique_file(std::string& name_template, int* err);

// Bytes available to this user on the file system holding `path`, which
// must exist; nothing when that cannot be read.
std::optional<uint64_t> free_bytes(const std::string& path);

// The status of an open file: 0, or the errno of the failure.
int descriptor_status(int fd, struct stat* st);

// True when this process may write `path` by its effective ids.
bool may_write(const std::string& path);

// True when the open file lies in /proc or /sys, whose files the kernel
// makes up as they are read.
bool is_kernel_made(int fd);

// Gives the open file `fd` the owner, group and rights (set-id bits
// included) of `original`. The owner goes first: a change of owner clears
// the set-id bits, so the rights come last. Nothing when both were kept;
// else the step that failed and its errno.
struct KeepFailure {
  bool owner;  // the owner and group could not be kept; otherwise the rights
  int err;
};
std::optional<KeepFailure> take_owner_and_rights(int fd, const struct stat& original);

// Creates a fresh folder of a unique name (mode 0700) in `parent` and
// returns its path; nothing (errno in *err) when it cannot.
std::optional<std::string> make_unique_folder(const std::string& parent, int* err);

// An unnamed private file (0600) in the folder `dir`, open for reading and
// writing, that vanishes with its descriptor; where the file system has no
// unnamed files, a named one removed at once. Returns the descriptor;
// throws base::ArchiveError (kind Io) naming the folder.
int open_unnamed_scratch(const std::string& dir);

// Moves a descriptor's offset back to the start: 0, or the errno.
int rewind_file(int fd);

// Removes one name, quietly: for a temporary that may already be gone.
void discard_file(const std::string& path) noexcept;

// This process's id, for names that must differ between processes.
int process_id();

// Closes the descriptor it holds (one of open_regular_file's) when it goes.
struct FdCloser {
  int fd;
  ~FdCloser();
};

// One read of up to buf.size() bytes: how many came, 0 at the end. Throws
// OsError.
size_t read_once(int fd, std::span<uint8_t> buf);

// Fills `buf` from the file; fewer bytes only at the end. Throws OsError.
size_t read_block(int fd, std::span<uint8_t> buf);

// Depth first through the folder `root` (followed when it is a link): each
// folder's entries in the order the file system lists them, a sub-folder's
// content before the next entry of its parent. Links below the root are
// never followed; a folder met again (a bind mount of an ancestor) is not
// entered twice. `on_entry` sees every entry other than a folder with its
// lstat; `on_error` every folder that cannot be read, with the reason.
void walk_tree(const std::string& root, const std::function<void(const std::string&, const struct stat&)>& on_entry,
               const std::function<void(const std::string&, const std::string&)>& on_error);

}  // namespace morvane::app::platform
