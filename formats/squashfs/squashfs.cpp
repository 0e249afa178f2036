#include "formats/squashfs/squashfs.h"

#include <sqfs/compressor.h>
#include <sqfs/data_reader.h>
#include <sqfs/dir.h>
#include <sqfs/error.h>
#include <sqfs/inode.h>
#include <sqfs/io.h>
#include <sqfs/meta_reader.h>
#include <sqfs/super.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/io.h"
#include "base/le.h"
#include "base/utf8.h"
#include "formats/handed_over.h"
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

// A copy of an inode, block list included, for another thread.
Inode copy_inode(const sqfs_inode_generic_t& i) {
  const size_t n = sizeof(sqfs_inode_generic_t) + i.payload_bytes_available;
  void* p = std::malloc(n);
  if (!p) throw std::bad_alloc();
  std::memcpy(p, &i, n);
  return Inode(static_cast<sqfs_inode_generic_t*>(p));
}

// A decompressor and a data reader over `file`: each thread reading file
// data needs its own (both keep buffers between calls).
struct DataReading {
  std::unique_ptr<sqfs_compressor_t, Destroy> cmp;
  std::unique_ptr<sqfs_data_reader_t, Destroy> data;

  DataReading(sqfs_file_t* file, const sqfs_super_t& super, const std::string& context) {
    sqfs_compressor_config_t cfg;
    if (int r = sqfs_compressor_config_init(&cfg, SQFS_COMPRESSOR(super.compression_id), super.block_size,
                                            SQFS_COMP_FLAG_UNCOMPRESS))
      fail(r, context);
    sqfs_compressor_t* c = nullptr;
    if (int r = sqfs_compressor_create(&cfg, &c)) fail(r, context);
    cmp.reset(c);
    data.reset(sqfs_data_reader_create(file, super.block_size, cmp.get(), 0));
    if (!data) throw std::bad_alloc();
    if (int r = sqfs_data_reader_load_fragment_table(data.get(), &super)) fail(r, context);
  }
};

// The file being read: its inode and how far it has been read.
struct Current {
  Inode inode;
  uint64_t size = 0;
  uint64_t pos = 0;

  void clear() {
    inode.reset();
    size = pos = 0;
  }
  size_t read(sqfs_data_reader_t* data, std::span<uint8_t> buffer) {
    if (!inode || pos >= size || buffer.empty()) return 0;
    auto want = sqfs_u32(std::min<uint64_t>({uint64_t(buffer.size()), size - pos, uint64_t(1) << 30}));
    sqfs_s32 got = sqfs_data_reader_read(data, inode.get(), pos, buffer.data(), want);
    if (got < 0) fail(got);
    if (got == 0) corrupt("SquashFS file data ends early");
    pos += uint64_t(got);
    return size_t(got);
  }
};

using HandedOver = formats::HandedOver<Inode>;

// A second reading position for another thread: it reads the files the
// walk handed over, through the image's file (the library reads it at
// offsets) with a decompressor and data reader of its own.
class SquashfsFork final : public ArchiveReader {
 public:
  SquashfsFork(sqfs_file_t* file, const sqfs_super_t& super, std::shared_ptr<HandedOver> handed)
      : reading_(file, super, "Failed to read SquashFS image: "), handed_(std::move(handed)) {}
  void seek_entry(uint64_t index) override { next_ = index; }
  bool next_entry(Entry& entry) override {
    current_.clear();
    std::optional<Inode> inode = handed_->take(next_);
    if (!inode) return false;
    current_.inode = std::move(*inode);
    sqfs_u64 size = 0;
    sqfs_inode_get_file_size(current_.inode.get(), &size);
    current_.size = size;
    entry = Entry{};
    entry.size = size;
    ++next_;
    return true;
  }
  size_t read_data(std::span<uint8_t> buffer) override { return current_.read(reading_.data.get(), buffer); }

 private:
  DataReading reading_;
  std::shared_ptr<HandedOver> handed_;
  Current current_;
  uint64_t next_ = 0;
};

}  // namespace

struct SquashfsReader::Impl {
  std::unique_ptr<sqfs_file_t, Destroy> file;
  sqfs_super_t super{};
  std::optional<DataReading> reading;
  // Listings and inodes are read here, not through the library's
  // directory reader, so that an inode's declared sizes are looked at
  // before the library allocates by them.
  std::unique_ptr<sqfs_meta_reader_t, Destroy> listings;
  std::unique_ptr<sqfs_meta_reader_t, Destroy> inodes;
  sqfs_readdir_state_t listing{};
  LinkText link;  // the current entry's, when it is a symbolic link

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
  // The first name of each file of several names, by where its inode
  // lies: names that lead to one inode record are one file, whatever
  // else they claim. The folder's path is shared with its listing; the
  // places are the image's to choose, so they are ordered, never hashed.
  struct FirstName {
    std::shared_ptr<const std::string> folder;
    std::string name;
  };
  std::map<uint64_t, FirstName> first_names;
  std::unordered_set<uint64_t> visited;
  bool open = false;                          // `listing` is open
  std::shared_ptr<const std::string> prefix;  // path of the open listing ("" for the root)
  size_t depth = 0;

  Current current;
  uint64_t index = 0;  // of the current entry, counted from 1
  std::shared_ptr<HandedOver> handed = std::make_shared<HandedOver>();

  explicit Impl(const std::filesystem::path& path) {
    const std::string prefix_text = "Failed to read SquashFS image: ";
    // Opened once ourselves first, so a missing or unreadable file fails
    // with the system's own error text.
    base::File::open_read(path);
    file.reset(sqfs_open_file(path.c_str(), SQFS_FILE_OPEN_READ_ONLY | SQFS_FILE_OPEN_NO_CHARSET_XFRM));
    if (!file) throw FormatError(FormatError::Kind::Io, "Failed to open " + path.string());
    if (int r = sqfs_super_read(&super, file.get())) fail(r, prefix_text);
    // The library sizes the fragment table from the superblock's count
    // before reading it, so a hostile count would allocate gigabytes.
    if (super.fragment_entry_count > kMaxFragments)
      throw FormatError(FormatError::Kind::Limit, prefix_text + "too many fragments");
    if (super.bytes_used > file->get_size(file.get())) corrupt(prefix_text + "the image is cut short");
    reading.emplace(file.get(), super, prefix_text);
    sqfs_compressor_t* cmp = reading->cmp.get();
    listings.reset(sqfs_meta_reader_create(file.get(), cmp, super.directory_table_start, super.bytes_used));
    inodes.reset(sqfs_meta_reader_create(file.get(), cmp, super.inode_table_start, super.directory_table_start));
    if (!listings || !inodes) throw std::bad_alloc();
    Inode root_inode = read_inode(super.root_inode_ref, prefix_text);
    if (!is_dir(*root_inode)) corrupt(prefix_text + "the root is not a directory");
    visited.insert(listing_key(*root_inode));
    pending.push_back({std::make_shared<const std::string>(), "", std::move(root_inode), 0});
  }

  // A later name of the inode at `ref` becomes a hard link to its first
  // one, which keeps its data too, so it reads whole where that first
  // name was left out.
  void name_again(Entry& entry, uint64_t ref, const std::string& name) {
    if (auto it = first_names.find(ref); it != first_names.end()) {
      const FirstName& first = it->second;
      entry.type = EntryType::Hardlink;
      entry.link_target = first.folder->empty() ? first.name : *first.folder + "/" + first.name;
    } else if (first_names.size() < kMaxLinkedFiles) {
      first_names.emplace(ref, FirstName{prefix, name});
    }
  }

  // The inode at `ref`, once what the library would allocate for it is
  // known to be within our limits: it sizes a file's block list and a
  // link's target from the inode's own header before reading them.
  Inode read_inode(uint64_t ref, const std::string& context = {}) {
    const uint64_t block = ref >> 16;  // from the table's start, which only the seek adds itself
    const size_t offset = size_t(ref & 0xFFFF);
    if (int r = sqfs_meta_reader_seek(inodes.get(), super.inode_table_start + block, offset)) fail(r, context);
    uint8_t head[16 + 40];
    if (int r = sqfs_meta_reader_read(inodes.get(), head, 16)) fail(r, context);
    const uint16_t type = base::load_le16(head);
    uint8_t* body = head + 16;
    uint64_t file_size = 0;
    uint32_t fragment = 0;
    if (type == SQFS_INODE_FILE || type == SQFS_INODE_EXT_FILE) {
      const bool ext = type == SQFS_INODE_EXT_FILE;
      if (int r = sqfs_meta_reader_read(inodes.get(), body, ext ? 40 : 16)) fail(r, context);
      file_size = ext ? base::load_le64(body + 8) : base::load_le32(body + 12);
      fragment = base::load_le32(body + (ext ? 28 : 4));
      const uint64_t blocks =
          file_size / super.block_size + (file_size % super.block_size != 0 && fragment == 0xFFFFFFFF ? 1 : 0);
      if (blocks > kMaxFileBlocks)
        throw FormatError(FormatError::Kind::Limit,
                          context + "a file has more blocks than the limit of " + std::to_string(kMaxFileBlocks));
    } else if (type == SQFS_INODE_SLINK || type == SQFS_INODE_EXT_SLINK) {
      if (int r = sqfs_meta_reader_read(inodes.get(), body, 8)) fail(r, context);
      if (base::load_le32(body + 4) > kMaxLinkTarget)
        throw FormatError(FormatError::Kind::Limit, context + "a link's target is longer than the limit");
    }
    sqfs_inode_generic_t* raw = nullptr;
    if (int r = sqfs_meta_reader_read_inode(inodes.get(), &super, block, offset, &raw)) fail(r, context);
    return Inode(raw);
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
  s.current.clear();
  s.link.clear();
  for (;;) {
    if (!s.open) {
      if (s.pending.empty()) return false;
      Impl::Pending next = std::move(s.pending.back());
      s.pending.pop_back();
      if (int r = sqfs_readdir_state_init(&s.listing, &s.super, next.inode.get())) fail(r);
      if (next.parent->empty())
        s.prefix = std::make_shared<const std::string>(std::move(next.name));
      else
        s.prefix = std::make_shared<const std::string>(*next.parent + "/" + next.name);
      s.depth = next.depth;
      s.open = true;
    }
    sqfs_dir_entry_t* raw = nullptr;
    uint64_t ref = 0;
    int r = sqfs_meta_reader_readdir(s.listings.get(), &s.listing, &raw, nullptr, &ref);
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
    Inode inode = s.read_inode(ref);

    std::string name = base::utf8_lossy(bytes);
    if (s.prefix->size() + 1 + name.size() > kMaxPathBytes)
      throw FormatError(FormatError::Kind::Limit,
                        "SquashFS path is longer than the limit of " + std::to_string(kMaxPathBytes) + " bytes");
    ++s.index;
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
        // Only the extended record counts links; an empty file is no
        // content to share.
        if (size > 0 && inode->base.type == SQFS_INODE_EXT_FILE && inode->data.file_ext.nlink > 1)
          s.name_again(entry, ref, name);
        s.current.size = size;
        s.current.inode = std::move(inode);
        entry.method = compressor();
        return true;
      }
      case SQFS_INODE_SLINK:
      case SQFS_INODE_EXT_SLINK: {
        entry.type = EntryType::Symlink;
        size_t n = std::min<size_t>(inode->data.slink.target_size, inode->payload_bytes_used);
        entry.link_target = base::utf8_lossy({reinterpret_cast<const char*>(inode->extra), n});
        s.link.hold(entry);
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
  if (s.link.active()) return s.link.read(buffer);
  return s.current.read(s.reading->data.get(), buffer);
}

std::optional<uint64_t> SquashfsReader::part() {
  Impl& s = *impl_;
  if (!s.current.inode || s.super.fragment_entry_count > kMaxForkFragments) return std::nullopt;
  // Files decode apart from each other; the fork that reads this one finds
  // its inode here.
  s.handed->keep(s.index - 1, [&] { return copy_inode(*s.current.inode); });
  return s.index - 1;
}

std::unique_ptr<ArchiveReader> SquashfsReader::fork() {
  Impl& s = *impl_;
  if (s.super.fragment_entry_count > kMaxForkFragments) return nullptr;
  return std::make_unique<SquashfsFork>(s.file.get(), s.super, s.handed);
}

std::unique_ptr<ArchiveReader> open_squashfs(const std::filesystem::path& path) {
  return std::make_unique<SquashfsReader>(path);
}

}  // namespace morvane::formats::squashfs
