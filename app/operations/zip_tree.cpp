/*
 * Turns input paths into entries of a ZipWriter. add_input() follows a link given as input and
 * hands a folder to walk(), which recurses, or a file to add_file(), which copies and counts it.
 * Excluded identities are checked before a file is opened, so the set must be complete when the
 * builder is made.
 */
#include "app/operations/zip_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace morvane::app {

namespace fs = std::filesystem;
namespace zip = formats::zip;

namespace {

constexpr size_t kCopyPiece = 1 << 20;

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

void ZipTreeBuilder::add_input(const fs::path& input) {
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0) return;
  if (excluded_.count({st.st_dev, st.st_ino})) return;
  // Set before the type is known, so an empty folder or a FIFO counts as input while file_count()
  // stays 0.
  any_input_ = true;
  if (S_ISDIR(st.st_mode)) {
    fs::path name = input.filename();
    // "src/" and "." have no usable last part, so the resolved path supplies it; for "/" the name
    // stays empty.
    if (name.empty() || name == "." || name == "..") name = fs::weakly_canonical(input).filename();
    walk(input, name.string());
  } else {
    std::string name = input.filename().string();
    add_file(input, name.empty() ? "file" : name, st);
  }
}

void ZipTreeBuilder::walk(const fs::path& dir, const std::string& name) {
  if (dir_options_ && !name.empty()) {
    try {
      zip_.add_directory(name + "/", *dir_options_);
    } catch (const formats::FormatError&) {
      // A refused folder entry leaves the folder's files in place.
    }
  }
  std::error_code ec;
  std::vector<fs::path> children;
  // A listing error ends the loop and keeps the children read so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  std::sort(children.begin(), children.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& child : children) {
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) continue;
    if (excluded_.count({st.st_dev, st.st_ino})) continue;
    // The root folder has no name of its own: its children start the names.
    std::string child_name = name.empty() ? child.filename().string() : name + "/" + child.filename().string();
    if (S_ISDIR(st.st_mode))
      walk(child, child_name);
    else if (S_ISREG(st.st_mode))
      add_file(child, child_name, st);
  }
}

void ZipTreeBuilder::add_file(const fs::path& path, const std::string& name, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return;
  // Without O_NONBLOCK, a path swapped for a FIFO since the stat could block here.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  base::File in(fd, path);
  formats::zip::ZipEntryOptions options = file_options_;
  options.size = uint64_t(st.st_size);
  zip_.start_file(name, options);
  std::vector<uint8_t> buf(kCopyPiece);
  for (;;) {
    size_t n = in.read_some(buf.data(), buf.size());
    if (!n) break;
    zip_.write({buf.data(), n});
  }
  zip_.finish_file();
  ++file_count_;
  // Adds the size from the stat, not the bytes copied.
  total_size_ += uint64_t(st.st_size);
}

}  // namespace morvane::app
