/*
 * Wraps Linux descriptor and path calls, and GIO for the trash, and reports failures by exception,
 * errno value or empty result depending on the function. Folder work reads all names first and
 * then looks each one up through a second descriptor of the same folder, because reading the names
 * takes over and closes the descriptor it is given. Removal and walking recurse over such
 * descriptors, while the listing fills one row per name, in parallel for large folders.
 */
#include "app/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include <tbb/parallel_for.h>

#include "base/delete_guard.h"
#include "base/error.h"
#include "base/error_kind.h"

namespace morvane::app::platform {

namespace {

// With context "/a/b" and error 2 the text is "/a/b: No such file or directory (os error 2)"; with
// no context the separator is left out too.
std::string with_context(int err, std::string_view context) {
  std::string text;
  if (!context.empty()) {
    text.append(context);
    text.append(": ");
  }
  text.append(os_error_text(err));
  return text;
}

// Owns one descriptor and closes it at scope exit, also when an exception passes. Copying is
// deleted because two owners would close the same number twice; a negative value means nothing was
// opened.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Every name of an open folder except "." and "..". Takes ownership of fd.
std::vector<std::string> read_names(int fd) {
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    // When fdopendir fails the descriptor has not been taken over, so it is closed by hand here,
    // with errno saved before close can change it.
    int err = errno;
    ::close(fd);
    throw OsError(err);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) throw OsError(errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // Adds a slash only where one is missing: "/" and "a" give "/a", "/x" and "a" give "/x/a", and
  // an empty dir leaves the name as it is.
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Empties the folder open as fd, depth first, and leaves the folder itself for the caller to
// remove. The removals go through fd and a single name; path only builds error texts. dev is the
// device of the tree's root and is handed down unchanged through the recursion.
void remove_below(int fd, const std::string& path, dev_t dev) {
  // Dup: read_names owns the descriptor it is given, and this one stays in
  // use for the unlinkat calls.
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) throw OsError(errno, path);
  std::vector<std::string> names;
  try {
    names = read_names(dup);
  } catch (const OsError& e) {
    // read_names does not know the path, so the error is rethrown with the same code and the
    // folder named.
    throw OsError(e.code(), path);
  }
  for (const auto& name : names) {
    std::string child = join(path, name);
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // already gone
      throw OsError(errno, child);
    }
    if (S_ISDIR(st.st_mode)) {
      bool known = false;
      bool mount_root = base::mount_root_at(fd, name.c_str(), AT_SYMLINK_NOFOLLOW, &known);
      // A bind mount from the same file system keeps the same st_dev, so the device comparison
      // needs the mount test beside it. Both come before the descent, so nothing below a mount has
      // been removed when this throws.
      if (st.st_dev != dev || mount_root) throw OsError(EBUSY, child);
      // O_NOFOLLOW makes the open fail if the name has become a link since the fstatat, so the
      // recursion stays inside the tree.
      Fd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd < 0) throw OsError(errno, child);
      remove_below(sub.fd, child, dev);
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) throw OsError(errno, child);
    } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      throw OsError(errno, child);
    }
  }
}

// Shared by the whole recursion of one walk. ancestors holds the device and inode of the folders
// from the root down to the current one, so it is a path, not a record of everything visited. The
// callbacks are held by reference and must outlive the walk.
struct WalkState {
  const std::function<void(const std::string&, const struct stat&)>& on_entry;
  const std::function<void(const std::string&, const std::string&)>& on_error;
  std::vector<std::pair<dev_t, ino_t>> ancestors;
};

// Takes ownership of fd.
void walk_below(int fd, const std::string& path, WalkState& state) {
  Fd keep(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  std::vector<std::string> names;
  try {
    if (keep.fd < 0) throw OsError(errno);
    names = read_names(fd);
  } catch (const OsError& e) {
    // Only a failed duplicate leaves fd open at this point; once read_names has been called it has
    // closed fd, whether it succeeded or threw.
    if (keep.fd < 0) ::close(fd);
    state.on_error(path, e.what());
    return;
  }
  for (const auto& name : names) {
    std::string child = join(path, name);
    struct stat st;
    if (::fstatat(keep.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A name that vanished since the listing is passed over silently. Other failures are
      // reported, and the walk goes on with the next name.
      if (errno != ENOENT) state.on_error(child, os_error_text(errno));
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      state.on_entry(child, st);
      continue;
    }
    std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    // If the root is device 8, inode 2, and a folder below also reports (8, 2), it is the root
    // mounted again; entering it would recurse without end.
    if (std::find(state.ancestors.begin(), state.ancestors.end(), id) != state.ancestors.end()) continue;
    int sub = ::openat(keep.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      state.on_error(child, os_error_text(errno));
      continue;
    }
    // Held only during the descent: the matching pop lets the next sibling be compared with its
    // own ancestors alone.
    state.ancestors.push_back(id);
    walk_below(sub, child, state);
    state.ancestors.pop_back();
  }
}

}  // namespace

void walk_tree(const std::string& root, const std::function<void(const std::string&, const struct stat&)>& on_entry,
               const std::function<void(const std::string&, const std::string&)>& on_error) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    on_error(root, os_error_text(errno));
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    on_error(root, os_error_text(errno));
    ::close(fd);
    return;
  }
  // The root's identity is put in first, so that a mount of the root further down is recognised.
  // walk_below then takes over fd, so it is not closed here.
  WalkState state{on_entry, on_error, {{st.st_dev, st.st_ino}}};
  walk_below(fd, root, state);
}

std::string os_error_text(int err) { return base::IoError::from_errno(err).message(); }

// code_ keeps the raw errno beside the finished text, so a caller can branch on it or rethrow it
// with a path, as remove_below does.
OsError::OsError(int err, std::string_view context) : std::runtime_error(with_context(err, context)), code_(err) {}

std::vector<DirEntryInfo> read_directory(const std::string& path) {
  if (path.empty()) throw OsError(ENOENT);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw OsError(errno);
  Fd keep(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (keep.fd < 0) {
    int err = errno;
    ::close(fd);
    throw OsError(err);
  }
  std::vector<std::string> names = read_names(fd);

  // Sized in advance so that each index writes a row of its own: parallel tasks share no element,
  // and the rows keep the listing's order whichever task ends first.
  std::vector<DirEntryInfo> rows(names.size());
  // Large folders are stat'ed on all cores; the kernel serves each lookup
  // independently, so this scales with the cores available.
  auto fill = [&](size_t i) {
    DirEntryInfo& row = rows[i];
    // The name is moved out of names, so fill may run only once for each index.
    row.name = std::move(names[i]);
    struct stat st;
    if (::fstatat(keep.fd, row.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Vanished between the listing and the lookup: still a row, as the
      // listing reported it, with nothing known about it.
      row.kind = EntryKind::Other;
      return;
    }
    const auto kind_of = [](mode_t mode) {
      return S_ISDIR(mode) ? EntryKind::Directory : S_ISREG(mode) ? EntryKind::File : EntryKind::Other;
    };
    if (S_ISLNK(st.st_mode)) {
      row.kind = EntryKind::Link;
      // A link to a folder is browsed as the folder; the link itself is never
      // written through here, only looked at.
      struct stat target;
      // Flag 0 follows the link. When it leads nowhere the call fails and target keeps its
      // default, Other.
      if (::fstatat(keep.fd, row.name.c_str(), &target, 0) == 0) row.target = kind_of(target.st_mode);
    } else {
      row.kind = kind_of(st.st_mode);
    }
    if (row.kind == EntryKind::File) row.size = uint64_t(st.st_size);
    if (st.st_mtim.tv_sec >= 0) row.mtime = int64_t(st.st_mtim.tv_sec);
    // Tests the owner's write bit alone, whoever runs the program; may_write is the one that asks
    // about this process.
    row.read_only = (st.st_mode & S_IWUSR) == 0;
  };
  // Smaller folders are filled on the calling thread, where splitting would cost more than it
  // gains. With a grain of 512, 2048 rows split into 1024 and then 512, so into four pieces at
  // most.
  constexpr size_t kParallelFrom = 2048;
  if (rows.size() < kParallelFrom) {
    for (size_t i = 0; i < rows.size(); ++i) fill(i);
  } else {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows.size(), 512), [&](const auto& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) fill(i);
    });
  }
  return rows;
}

std::optional<std::string> home_directory() { return base::home_folder(); }

std::optional<std::string> canonical_path(const std::string& path, int* err) {
  // Given a null buffer, realpath allocates its result with malloc, so free has to release it.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    if (err) *err = errno;
    return std::nullopt;
  }
  return std::string(resolved.get());
}

bool is_mount_root(const std::string& canonical) { return base::is_mount_root(canonical); }

void rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  // EINVAL and ENOSYS are the answers where the flag or the call is unsupported. Other codes, such
  // as EEXIST, are the outcome of the rename itself and are passed on.
  if (err != EINVAL && err != ENOSYS) throw OsError(err);
  // File systems without RENAME_NOREPLACE (some network ones): a link
  // keeps the no-replace promise for files; anything else is refused
  // rather than risking a silent replacement.
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) throw OsError(errno);
  if (::lstat(to.c_str(), &st) == 0) throw OsError(EEXIST);
  // link refuses an existing target by itself, so a name that appears after the lstat above is
  // still not replaced.
  if (::link(from.c_str(), to.c_str()) != 0) throw OsError(err);
  if (::unlink(from.c_str()) != 0) {
    // Both names lead to the file at this point. The new one is taken back so that a failed move
    // leaves the old name alone, and errno is saved because that unlink may change it.
    int unlink_err = errno;
    ::unlink(to.c_str());
    throw OsError(unlink_err);
  }
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw OsError(errno);
}

// O_DIRECTORY with O_NOFOLLOW refuses a file or a link as the root. The root's device becomes the
// boundary for remove_below, and rmdir has to come last because it only takes an empty folder.
void remove_tree(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) throw OsError(errno);
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) throw OsError(errno);
  remove_below(fd.fd, path, st.st_dev);
  if (::rmdir(path.c_str()) != 0) throw OsError(errno);
}

namespace {

// The errno value a GIO failure stands for, so that it reads as any other
// failure of the file system does; 0 for one without.
int gio_errno(int code) {
  switch (code) {
    case G_IO_ERROR_NOT_FOUND:
      return ENOENT;
    case G_IO_ERROR_EXISTS:
      return EEXIST;
    case G_IO_ERROR_IS_DIRECTORY:
      return EISDIR;
    case G_IO_ERROR_NOT_DIRECTORY:
      return ENOTDIR;
    case G_IO_ERROR_NOT_EMPTY:
      return ENOTEMPTY;
    case G_IO_ERROR_FILENAME_TOO_LONG:
      return ENAMETOOLONG;
    case G_IO_ERROR_NO_SPACE:
      return ENOSPC;
    case G_IO_ERROR_PERMISSION_DENIED:
      return EACCES;
    case G_IO_ERROR_READ_ONLY:
      return EROFS;
    case G_IO_ERROR_BUSY:
      return EBUSY;
    default:
      return 0;
  }
}

}  // namespace

void move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return;
  // Codes mean something only within their domain, so an error from another domain counts as 0 and
  // ends in the general Io error below. The code is read before the error is freed.
  const bool gio = error != nullptr && error->domain == G_IO_ERROR;
  const int code = gio ? error->code : 0;
  if (error) g_error_free(error);
  // A system mount, or a drive where no trash folder can be made: the
  // trash cannot take anything from there, which callers offer another way
  // out for.
  if (code == G_IO_ERROR_NOT_SUPPORTED)
    throw base::KindedError(base::ErrorKind::Unsupported, std::string(kNoTrashHere));
  if (int err = gio_errno(code); err != 0) throw OsError(err);
  throw base::KindedError(base::ErrorKind::Io, "The trash refused the item");
}

int open_regular_file(const std::string& path, bool nofollow, struct stat* st) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before the type is
  // known. The type is then read from the descriptor, so the file checked is the file returned.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) throw OsError(errno);
  if (::fstat(fd, st) != 0) {
    int err = errno;
    ::close(fd);
    throw OsError(err);
  }
  if (S_ISREG(st->st_mode)) {
    // Reads of a regular file never block anyway; clear the flag so that no
    // file system can answer EAGAIN.
    ::fcntl(fd, F_SETFL, O_RDONLY);
    return fd;
  }
  ::close(fd);
  if (S_ISDIR(st->st_mode)) throw OsError(EISDIR);
  throw std::runtime_error("Not a regular file (a pipe, socket or device)");
}

std::optional<struct stat> status_of(const std::string& path, bool follow_links) {
  struct stat st {};
  const int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return std::nullopt;
  return st;
}

std::vector<uint8_t> read_head(const std::string& path, size_t limit) {
  std::vector<uint8_t> head(limit);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  // A single read, so fewer than limit bytes may come. A failed read, as of a folder, gives the
  // same empty result as an empty file.
  const ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  head.resize(n > 0 ? size_t(n) : 0);
  return head;
}

int make_folder(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno; }

int make_private_folder(const std::string& path) { return make_folder(path, 0700); }

int create_unique_file(std::string& name_template, int* err) {
  // mkostemp writes the unique part into the string's own buffer, so on success name_template
  // holds the path of the new file.
  const int fd = ::mkostemp(name_template.data(), O_CLOEXEC);
  if (fd < 0 && err) *err = errno;
  return fd;
}

std::optional<uint64_t> free_bytes(const std::string& path) {
  struct statvfs sv {};
  if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize and leaves out blocks reserved for root: 1000 units of 4096
  // bytes give 4096000. Widening comes first so that the product is formed in 64 bits.
  return static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
}

int descriptor_status(int fd, struct stat* st) { return ::fstat(fd, st) == 0 ? 0 : errno; }

bool may_write(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

bool is_kernel_made(int fd) {
  struct statfs fs_info {};
  // A failed query counts as not kernel-made.
  return ::fstatfs(fd, &fs_info) == 0 && (fs_info.f_type == PROC_SUPER_MAGIC || fs_info.f_type == SYSFS_MAGIC);
}

std::optional<KeepFailure> take_owner_and_rights(int fd, const struct stat& original) {
  if (::fchown(fd, original.st_uid, original.st_gid) != 0) return KeepFailure{true, errno};
  // The mask drops the file type and keeps the rights, set-id and sticky bits: 0104755 becomes
  // 04755.
  if (::fchmod(fd, original.st_mode & 07777) != 0) return KeepFailure{false, errno};
  return std::nullopt;
}

std::optional<std::string> make_unique_folder(const std::string& parent, int* err) {
  std::string templ = parent + "/XXXXXX";
  if (!::mkdtemp(templ.data())) {
    if (err) *err = errno;
    return std::nullopt;
  }
  return templ;
}

int open_unnamed_scratch(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a named one, unlinked at once.
    std::string templ = dir + "/.morvane-repair-XXXXXX";
    // mkostemp also opens for reading and writing with mode 0600, so both branches return the same
    // kind of descriptor. Unlinked while open, the file lives until that descriptor is closed.
    fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) base::throw_errno("Failed to create a scratch file in " + dir);
    ::unlink(templ.c_str());
  }
  return fd;
}

int rewind_file(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno; }

FdCloser::~FdCloser() {
  if (fd >= 0) ::close(fd);
}

size_t read_once(int fd, std::span<uint8_t> buf) {
  const ssize_t n = ::read(fd, buf.data(), buf.size());
  if (n < 0) throw OsError(errno);
  return size_t(n);
}

// A read may return less than was asked for, so the rest is requested until the buffer is full or
// the file ends. For 10 bytes, reads of 6 and 4 return 10, while 6 and then 0 return 6. An empty
// buffer returns 0 without a read.
size_t read_block(int fd, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    const size_t n = read_once(fd, buf.subspan(got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

void discard_file(const std::string& path) noexcept { ::unlink(path.c_str()); }

int process_id() { return int(::getpid()); }

}  // namespace morvane::app::platform
