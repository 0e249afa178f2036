#include "formats/dmg/volume.h"

#include <libbfio.h>
#include <libfsapfs.h>
#include <libfshfs.h>
#include <stdio.h>

#include <exception>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "formats/dmg/dmg_limits.h"

namespace morvane::formats::dmg {
namespace {

// The two libraries share one shape of interface; these traits name each
// one's functions so the walk is written once.
struct Hfs {
  using entry_t = libfshfs_file_entry_t;
  using error_t = libfshfs_error_t;
  static constexpr const char* kLabel = "HFS+ error: ";
  static constexpr auto error_sprint = libfshfs_error_sprint;
  static constexpr auto error_free = libfshfs_error_free;
  static constexpr auto entry_free = libfshfs_file_entry_free;
  static constexpr auto name_size = libfshfs_file_entry_get_utf8_name_size;
  static constexpr auto name = libfshfs_file_entry_get_utf8_name;
  static constexpr auto link_size = libfshfs_file_entry_get_utf8_symbolic_link_target_size;
  static constexpr auto link = libfshfs_file_entry_get_utf8_symbolic_link_target;
  static constexpr auto sub_count = libfshfs_file_entry_get_number_of_sub_file_entries;
  static constexpr auto sub_entry = libfshfs_file_entry_get_sub_file_entry_by_index;
  static constexpr auto read = libfshfs_file_entry_read_buffer;
  static constexpr auto size = libfshfs_file_entry_get_size;
  static int identifier(entry_t* e, uint64_t* out, error_t** err) {
    uint32_t id = 0;
    int rc = libfshfs_file_entry_get_identifier(e, &id, err);
    *out = id;
    return rc;
  }
  static int mode(entry_t* e, uint32_t* out, error_t** err) {
    uint16_t m = 0;
    int rc = libfshfs_file_entry_get_file_mode(e, &m, err);
    *out = m;
    return rc;
  }
};

struct Apfs {
  using entry_t = libfsapfs_file_entry_t;
  using error_t = libfsapfs_error_t;
  static constexpr const char* kLabel = "APFS error: ";
  static constexpr auto error_sprint = libfsapfs_error_sprint;
  static constexpr auto error_free = libfsapfs_error_free;
  static constexpr auto entry_free = libfsapfs_file_entry_free;
  static constexpr auto name_size = libfsapfs_file_entry_get_utf8_name_size;
  static constexpr auto name = libfsapfs_file_entry_get_utf8_name;
  static constexpr auto link_size = libfsapfs_file_entry_get_utf8_symbolic_link_target_size;
  static constexpr auto link = libfsapfs_file_entry_get_utf8_symbolic_link_target;
  static constexpr auto sub_count = libfsapfs_file_entry_get_number_of_sub_file_entries;
  static constexpr auto sub_entry = libfsapfs_file_entry_get_sub_file_entry_by_index;
  static constexpr auto read = libfsapfs_file_entry_read_buffer;
  static constexpr auto size = libfsapfs_file_entry_get_size;
  static constexpr auto identifier = libfsapfs_file_entry_get_identifier;
  static int mode(entry_t* e, uint32_t* out, error_t** err) {
    uint16_t m = 0;
    int rc = libfsapfs_file_entry_get_file_mode(e, &m, err);
    *out = m;
    return rc;
  }
};

template <typename L>
[[noreturn]] void fail(typename L::error_t* err, const std::string& what) {
  std::string text = what;
  if (err) {
    char buf[512] = {};
    if (L::error_sprint(err, buf, sizeof buf) > 0) text += ": " + std::string(buf);
    L::error_free(&err);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  throw FormatError(FormatError::Kind::Corrupt, L::kLabel + text);
}

// Reads a library string of the given size (terminator included).
template <typename L, typename SizeFn, typename GetFn>
std::string get_text(typename L::entry_t* e, SizeFn size_fn, GetFn get_fn, const char* what) {
  typename L::error_t* err = nullptr;
  size_t n = 0;
  if (size_fn(e, &n, &err) != 1) fail<L>(err, std::string("cannot read ") + what);
  if (n == 0) return {};
  if (n > 64 * 1024) fail<L>(nullptr, std::string(what) + " longer than 64 KiB");
  std::string s(n, '\0');
  if (get_fn(e, reinterpret_cast<uint8_t*>(s.data()), n, &err) != 1) fail<L>(err, std::string("cannot read ") + what);
  s.resize(n - 1);
  return s;
}

// The partition image as a libbfio handle: the file-system libraries read
// it through these callbacks, which decode what they ask for and nothing
// else. A failure cannot cross the C libraries as an exception: it is kept
// and thrown again once the library call returns.
struct ImageIo {
  PartitionImage* image;
  std::exception_ptr* pending;
  uint64_t pos = 0;
};

ImageIo* io_of(intptr_t* h) { return reinterpret_cast<ImageIo*>(h); }

libbfio_handle_t* make_handle(ImageIo& io) {
  libbfio_handle_t* handle = nullptr;
  int rc = libbfio_handle_initialize(
      &handle, reinterpret_cast<intptr_t*>(&io),
      [](intptr_t** h, libbfio_error_t**) {
        delete io_of(*h);  // only clones are handed over to the library
        *h = nullptr;
        return 1;
      },
      [](intptr_t** dst, intptr_t* src, libbfio_error_t**) {
        *dst = reinterpret_cast<intptr_t*>(new ImageIo(*io_of(src)));
        return 1;
      },
      [](intptr_t*, int flags, libbfio_error_t**) { return (flags & LIBBFIO_ACCESS_FLAG_WRITE) ? -1 : 1; },
      [](intptr_t*, libbfio_error_t**) { return 0; },
      [](intptr_t* h, uint8_t* buf, size_t size, libbfio_error_t**) -> ssize_t {
        ImageIo& io = *io_of(h);
        try {
          size_t n = io.image->read_at(buf, size, io.pos);
          io.pos += n;
          return ssize_t(n);
        } catch (...) {
          if (!*io.pending) *io.pending = std::current_exception();
          return -1;
        }
      },
      [](intptr_t*, const uint8_t*, size_t, libbfio_error_t**) -> ssize_t { return -1; },
      [](intptr_t* h, off64_t offset, int whence, libbfio_error_t**) -> off64_t {
        ImageIo& io = *io_of(h);
        const int64_t base = whence == SEEK_CUR ? int64_t(io.pos) : whence == SEEK_END ? int64_t(io.image->size()) : 0;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
        if ((offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base)) return -1;
        io.pos = uint64_t(base + offset);
        return off64_t(io.pos);
      },
      [](intptr_t*, libbfio_error_t**) { return 1; }, [](intptr_t*, libbfio_error_t**) { return 1; },
      [](intptr_t* h, size64_t* size, libbfio_error_t**) {
        *size = io_of(h)->image->size();
        return 1;
      },
      LIBBFIO_FLAG_IO_HANDLE_NON_MANAGED | LIBBFIO_FLAG_IO_HANDLE_CLONE_BY_FUNCTION, nullptr);
  if (rc != 1) throw FormatError(FormatError::Kind::Corrupt, "DMG error: cannot start reading the partition");
  return handle;
}

// Runs a step that calls into a library; a failure of the image under it
// is reported as itself, not as the library's vaguer text.
template <class F>
auto guarded(std::exception_ptr& pending, F&& f) {
  try {
    return f();
  } catch (const FormatError&) {
    if (pending) std::rethrow_exception(std::exchange(pending, nullptr));
    throw;
  }
}

template <typename L>
class Walk final : public Volume {
 public:
  using GetRoot = int (*)(void* owner, typename L::entry_t** root, typename L::error_t** err);
  Walk(void* owner, GetRoot get_root, std::exception_ptr& pending, bool hfs)
      : owner_(owner), get_root_(get_root), pending_(pending), hfs_(hfs) {
    rewind();
  }
  ~Walk() override { clear(); }

  void rewind() override {
    guarded(pending_, [&] {
      clear();
      typename L::entry_t* root = nullptr;
      typename L::error_t* err = nullptr;
      if (get_root_(owner_, &root, &err) != 1) fail<L>(err, "cannot open the root folder");
      push(root, "");
    });
  }

  bool next(Entry& entry) override {
    return guarded(pending_, [&] { return step(entry); });
  }

  size_t read(uint8_t* p, size_t n) override {
    return guarded(pending_, [&] { return read_some(p, n); });
  }

 private:
  struct Frame {
    typename L::entry_t* dir;
    std::string path;
    int count;
    int next;
  };

  bool step(Entry& entry) {
    release_current();
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next >= top.count) {
        L::entry_free(&top.dir, nullptr);
        stack_.pop_back();
        continue;
      }
      int i = top.next++;
      if (++seen_ > kMaxEntries)
        throw FormatError(FormatError::Kind::Limit, std::string(L::kLabel) + "too many entries");
      typename L::entry_t* e = nullptr;
      typename L::error_t* err = nullptr;
      if (L::sub_entry(top.dir, i, &e, &err) != 1) fail<L>(err, "cannot read an entry of /" + top.path);
      std::string name = get_text<L>(e, L::name_size, L::name, "a name");
      if (is_metadata(name)) {
        L::entry_free(&e, nullptr);
        continue;
      }
      std::string path = top.path.empty() ? name : top.path + "/" + name;
      uint32_t mode = 0;
      if (L::mode(e, &mode, &err) != 1) fail<L>(err, "cannot read the mode of /" + path);
      entry = Entry{};
      entry.path = path;
      entry.mode = mode & 07777;
      switch (mode & 0170000) {
        case 0040000:
          entry.type = EntryType::Directory;
          if (stack_.size() > kMaxDepth)
            throw FormatError(FormatError::Kind::Limit,
                              std::string(L::kLabel) + "folders nested deeper than " + std::to_string(kMaxDepth));
          push(e, path);
          return true;
        case 0120000:
          entry.type = EntryType::Symlink;
          entry.link_target = get_text<L>(e, L::link_size, L::link, "a link target");
          L::entry_free(&e, nullptr);
          return true;
        default: {
          entry.type = EntryType::File;
          uint64_t size = 0;
          if (L::size(e, &size, &err) != 1) fail<L>(err, "cannot read the size of /" + path);
          entry.size = size;
          current_ = e;
          current_path_ = path;
          remaining_ = size;
          return true;
        }
      }
    }
    return false;
  }

  size_t read_some(uint8_t* p, size_t n) {
    if (!current_ || remaining_ == 0) return 0;
    typename L::error_t* err = nullptr;
    size_t want = size_t(std::min<uint64_t>(n, remaining_));
    ssize_t got = L::read(current_, p, want, &err);
    if (got < 0) fail<L>(err, "cannot read /" + current_path_);
    if (got == 0) fail<L>(nullptr, "/" + current_path_ + " ends before its size");
    remaining_ -= uint64_t(got);
    return size_t(got);
  }

  // The HFS+ folder of hard-linked files' data, at the root: its name
  // starts with four NULs, which the library may show as U+2400 each.
  bool is_metadata(const std::string& name) const {
    if (name.find('\0') != std::string::npos) return true;
    return hfs_ && stack_.size() == 1 && name == "\u2400\u2400\u2400\u2400HFS+ Private Data";
  }

  // Every folder is walked once: in a sound catalog each has one parent,
  // so meeting one again means the catalog loops, which would otherwise
  // repeat the same entries until the depth limit.
  void push(typename L::entry_t* dir, std::string path) {
    typename L::error_t* err = nullptr;
    uint64_t id = 0;
    if (L::identifier(dir, &id, &err) != 1) {
      L::entry_free(&dir, nullptr);
      fail<L>(err, "cannot read the identifier of /" + path);
    }
    if (!visited_.insert(id).second) {
      L::entry_free(&dir, nullptr);
      throw FormatError(FormatError::Kind::Corrupt,
                        std::string(L::kLabel) + "the folder /" + path + " is met twice: the catalog loops");
    }
    int count = 0;
    if (L::sub_count(dir, &count, &err) != 1) {
      L::entry_free(&dir, nullptr);
      fail<L>(err, "cannot list /" + path);
    }
    stack_.push_back({dir, std::move(path), count, 0});
  }
  void release_current() {
    if (current_) L::entry_free(&current_, nullptr);
    current_ = nullptr;
  }
  void clear() {
    release_current();
    for (auto& f : stack_) L::entry_free(&f.dir, nullptr);
    stack_.clear();
    visited_.clear();
    seen_ = 0;
  }

  void* owner_;
  GetRoot get_root_;
  std::exception_ptr& pending_;
  bool hfs_;
  std::vector<Frame> stack_;
  std::unordered_set<uint64_t> visited_;
  typename L::entry_t* current_ = nullptr;
  std::string current_path_;
  uint64_t remaining_ = 0;
  size_t seen_ = 0;
};

// What both volumes hold: the image handle the library reads through.
class ImageHandle {
 public:
  explicit ImageHandle(PartitionImage& image) : io_{&image, &pending_}, handle_(make_handle(io_)) {}
  ~ImageHandle() { libbfio_handle_free(&handle_, nullptr); }
  ImageHandle(const ImageHandle&) = delete;
  ImageHandle& operator=(const ImageHandle&) = delete;
  libbfio_handle_t* get() { return handle_; }
  std::exception_ptr& pending() { return pending_; }
  // A failed open: the image's own Limit error (too much decoding) stands,
  // anything else is the library's verdict on a partition it cannot read.
  void rethrow_limit() {
    if (!pending_) return;
    try {
      std::rethrow_exception(std::exchange(pending_, nullptr));
    } catch (const FormatError& e) {
      if (e.kind() == FormatError::Kind::Limit) throw;
    }
  }

 private:
  std::exception_ptr pending_;
  ImageIo io_;
  libbfio_handle_t* handle_;
};

class HfsVolume final : public Volume {
 public:
  explicit HfsVolume(PartitionImage& image) : io_(image) {
    libfshfs_error_t* err = nullptr;
    if (libfshfs_volume_initialize(&volume_, &err) != 1) fail<Hfs>(err, "cannot start the reader");
    if (libfshfs_volume_open_file_io_handle(volume_, io_.get(), LIBFSHFS_OPEN_READ, &err) != 1) {
      libfshfs_volume_free(&volume_, nullptr);
      io_.rethrow_limit();
      fail<Hfs>(err, "not a readable HFS+ volume");
    }
    walk_ = std::make_unique<Walk<Hfs>>(
        volume_,
        [](void* v, libfshfs_file_entry_t** root, libfshfs_error_t** e) {
          return libfshfs_volume_get_root_directory(static_cast<libfshfs_volume_t*>(v), root, e);
        },
        io_.pending(), true);
  }
  ~HfsVolume() override {
    walk_.reset();
    libfshfs_volume_close(volume_, nullptr);
    libfshfs_volume_free(&volume_, nullptr);
  }
  bool next(Entry& e) override { return walk_->next(e); }
  size_t read(uint8_t* p, size_t n) override { return walk_->read(p, n); }
  void rewind() override { walk_->rewind(); }

 private:
  ImageHandle io_;
  libfshfs_volume_t* volume_ = nullptr;
  std::unique_ptr<Walk<Hfs>> walk_;
};

class ApfsVolume final : public Volume {
 public:
  explicit ApfsVolume(PartitionImage& image) : io_(image) {
    libfsapfs_error_t* err = nullptr;
    if (libfsapfs_container_initialize(&container_, &err) != 1) fail<Apfs>(err, "cannot start the reader");
    if (libfsapfs_container_open_file_io_handle(container_, io_.get(), LIBFSAPFS_OPEN_READ, &err) != 1) {
      libfsapfs_container_free(&container_, nullptr);
      io_.rethrow_limit();
      fail<Apfs>(err, "not a readable APFS container");
    }
    int count = 0;
    if (libfsapfs_container_get_number_of_volumes(container_, &count, &err) != 1 || count < 1) {
      close();
      io_.rethrow_limit();
      fail<Apfs>(err, "the container holds no volume");
    }
    if (libfsapfs_container_get_volume_by_index(container_, 0, &volume_, &err) != 1) {
      close();
      io_.rethrow_limit();
      fail<Apfs>(err, "cannot open the first volume");
    }
    if (libfsapfs_volume_is_locked(volume_, &err) == 1) {
      close();
      throw FormatError(FormatError::Kind::Unsupported, "unsupported: encrypted APFS volume");
    }
    walk_ = std::make_unique<Walk<Apfs>>(
        volume_,
        [](void* v, libfsapfs_file_entry_t** root, libfsapfs_error_t** e) {
          return libfsapfs_volume_get_root_directory(static_cast<libfsapfs_volume_t*>(v), root, e);
        },
        io_.pending(), false);
  }
  ~ApfsVolume() override { close(); }
  bool next(Entry& e) override { return walk_->next(e); }
  size_t read(uint8_t* p, size_t n) override { return walk_->read(p, n); }
  void rewind() override { walk_->rewind(); }

 private:
  void close() {
    walk_.reset();
    if (volume_) libfsapfs_volume_free(&volume_, nullptr);
    if (container_) {
      libfsapfs_container_close(container_, nullptr);
      libfsapfs_container_free(&container_, nullptr);
    }
  }
  ImageHandle io_;
  libfsapfs_container_t* container_ = nullptr;
  libfsapfs_volume_t* volume_ = nullptr;
  std::unique_ptr<Walk<Apfs>> walk_;
};

}  // namespace

std::unique_ptr<Volume> open_volume(PartitionImage& image, PartitionKind kind) {
  if (kind == PartitionKind::Apfs) return std::make_unique<ApfsVolume>(image);
  return std::make_unique<HfsVolume>(image);
}

}  // namespace morvane::formats::dmg
