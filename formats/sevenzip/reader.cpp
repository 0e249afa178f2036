// Our own 7z reader, written from the published 7z format description: no
// Debian library reads encrypted 7z archives or BCJ2 streams.
#include "formats/sevenzip/reader.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include "base/error.h"
#include "base/io.h"
#include "base/le.h"
#include "formats/sevenzip/format.h"
#include "formats/sevenzip/tables.h"
#include "formats/streams/read_ahead.h"

namespace morvane::formats::sevenzip {

namespace {

// Blocks from this size on are decoded ahead of their reader.
constexpr uint64_t kDecodeAheadFrom = 8ull << 20;

// Verifies a folder's own CRC-32 when its output has been read to the end.
class FolderCrcCheck final : public InputStream {
 public:
  FolderCrcCheck(std::unique_ptr<InputStream> in, uint64_t size, uint32_t expected)
      : in_(std::move(in)), left_(size), expected_(expected) {}
  size_t read_some(void* p, size_t n) override {
    size_t got = in_->read_some(p, n);
    crc_ = crc32_of(crc_, static_cast<uint8_t*>(p), got);
    left_ -= std::min<uint64_t>(left_, got);
    if (got && left_ == 0 && crc_ != expected_) throw_corrupt("CRC mismatch in a compressed block");
    return got;
  }

 private:
  std::unique_ptr<InputStream> in_;
  uint64_t left_;
  uint32_t expected_, crc_ = 0;
};

}  // namespace

SevenZipReader::SevenZipReader(const std::filesystem::path& path, std::optional<std::string> password,
                               ReaderLimits limits)
    : SevenZipReader(std::make_unique<FileSource>(base::File::open_read(path)), std::move(password), limits) {}

SevenZipReader::SevenZipReader(std::unique_ptr<ByteSource> source, std::optional<std::string> password,
                               ReaderLimits limits)
    : src_(std::move(source)), limits_(limits), keys_(std::move(password), limits.max_kdf_cycles_power) {
  open();
}

SevenZipReader::~SevenZipReader() = default;

namespace {

// The source of the reader a fork was made from, read at the fork's own
// offsets.
class SharedSource final : public ByteSource {
 public:
  explicit SharedSource(const ByteSource& s) : s_(s) {}
  uint64_t size() const override { return s_.size(); }
  void read_at(uint64_t offset, void* p, size_t n) const override { s_.read_at(offset, p, n); }

 private:
  const ByteSource& s_;
};

// Copying the tables for another thread pays while they are small beside
// the data they describe.
constexpr uint64_t kMaxForkedTables = 32ull << 20;

}  // namespace

SevenZipReader::SevenZipReader(const SevenZipReader& parent, ForkOf)
    : src_(std::make_unique<SharedSource>(*parent.src_)),
      limits_(parent.limits_),
      keys_(parent.keys_),
      streams_(parent.streams_ ? std::make_unique<Streams>(*parent.streams_) : nullptr),
      items_(parent.items_),
      names_(parent.names_),
      mtimes_(parent.mtimes_),
      attribs_(parent.attribs_),
      encrypted_(parent.encrypted_),
      header_encrypted_(parent.header_encrypted_) {}

ArchiveInfo SevenZipReader::info() {
  ArchiveInfo i;
  i.entries = entry_count();
  i.encrypted = encrypted_;
  i.names_encrypted = header_encrypted_;
  if (encrypted_) {
    i.cipher = "AES-256";
    i.kdf = "SHA-256";  // iterated over the salted password
  }
  return i;
}

std::optional<uint64_t> SevenZipReader::data_size() {
  uint64_t total = 0;
  // Sizes come from the archive: a sum that wraps would read as little.
  for (const Item& it : items_)
    if (it.has_stream) total = it.size > UINT64_MAX - total ? UINT64_MAX : total + it.size;
  return total;
}

std::optional<uint64_t> SevenZipReader::part() {
  if (!streams_ || streams_->folders.size() < 2 || !current_ || !items_[*current_].has_stream) return std::nullopt;
  return items_[*current_].folder;
}

uint64_t SevenZipReader::part_memory() {
  const auto p = part();
  if (!p) return 0;
  const Folder& f = streams_->folders[*p];
  // The window is filled no further than the data it decodes.
  uint64_t window = 0;
  for (const Coder& c : f.coders) {
    if (c.method == kMethodLzma && c.props.size() >= 5)
      window = std::max<uint64_t>(window, base::load_le32(&c.props[1]));
    if (c.method == kMethodLzma2 && !c.props.empty() && c.props[0] <= 40)
      window = std::max<uint64_t>(window, (uint64_t(2) | (c.props[0] & 1)) << (c.props[0] / 2 + 11));
  }
  const uint64_t ahead =
      f.unpack_size() >= kDecodeAheadFrom ? streams::ReadAhead::kMaxBlocks * streams::ReadAhead::kBlock : 0;
  return std::min(window, f.unpack_size()) + (1 << 20) + ahead;
}

std::unique_ptr<ArchiveReader> SevenZipReader::fork() {
  const uint64_t tables = items_.size() * sizeof(Item) + names_.size() + mtimes_.size() * sizeof(int64_t) +
                          attribs_.size() * sizeof(uint32_t) +
                          (streams_ ? streams_->folders.size() * sizeof(Folder) : 0);
  if (tables > kMaxForkedTables) return nullptr;
  return std::unique_ptr<ArchiveReader>(new SevenZipReader(*this, ForkOf{}));
}

void SevenZipReader::seek_entry(uint64_t index) {
  next_ = size_t(std::min<uint64_t>(index, items_.size()));
  current_.reset();
}

std::vector<uint8_t> SevenZipReader::decode_whole_folder(const Streams& s, size_t folder) {
  const Folder& f = s.folders[folder];
  if (f.unpack_size() > limits_.max_header_size) throw_limit("header size beyond the limit");
  // Grown as data arrives: the declared size alone allocates nothing.
  std::vector<uint8_t> out;
  try {
    auto in = folder_stream(s, folder);
    constexpr size_t kStep = 1 << 20;
    while (out.size() < f.unpack_size()) {
      size_t at = out.size();
      out.resize(at + size_t(std::min<uint64_t>(kStep, f.unpack_size() - at)));
      in->read_exact(out.data() + at, out.size() - at);
    }
    if (f.crc && crc32_of(0, out.data(), out.size()) != *f.crc) throw_corrupt("header CRC mismatch");
  } catch (const FormatError& e) {
    if (e.kind() == FormatError::Kind::Corrupt && f.encrypted())
      throw FormatError(FormatError::Kind::WrongPassword,
                        "7z: wrong password, or the encrypted header is damaged (" + std::string(e.what()) + ")");
    throw;
  } catch (const base::ArchiveError& e) {
    if (!e.is_io(base::IoKind::UnexpectedEof)) throw;
    if (f.encrypted())
      throw FormatError(FormatError::Kind::WrongPassword, "7z: wrong password, or the encrypted header is damaged");
    throw_corrupt("header data ends early");
  }
  return out;
}

std::unique_ptr<InputStream> SevenZipReader::folder_stream(const Streams& s, size_t index) {
  const Folder& f = s.folders[index];
  // Index of the first in stream of each coder (every coder has one output).
  std::vector<uint32_t> first_in;
  uint32_t acc = 0;
  for (const Coder& c : f.coders) {
    if (c.num_out != 1) throw_unsupported("coders with several outputs are not supported");
    first_in.push_back(acc);
    acc += c.num_in;
  }
  std::vector<bool> used(f.coders.size(), false);

  std::function<std::unique_ptr<InputStream>(uint32_t)> build_out;
  auto build_in = [&](uint32_t in) -> std::unique_ptr<InputStream> {
    for (auto& bp : f.bind_pairs)
      if (bp.first == in) return build_out(bp.second);
    for (size_t j = 0; j < f.packed.size(); ++j) {
      if (f.packed[j] != in) continue;
      size_t p = f.first_pack + j;
      if (p >= s.pack_offsets.size()) throw_corrupt("missing packed stream");
      return make_pack_stream(*src_, s.pack_offsets[p], s.pack_sizes[p]);
    }
    throw_corrupt("unbound coder input");
  };
  auto coder_fed_by = [&](uint32_t in) -> std::optional<uint32_t> {
    for (auto& bp : f.bind_pairs)
      if (bp.first == in) return bp.second;
    return std::nullopt;
  };
  build_out = [&](uint32_t out) -> std::unique_ptr<InputStream> {
    if (out >= f.coders.size() || used[out]) throw_corrupt("malformed folder binding");
    used[out] = true;
    const Coder& c = f.coders[out];
    const uint64_t size = f.unpack_sizes[out];
    if (is_lzma_filter(c.method) || is_lzma_coder(c.method)) {
      // Gather the liblzma coders stacked under this one into one chain.
      std::vector<const Coder*> chain{&c};
      uint32_t bottom = out;
      while (!is_lzma_coder(f.coders[bottom].method) && f.coders[bottom].num_in == 1) {
        auto below = coder_fed_by(first_in[bottom]);
        if (!below || *below >= f.coders.size() || used[*below]) break;
        const Coder& b = f.coders[*below];
        if (b.num_in != 1 || !(is_lzma_filter(b.method) || is_lzma_coder(b.method))) break;
        used[*below] = true;
        chain.push_back(&b);
        bottom = *below;
      }
      if (f.coders[bottom].num_in != 1) throw_corrupt("malformed coder");
      return make_lzma_chain(chain, build_in(first_in[bottom]), size, limits_.max_dictionary);
    }
    if (c.method == kMethodBcj2) {
      if (c.num_in != 4) throw_corrupt("malformed BCJ2 coder");
      std::array<std::unique_ptr<InputStream>, 4> ins;
      for (uint32_t i = 0; i < 4; ++i) ins[i] = build_in(first_in[out] + i);
      return make_bcj2_decoder(std::move(ins), size);
    }
    if (c.num_in != 1) throw_unsupported("unsupported coder " + std::string(method_name(c.method)));
    return make_single_decoder(c, build_in(first_in[out]), size, keys_);
  };

  auto stream = build_out(f.main_out);
  if (f.crc && f.num_substreams != 1)
    stream = std::make_unique<FolderCrcCheck>(std::move(stream), f.unpack_size(), *f.crc);
  return stream;
}

Entry SevenZipReader::entry(size_t index) const {
  Entry e;
  fill_entry(index, e);
  return e;
}

void SevenZipReader::fill_entry(size_t index, Entry& e) const {
  const Item& it = items_.at(index);
  // The name and method strings keep their memory from entry to entry: an
  // archive of millions of entries would otherwise allocate and copy both
  // for each one.
  std::string path = std::move(e.path), method = std::move(e.method);
  e = Entry{};
  path.assign(names_.c_str() + it.name_start);
  e.path = std::move(path);
  e.type = it.type();
  e.size = it.size;
  if (it.has_mtime) e.mtime_ns = mtimes_[index];
  if (it.has_attrib && (attribs_[index] & kAttribUnixExtension)) e.mode = (attribs_[index] >> 16) & 07777;
  if (it.has_stream) {
    // Named per folder, not stored per entry: one folder may hold millions
    // of entries and dozens of coders. Entries come folder by folder, so
    // the last folder's name is kept.
    const Folder& f = streams_->folders[it.folder];
    if (method_folder_ != it.folder) {
      method_folder_ = it.folder;
      method_name_.clear();
      for (const Coder& cd : f.coders) {
        if (!method_name_.empty()) method_name_ += ' ';
        method_name_ += method_name(cd.method);
      }
      method_encrypted_ = f.encrypted();
    }
    method.assign(method_name_);
    e.method = std::move(method);
    e.encrypted = method_encrypted_;
  }
}

[[noreturn]] void SevenZipReader::rethrow_data_error(const FormatError& e) const {
  // AES carries no password check: with a wrong key the decoders or the CRC
  // find damage. Name the likely cause, keep the finding.
  if (e.kind() == FormatError::Kind::Corrupt && current_ && items_[*current_].has_stream &&
      streams_->folders[items_[*current_].folder].encrypted())
    throw FormatError(FormatError::Kind::WrongPassword,
                      "7z: wrong password, or the encrypted data is damaged (" + std::string(e.what()) + ")");
  throw e;
}

size_t SevenZipReader::read_stream(uint8_t* p, size_t n) {
  try {
    if (!folder_in_) {
      if (folder_error_) std::rethrow_exception(folder_error_);
      throw_corrupt("7z: the compressed block holding this entry is damaged");
    }
    size_t got = folder_in_->read_some(p, n);
    if (got == 0) throw_corrupt("data ends early");
    return got;
  } catch (const FormatError& e) {
    abandon_folder(std::current_exception());
    rethrow_data_error(e);
  } catch (...) {
    abandon_folder(std::current_exception());
    throw;
  }
}

// A folder decodes front to back only: once it failed, none of its later
// entries can be found again, so each of them reports the failure.
void SevenZipReader::abandon_folder(std::exception_ptr why) {
  folder_in_.reset();
  if (!folder_error_) folder_error_ = why;
  front_left_ = 0;
  entry_checked_ = true;
}

// Brings the data of item `i` to the front of its folder's stream. A folder
// decodes front to back only, so the data of the items before it in the
// folder is decoded and passed over; nothing is decoded before an entry's
// data is asked for, so walking the entries (a listing) reads headers only
// and needs no password.
void SevenZipReader::seek_data(size_t i) {
  const size_t f = items_[i].folder;
  const auto data_size = [&](size_t j) {
    return j < items_.size() && items_[j].has_stream && items_[j].folder == f ? items_[j].size : 0;
  };
  if (active_folder_ != f || front_ > i) {
    folder_in_.reset();
    folder_error_ = nullptr;
    active_folder_ = f;
    try {
      folder_in_ = folder_stream(*streams_, f);
      // A large block is decoded on a thread of its own, so the thread that
      // writes its files does not hold up the decoding, which is all that
      // limits a solid archive.
      if (streams_->folders[f].unpack_size() >= kDecodeAheadFrom && std::thread::hardware_concurrency() > 1)
        folder_in_ = std::make_unique<streams::DecodeAhead>(std::move(folder_in_));
    } catch (...) {
      // Reported when the data is read, so the entry is still listed.
      folder_error_ = std::current_exception();
    }
    size_t first = i;
    while (first > 0 && (!items_[first - 1].has_stream || items_[first - 1].folder == f)) --first;
    front_ = first;
    front_left_ = data_size(first);
  }
  uint8_t scratch[16384];
  while (front_ < i) {
    while (front_left_ > 0) {
      if (check_cancel_) check_cancel_();
      front_left_ -= read_stream(scratch, size_t(std::min<uint64_t>(sizeof scratch, front_left_)));
    }
    front_left_ = data_size(++front_);
  }
}

bool SevenZipReader::next_entry(Entry& entry) {
  if (next_ >= items_.size()) {
    current_.reset();
    return false;
  }
  const size_t i = next_++;
  current_ = i;
  positioned_ = false;
  fill_entry(i, entry);
  return true;
}

size_t SevenZipReader::read_data(std::span<uint8_t> buffer) {
  if (!current_) return 0;
  const Item& it = items_[*current_];
  if (!positioned_) {
    positioned_ = true;
    entry_crc_ = 0;
    entry_checked_ = !it.has_stream;
    if (it.has_stream) seek_data(*current_);
  }
  if (!it.has_stream) return 0;
  if (front_left_ == 0) {
    if (!entry_checked_) {
      entry_checked_ = true;
      if (it.has_crc && it.crc != entry_crc_) {
        FormatError e(FormatError::Kind::Corrupt, "7z: CRC mismatch in " + entry(*current_).path);
        rethrow_data_error(e);
      }
    }
    return 0;
  }
  if (buffer.empty()) return 0;
  size_t got = read_stream(buffer.data(), size_t(std::min<uint64_t>(buffer.size(), front_left_)));
  entry_crc_ = crc32_of(entry_crc_, buffer.data(), got);
  front_left_ -= got;
  return got;
}

}  // namespace morvane::formats::sevenzip
