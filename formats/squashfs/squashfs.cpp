#include "formats/squashfs/squashfs.h"

#include <sqfs/compressor.h>
#include <sqfs/data_reader.h>
#include <sqfs/dir.h>
#include <sqfs/dir_reader.h>
#include <sqfs/error.h>
#include <sqfs/inode.h>
#include <sqfs/io.h>
#include <sqfs/super.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/io.h"
#include "engine/utf8.h"
#include "formats/times.h"

namespace morvane::formats::squashfs {

namespace {

std::string error_text(int code) {
  switch (code) {
    case SQFS_ERROR_ALLOC:
      return "out of memory";
    case SQFS_ERROR_IO:
      return "input/output error";
    case SQFS_ERROR_COMPRESSOR:
      return "a compressed block could not be decoded";
    case SQFS_ERROR_CORRUPTED:
      return "the image is damaged";
    case SQFS_ERROR_UNSUPPORTED:
      return "unsupported feature or compressor";
    case SQFS_ERROR_OVERFLOW:
      return "a size in the image overflows";
    case SQFS_ERROR_OUT_OF_BOUNDS:
      return "a location in the image lies outside it";
    case SFQS_ERROR_SUPER_MAGIC:
      return "not a SquashFS image (bad magic)";
    case SFQS_ERROR_SUPER_VERSION:
      return "unsupported SquashFS version";
    case SQFS_ERROR_SUPER_BLOCK_SIZE:
      return "invalid block size";
    case SQFS_ERROR_NOT_DIR:
      return "a directory entry does not lead to a directory";
    case SQFS_ERROR_LINK_LOOP:
      return "the directory tree loops back on itself";
    default:
      return "error " + std::to_string(code);
  }
}

[[noreturn]] void fail(int code, const std::string& context = {}) {
  FormatError::Kind kind = code == SQFS_ERROR_UNSUPPORTED || code == SFQS_ERROR_SUPER_VERSION
                               ? FormatError::Kind::Unsupported
                               : FormatError::Kind::Corrupt;
  throw FormatError(kind, context.empty() ? error_text(code) : context + error_text(code));
}

[[noreturn]] void corrupt(const std::string& what) { throw FormatError(FormatError::Kind::Corrupt, what); }

struct Free {
  void operator()(void* p) const { sqfs_free(p); }
};
struct Destroy {
  void operator()(void* p) const { sqfs_destroy(p); }
};
using Inode = std::unique_ptr<sqfs_inode_generic_t, Free>;

bool is_dir(const sqfs_inode_generic_t& i) {
  return i.base.type == SQFS_INODE_DIR || i.base.type == SQFS_INODE_EXT_DIR;
}

// Where a directory's listing lives: the key that detects a loop.
uint64_t listing_key(const sqfs_inode_generic_t& i) {
  if (i.base.type == SQFS_INODE_EXT_DIR) return uint64_t(i.data.dir_ext.start_block) << 16 | i.data.dir_ext.offset;
  return uint64_t(i.data.dir.start_block) << 16 | i.data.dir.offset;
}

uint32_t listing_size(const sqfs_inode_generic_t& i) {
  return i.base.type == SQFS_INODE_EXT_DIR ? i.data.dir_ext.size : i.data.dir.size;
}

}  // namespace

struct SquashfsReader::Impl {
  std::unique_ptr<sqfs_file_t, Destroy> file;
  sqfs_super_t super{};
  std::unique_ptr<sqfs_compressor_t, Destroy> cmp;
  std::unique_ptr<sqfs_dir_reader_t, Destroy> dirs;
  std::unique_ptr<sqfs_data_reader_t, Destroy> data;

  // A directory still to walk holds its own name and shares its parent's
  // path with its siblings: a wide tree below a long path would otherwise
  // keep one copy of that path per waiting directory.
  struct Pending {
    std::shared_ptr<const std::string> parent;
    std::string name;
    Inode inode;
    size_t depth;
  };
  std::vector<Pending> pending;  // directories still to walk, last first
  std::unordered_set<uint64_t> visited;
  bool open = false;                          // a listing is open in `dirs`
  std::shared_ptr<const std::string> prefix;  // path of the open listing ("" for the root)
  size_t depth = 0;

  Inode current;  // the file being read
  uint64_t current_size = 0;
  uint64_t current_pos = 0;

  explicit Impl(const std::filesystem::path& path) {
    const std::string prefix_text = "Failed to read SquashFS image: ";
    // Opened once ourselves first, so a missing or unreadable file fails
    // with the system's own error text.
    vault::File::open_read(path);
    file.reset(sqfs_open_file(path.c_str(), SQFS_FILE_OPEN_READ_ONLY | SQFS_FILE_OPEN_NO_CHARSET_XFRM));
    if (!file) throw FormatError(FormatError::Kind::Io, "Failed to open " + path.string());
    if (int r = sqfs_super_read(&super, file.get())) fail(r, prefix_text);
    // The library sizes the fragment table from the superblock's count
    // before reading it, so a hostile count would allocate gigabytes.
    if (super.fragment_entry_count > kMaxFragments)
      throw FormatError(FormatError::Kind::Limit, prefix_text + "too many fragments");
    if (super.bytes_used > file->get_size(file.get())) corrupt(prefix_text + "the image is cut short");
    sqfs_compressor_config_t cfg;
    if (int r = sqfs_compressor_config_init(&cfg, SQFS_COMPRESSOR(super.compression_id), super.block_size,
                                            SQFS_COMP_FLAG_UNCOMPRESS))
      fail(r, prefix_text);
    sqfs_compressor_t* c = nullptr;
    if (int r = sqfs_compressor_create(&cfg, &c)) fail(r, prefix_text);
    cmp.reset(c);
    dirs.reset(sqfs_dir_reader_create(&super, cmp.get(), file.get(), 0));
    data.reset(sqfs_data_reader_create(file.get(), super.block_size, cmp.get(), 0));
    if (!dirs || !data) throw std::bad_alloc();
    if (int r = sqfs_data_reader_load_fragment_table(data.get(), &super)) fail(r, prefix_text);
    sqfs_inode_generic_t* root = nullptr;
    if (int r = sqfs_dir_reader_get_root_inode(dirs.get(), &root)) fail(r, prefix_text);
    Inode root_inode(root);
    if (!is_dir(*root_inode)) corrupt(prefix_text + "the root is not a directory");
    visited.insert(listing_key(*root_inode));
    pending.push_back({std::make_shared<const std::string>(), "", std::move(root_inode), 0});
  }
};

SquashfsReader::SquashfsReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>(path)) {}
SquashfsReader::~SquashfsReader() = default;

std::string SquashfsReader::compressor() const {
  const char* n = sqfs_compressor_name_from_id(SQFS_COMPRESSOR(impl_->super.compression_id));
  return n ? n : "unknown";
}

bool SquashfsReader::next_entry(Entry& entry) {
  Impl& s = *impl_;
  s.current.reset();
  s.current_size = s.current_pos = 0;
  for (;;) {
    if (!s.open) {
      if (s.pending.empty()) return false;
      Impl::Pending next = std::move(s.pending.back());
      s.pending.pop_back();
      if (int r = sqfs_dir_reader_open_dir(s.dirs.get(), next.inode.get(), 0)) fail(r);
      if (next.parent->empty())
        s.prefix = std::make_shared<const std::string>(std::move(next.name));
      else
        s.prefix = std::make_shared<const std::string>(*next.parent + "/" + next.name);
      s.depth = next.depth;
      s.open = true;
    }
    sqfs_dir_entry_t* raw = nullptr;
    int r = sqfs_dir_reader_read(s.dirs.get(), &raw);
    if (r > 0) {
      s.open = false;
      continue;
    }
    if (r < 0) fail(r);
    std::unique_ptr<sqfs_dir_entry_t, Free> ent(raw);
    std::string_view bytes(reinterpret_cast<const char*>(ent->name), size_t(ent->size) + 1);
    if (bytes == "." || bytes == ".." || bytes.find('/') != std::string_view::npos ||
        bytes.find('\0') != std::string_view::npos)
      corrupt("SquashFS directory entry has an invalid name");
    sqfs_inode_generic_t* in = nullptr;
    if (int e = sqfs_dir_reader_get_inode(s.dirs.get(), &in)) fail(e);
    Inode inode(in);

    std::string name = vault::utf8_lossy(bytes);
    if (s.prefix->size() + 1 + name.size() > kMaxPathBytes)
      throw FormatError(FormatError::Kind::Limit,
                        "SquashFS path is longer than the limit of " + std::to_string(kMaxPathBytes) + " bytes");
    entry = Entry{};
    entry.path = s.prefix->empty() ? name : *s.prefix + "/" + name;
    entry.mode = inode->base.mode & 07777;
    entry.mtime_ns = unix_time_to_ns(inode->base.mod_time);
    switch (inode->base.type) {
      case SQFS_INODE_DIR:
      case SQFS_INODE_EXT_DIR:
        entry.type = EntryType::Directory;
        if (s.depth + 1 >= kMaxDepth)
          throw FormatError(FormatError::Kind::Limit, "SquashFS directory tree is too deep");
        if (s.pending.size() >= kMaxPending)
          throw FormatError(FormatError::Kind::Limit, "SquashFS image has too many directories");
        // An empty directory has no listing (size 3 stands for "." and
        // ".."), so its location may equal another's and proves nothing.
        if (listing_size(*inode) <= 3) return true;  // nothing in it to walk
        if (!s.visited.insert(listing_key(*inode)).second) corrupt("SquashFS directory tree loops back on itself");
        s.pending.push_back({s.prefix, std::move(name), std::move(inode), s.depth + 1});
        return true;
      case SQFS_INODE_FILE:
      case SQFS_INODE_EXT_FILE: {
        entry.type = EntryType::File;
        sqfs_u64 size = 0;
        sqfs_inode_get_file_size(inode.get(), &size);
        entry.size = size;
        s.current_size = size;
        s.current = std::move(inode);
        entry.method = compressor();
        return true;
      }
      case SQFS_INODE_SLINK:
      case SQFS_INODE_EXT_SLINK: {
        entry.type = EntryType::Symlink;
        size_t n = std::min<size_t>(inode->data.slink.target_size, inode->payload_bytes_used);
        entry.link_target = vault::utf8_lossy({reinterpret_cast<const char*>(inode->extra), n});
        return true;
      }
      default:
        entry.type = EntryType::Other;
        return true;
    }
  }
}

size_t SquashfsReader::read_data(std::span<uint8_t> buffer) {
  Impl& s = *impl_;
  if (!s.current || s.current_pos >= s.current_size || buffer.empty()) return 0;
  auto want =
      sqfs_u32(std::min<uint64_t>({uint64_t(buffer.size()), s.current_size - s.current_pos, uint64_t(1) << 30}));
  sqfs_s32 got = sqfs_data_reader_read(s.data.get(), s.current.get(), s.current_pos, buffer.data(), want);
  if (got < 0) fail(got);
  if (got == 0) corrupt("SquashFS file data ends early");
  s.current_pos += uint64_t(got);
  return size_t(got);
}

std::unique_ptr<ArchiveReader> open_squashfs(const std::filesystem::path& path) {
  return std::make_unique<SquashfsReader>(path);
}

bool sniff_squashfs(std::span<const uint8_t> head) {
  return head.size() >= 4 && std::memcmp(head.data(), "hsqs", 4) == 0;
}

}  // namespace morvane::formats::squashfs
