// Adding files and folder trees from disk to a tar archive.
//
// Links are followed, so a link is stored as what it points to. Following
// links can lead back into a folder that is already being added; the walk
// keeps the device and inode of every folder on its current path and stops
// with an error when one comes round again, rather than recursing forever.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/error.h"
#include "formats/tar/tar.h"

namespace morvane::formats::tar {

namespace {

using FileId = std::pair<dev_t, ino_t>;

constexpr size_t kCopyBuffer = 64 * 1024;

[[noreturn]] void metadata_error(int err, const fs::path& path) {
  throw FormatError(FormatError::Kind::Io,
                    std::string(std::strerror(err)) + " when getting metadata for " + path.string());
}

uint32_t tar_mode(const struct stat& st) {
  bool read_only = (st.st_mode & S_IWUSR) == 0;
  if (S_ISDIR(st.st_mode)) return read_only ? 0555 : 0755;
  return read_only ? 0444 : 0644;
}

class TreeWalk {
 public:
  TreeWalk(TarWriter& w, const AppendOptions& o) : w_(w), o_(o) {}

  void add(const fs::path& path, const std::string& name) {
    if (o_.cancel && o_.cancel->load()) {
      throw vault::ArchiveError::io(vault::IoKind::Interrupted, std::string(vault::kCompressionCancelled));
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) metadata_error(errno, path);
    FileId id{st.st_dev, st.st_ino};
    if (std::find(o_.skip.begin(), o_.skip.end(), id) != o_.skip.end()) return;
    if (S_ISDIR(st.st_mode)) {
      add_dir(path, name, st, id);
    } else if (S_ISREG(st.st_mode)) {
      add_file(path, name);
    } else {
      throw FormatError(FormatError::Kind::Unsupported, path.string() + " has unknown file type");
    }
  }

 private:
  void add_dir(const fs::path& path, const std::string& name, const struct stat& st, FileId id) {
    if (std::find(open_dirs_.begin(), open_dirs_.end(), id) != open_dirs_.end()) {
      throw FormatError(FormatError::Kind::Unsupported,
                        "symbolic link loop: " + path.string() + " leads back to a folder that contains it");
    }
    Entry e;
    e.path = name;
    e.type = EntryType::Directory;
    e.mode = tar_mode(st);
    e.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000;
    w_.begin_entry(e);
    w_.end_entry();

    std::vector<std::string> children;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      children.push_back(it->path().filename().string());
    }
    if (ec) throw FormatError(FormatError::Kind::Io, "cannot list " + path.string() + ": " + ec.message());
    std::sort(children.begin(), children.end());
    open_dirs_.push_back(id);
    for (const auto& child : children) add(path / child, name + "/" + child);
    open_dirs_.pop_back();
  }

  void add_file(const fs::path& path, const std::string& name) {
    // O_NONBLOCK: if the path was swapped for a FIFO since stat(), the open
    // must not hang; the fstat below then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) vault::throw_errno("Failed to open " + path.string());
    vault::File file(fd, path);
    struct stat st;
    if (::fstat(fd, &st) != 0) metadata_error(errno, path);
    if (!S_ISREG(st.st_mode))
      throw FormatError(FormatError::Kind::Unsupported, path.string() + " has unknown file type");
    if (std::find(o_.skip.begin(), o_.skip.end(), FileId{st.st_dev, st.st_ino}) != o_.skip.end()) return;

    Entry e;
    e.path = name;
    e.type = EntryType::File;
    e.size = uint64_t(st.st_size);
    e.mode = tar_mode(st);
    e.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000;
    w_.begin_entry(e);
    buf_.resize(kCopyBuffer);
    uint64_t left = e.size;
    while (left > 0) {
      size_t r = file.read_some(buf_.data(), size_t(std::min<uint64_t>(left, buf_.size())));
      if (r == 0) {
        throw FormatError(FormatError::Kind::Io, path.string() + " became shorter while it was being archived");
      }
      w_.write_data({buf_.data(), r});
      left -= r;
    }
    w_.end_entry();
  }

  TarWriter& w_;
  const AppendOptions& o_;
  std::vector<FileId> open_dirs_;
  std::vector<uint8_t> buf_;
};

}  // namespace

void append_path(TarWriter& writer, const fs::path& path, const std::string& name, const AppendOptions& options) {
  TreeWalk(writer, options).add(path, name);
}

std::string input_base_name(const fs::path& path) {
  fs::path p = path;
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // "photos/" -> "photos"
  std::string name = p.filename().string();
  if (name == "." || name == "..") return {};
  return name;
}

}  // namespace morvane::formats::tar
