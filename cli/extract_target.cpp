/*
 * Writes extracted entries below one output folder without following symbolic links inside it. The
 * constructor creates and opens that folder and records which file the archive is; later work
 * starts from the open descriptor, descending one path component at a time. Entry files pass
 * through write_entry_stream, which fills a temporary file in the destination folder and renames
 * it into place when complete. A failed write therefore leaves an earlier file of that name as it
 * was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/formats.h"
#include "cli/interrupt.h"
#include "cli/text.h"
#include "engine/io.h"
#include "engine/paths.h"

namespace morvane::cli {

namespace {

constexpr size_t kCopyBlock = 8192;

// Closes its descriptor on scope exit, so the parent folder is released when a write throws;
// copying is disabled because two owners would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void refuse_link(const fs::path& where) {
  fail("Refusing to follow a symbolic link in the destination: " + display_path(where));
}

}  // namespace

void not_built(ArchiveKind kind, std::string_view action) {
  fail(std::string(action) + " " + std::string(kind_name(kind)) +
       " archives is not supported by this build of morvane");
}

ExtractTarget::ExtractTarget(const fs::path& out_dir, const fs::path& archive) : out_dir_(out_dir) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) throw IoFailure(vault::IoError::from_errno(ec.value()).message(), vault::io_kind_from_errno(ec.value()));
  dir_fd_ = ::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) fail_errno(errno);
  struct stat st;
  // Device and inode identify the archive whatever path leads to it. If stat fails, archive_known_
  // is not set here and the overwrite check does not apply.
  if (::stat(archive.c_str(), &st) == 0) {
    archive_dev_ = st.st_dev, archive_ino_ = st.st_ino, archive_known_ = true;
  }
}

ExtractTarget::~ExtractTarget() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::optional<fs::path> ExtractTarget::entry_output_path(std::string_view name) const {
  std::string slashed(name);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // Backslashes become slashes before the name is sanitized, so "a\b.txt" is judged as folder "a"
  // and file "b.txt" rather than as one odd file name.
  return vault::sanitize_entry_path(slashed);
}

// Opens (creating when asked) each folder of `rel` below the output folder,
// refusing symbolic links at every level; returns the innermost folder.
int ExtractTarget::open_parent(const fs::path& rel, bool create) {
  // The walk closes each folder as it moves to the next, so it starts on a duplicate and dir_fd_
  // stays open. An empty `rel` returns that duplicate; the caller owns the result in either case.
  int fd = ::dup(dir_fd_);
  if (fd < 0) fail_errno(errno);
  fs::path walked;
  for (const auto& comp : rel) {
    walked /= comp;
    int next = ::openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because something may have created the name since the failed open. The
      // second open uses the same flags, so a link put there is still refused.
      if (::mkdirat(fd, comp.c_str(), 0755) != 0 && errno != EEXIST) {
        int err = errno;
        ::close(fd);
        fail_errno(err);
      }
      next = ::openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // errno is saved first, since fstatat and close may overwrite it. The lookup only picks the
      // message: a link gets the refusal, anything else the system's error.
      int err = errno;
      struct stat st;
      bool is_link = ::fstatat(fd, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      ::close(fd);
      if (is_link) refuse_link(out_dir_ / walked);
      fail_errno(err);
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

void ExtractTarget::make_dir(const fs::path& rel) {
  with_context("Failed to create folder " + display_path(out_dir_ / rel), [&] { ::close(open_parent(rel, true)); });
}

// Adapts a pull source to the push interface: `source` fills the buffer and returns the byte
// count, with 0 ending the entry.
void ExtractTarget::write_entry_file(const fs::path& rel, const EntrySource& source) {
  write_entry_stream(rel, [&](const EntrySink& sink) {
    std::vector<uint8_t> buf(kCopyBlock);
    for (;;) {
      size_t n = source(buf);
      if (n == 0) break;
      sink({buf.data(), n});
    }
  });
}

void ExtractTarget::write_entry_stream(const fs::path& rel, const std::function<void(const EntrySink&)>& produce) {
  const fs::path target = out_dir_ / rel;
  with_context("Failed to extract " + display_path(target), [&] {
    Fd parent(open_parent(rel.parent_path(), true));
    const std::string name = rel.filename().string();
    struct stat st;
    // The target is examined without following a link: a link in that place is replaced by the
    // rename, not written through.
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && archive_known_ &&
        st.st_dev == archive_dev_ && st.st_ino == archive_ino_) {
      fail("it would overwrite the archive being read");
    }

    // A unique temporary beside the target, renamed over it when complete.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      uint8_t rnd[6];
      vault::fill_random(rnd, sizeof rnd);
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                    rnd[5]);
      // Cutting the name to 200 bytes keeps the whole at 226 at most (1 + 200 + 9 + 12 + 4), below
      // the usual 255-byte limit for a file name.
      temp = "." + name.substr(0, 200) + ".morvane-" + suffix + ".tmp";
      fd = ::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      // O_EXCL refuses a name already taken, which leads to another random suffix, up to 100
      // attempts; other errors end the loop at once.
      if (fd < 0 && errno != EEXIST) fail_errno(errno);
    }
    if (fd < 0) fail_errno(EEXIST);
    TempGuard guard(target.parent_path() / temp);
    try {
      vault::File out(fd, target.parent_path() / temp);
      produce([&out](std::span<const uint8_t> data) { out.write_all(data.data(), data.size()); });
      out.close();
      // Both names are relative to the same open folder, so the rename stays within one directory
      // and replaces the target in one step. Closing comes first, so the entry gets its name only
      // after writing has ended.
      if (::renameat(parent.get(), temp.c_str(), parent.get(), name.c_str()) != 0) fail_errno(errno);
    } catch (...) {
      ::unlinkat(parent.get(), temp.c_str(), 0);
      rethrow_as_io();
    }
  });
}

}  // namespace morvane::cli
