// Adding walked files and folders (formats/walk.h) to a tar archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/io.h"
#include "formats/tar/tar.h"

namespace morvane::formats::tar {

namespace {

constexpr size_t kCopyBuffer = 64 * 1024;

// Only the directory type and the owner's write bit survive; execute bits are dropped, so a
// regular file of mode 0750 is stored as 0644 and one of 0550 as 0444.
uint32_t tar_mode(mode_t mode) {
  bool read_only = (mode & S_IWUSR) == 0;
  if (S_ISDIR(mode)) return read_only ? 0555 : 0755;
  return read_only ? 0444 : 0644;
}

// A throw after begin_entry leaves the entry open, and the writer then refuses both another
// begin_entry and finish.
void add_file(TarWriter& w, const WalkItem& item, std::vector<uint8_t>& buf, const std::atomic<bool>* cancel) {
  const fs::path path = item.source;
  // O_NONBLOCK: if the path was swapped for a FIFO since the walk, the open
  // must not hang; the fstat below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) base::throw_errno("Failed to open " + path.string());
  base::File file(fd, path);
  struct stat st;
  // Type, size, mode and time come from the open descriptor, not from the walk's earlier stat, so
  // they describe the file actually read.
  if (::fstat(fd, &st) != 0) base::throw_errno("Failed to read " + path.string());
  if (!S_ISREG(st.st_mode)) throw FormatError(FormatError::Kind::Unsupported, path.string() + " has unknown file type");

  Entry e;
  e.path = item.name;
  e.type = EntryType::File;
  e.size = uint64_t(st.st_size);
  e.mode = tar_mode(st.st_mode);
  e.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000;
  w.begin_entry(e);
  buf.resize(kCopyBuffer);
  // The header already holds this size, so a file that grows is cut there: 150000 bytes are asked
  // for as at most 65536, 65536, then 18928.
  uint64_t left = e.size;
  while (left > 0) {
    base::stop_if_cancelled(cancel);
    size_t r = file.read_some(buf.data(), size_t(std::min<uint64_t>(left, buf.size())));
    if (r == 0) {
      throw FormatError(FormatError::Kind::Io, path.string() + " became shorter while it was being archived");
    }
    w.write_data({buf.data(), r});
    left -= r;
  }
  w.end_entry();
}

}  // namespace

// Leaves the archive unfinished, so the caller can append more and must call finish itself. One
// buffer serves every file.
void append_items(TarWriter& writer, const std::vector<WalkItem>& items, const AppendOptions& options) {
  std::vector<uint8_t> buf;
  for (const WalkItem& item : items) {
    base::stop_if_cancelled(options.cancel);
    if (item.directory) {
      Entry e;
      e.path = item.name;
      e.type = EntryType::Directory;
      e.mode = tar_mode(item.st.st_mode);
      e.mtime_ns = int64_t(item.st.st_mtim.tv_sec) * 1'000'000'000;
      writer.begin_entry(e);
      writer.end_entry();
    } else {
      add_file(writer, item, buf, options.cancel);
      // Reached only once the file's data and padding are written; folders are not reported.
      if (options.file_done) options.file_done(item);
    }
  }
}

}  // namespace morvane::formats::tar
