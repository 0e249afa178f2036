// Our own 7z reader, written from the published 7z format description: no
// Debian library reads encrypted 7z archives or BCJ2 streams.
#include "formats/sevenzip/reader.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

#include "base/error.h"
#include "base/io.h"
#include "base/le.h"
#include "formats/sevenzip/format.h"
#include "formats/streams/read_ahead.h"
#include "formats/unicode.h"

namespace morvane::formats::sevenzip {

struct SevenZipReader::Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<uint32_t, uint32_t>> bind_pairs;  // (in index, out index)
  std::vector<uint32_t> packed;                           // in indexes fed by pack streams
  std::vector<uint64_t> unpack_sizes;                     // one per out stream
  std::optional<uint32_t> crc;
  size_t first_pack = 0;
  uint64_t num_substreams = 1;
  uint32_t main_out = 0;

  uint64_t unpack_size() const { return unpack_sizes[main_out]; }
  bool encrypted() const {
    return std::any_of(coders.begin(), coders.end(), [](const Coder& c) { return c.method == kMethodAes; });
  }
};

struct SevenZipReader::Streams {
  uint64_t pack_pos = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<uint64_t> pack_offsets;  // absolute, filled after parsing
  std::vector<Folder> folders;
  std::vector<uint64_t> sub_sizes;
  std::vector<std::optional<uint32_t>> sub_crcs;
};

namespace {

// Blocks from this size on are decoded ahead of their reader.
constexpr uint64_t kDecodeAheadFrom = 8ull << 20;

uint32_t crc32_of(uint32_t crc, const uint8_t* p, size_t n) { return uint32_t(crc32_z(crc, p, n)); }

// Counts the memory the parsed tables take, so counts that each pass their
// own limit cannot add up to more than one budget.
class TableBudget {
 public:
  explicit TableBudget(uint64_t bytes) : left_(bytes) {}
  void charge(uint64_t count, uint64_t each) {
    uint64_t bytes;
    if (__builtin_mul_overflow(count, each, &bytes) || bytes > left_)
      throw_limit("archive tables beyond the memory limit");
    left_ -= bytes;
  }

 private:
  uint64_t left_;
};

// Flags of a header, one bit each, first entry in the top bit; or all set.
struct Bits {
  std::span<const uint8_t> bytes;
  uint64_t n = 0;
  bool all = false;
  bool operator[](uint64_t i) const { return i < n && (all || ((bytes[size_t(i / 8)] >> (7 - i % 8)) & 1)); }
  uint64_t count() const {
    if (all) return n;
    uint64_t c = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      uint8_t b = bytes[i];
      if (i + 1 == bytes.size() && n % 8) b &= uint8_t(0xFF << (8 - n % 8));
      c += uint64_t(__builtin_popcount(b));
    }
    return c;
  }
};

// A bounds-checked reader over header bytes.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> d) : d_(d) {}
  size_t left() const { return d_.size() - pos_; }
  uint8_t byte() {
    need(1);
    return d_[pos_++];
  }
  uint64_t number() {
    uint8_t first = byte();
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= uint64_t(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  // A count no larger than `limit`.
  uint64_t count(uint64_t limit, const char* what) {
    uint64_t n = number();
    if (n > limit) throw_limit(std::string("too many ") + what);
    return n;
  }
  uint32_t u32() {
    need(4);
    uint32_t v = base::load_le32(d_.data() + pos_);
    pos_ += 4;
    return v;
  }
  uint64_t u64() {
    need(8);
    uint64_t v = base::load_le64(d_.data() + pos_);
    pos_ += 8;
    return v;
  }
  std::span<const uint8_t> bytes(uint64_t n) {
    need(n);
    auto s = d_.subspan(pos_, size_t(n));
    pos_ += size_t(n);
    return s;
  }
  void skip_data() { bytes(number()); }
  void expect(uint8_t id, const char* what) {
    if (byte() != id) throw_corrupt(std::string("malformed header: expected ") + what);
  }
  // A bit field, read in place: header bytes outlive every parse.
  Bits bits(uint64_t n) {
    need((n + 7) / 8);
    Bits b{d_.subspan(pos_, size_t((n + 7) / 8)), n, false};
    pos_ += size_t((n + 7) / 8);
    return b;
  }
  // "All defined" byte, else a bit field.
  Bits defined(uint64_t n) {
    if (byte()) return Bits{{}, n, true};
    return bits(n);
  }
  std::vector<std::optional<uint32_t>> digests(uint64_t n) {
    Bits def = defined(n);
    std::vector<std::optional<uint32_t>> out(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i)
      if (def[size_t(i)]) out[size_t(i)] = u32();
    return out;
  }

 private:
  void need(uint64_t n) const {
    if (n > left()) throw_corrupt("header is truncated");
  }
  std::span<const uint8_t> d_;
  size_t pos_ = 0;
};

void parse_folder(Cursor& c, SevenZipReader::Folder& f, TableBudget& budget) {
  const uint64_t num_coders = c.number();
  if (num_coders == 0 || num_coders > kMaxCoderStreams) throw_limit("too many coders in one folder");
  uint32_t total_in = 0, total_out = 0;
  for (uint64_t i = 0; i < num_coders; ++i) {
    const uint8_t flags = c.byte();
    const unsigned id_size = flags & 0x0F;
    if (id_size > 8 || (flags & 0x80)) throw_unsupported("unsupported coder record");
    Coder coder;
    for (uint8_t b : c.bytes(id_size)) coder.method = (coder.method << 8) | b;
    if (flags & 0x10) {
      coder.num_in = uint32_t(c.count(kMaxCoderStreams, "coder streams"));
      coder.num_out = uint32_t(c.count(kMaxCoderStreams, "coder streams"));
    }
    if (flags & 0x20) {
      auto props = c.bytes(c.count(kMaxCoderProps, "coder property bytes"));
      coder.props.assign(props.begin(), props.end());
    }
    budget.charge(1, sizeof(Coder) + coder.props.size());
    total_in += coder.num_in;
    total_out += coder.num_out;
    if (total_in > kMaxCoderStreams || total_out > kMaxCoderStreams) throw_limit("too many coder streams");
    f.coders.push_back(std::move(coder));
  }
  if (total_out == 0) throw_corrupt("folder without output");
  const uint32_t num_bind = total_out - 1;
  budget.charge(total_in + total_out, 16);
  if (total_in < num_bind) throw_corrupt("malformed folder");
  for (uint32_t i = 0; i < num_bind; ++i) {
    uint64_t in = c.number(), out = c.number();
    if (in >= total_in || out >= total_out) throw_corrupt("malformed folder binding");
    f.bind_pairs.emplace_back(uint32_t(in), uint32_t(out));
  }
  const uint32_t num_packed = total_in - num_bind;
  if (num_packed == 0) throw_corrupt("folder without packed input");
  if (num_packed == 1) {
    for (uint32_t i = 0; i < total_in; ++i) {
      bool bound = std::any_of(f.bind_pairs.begin(), f.bind_pairs.end(), [&](auto& bp) { return bp.first == i; });
      if (!bound) {
        f.packed.push_back(i);
        break;
      }
    }
    if (f.packed.empty()) throw_corrupt("malformed folder binding");
  } else {
    for (uint32_t i = 0; i < num_packed; ++i) {
      uint64_t in = c.number();
      if (in >= total_in) throw_corrupt("malformed folder binding");
      f.packed.push_back(uint32_t(in));
    }
  }
  // The main output is the one out stream that feeds no other coder.
  std::optional<uint32_t> main;
  for (uint32_t o = 0; o < total_out; ++o) {
    bool bound = std::any_of(f.bind_pairs.begin(), f.bind_pairs.end(), [&](auto& bp) { return bp.second == o; });
    if (!bound) {
      if (main) throw_corrupt("malformed folder binding");
      main = o;
    }
  }
  if (!main) throw_corrupt("malformed folder binding");
  f.main_out = *main;
}

void parse_streams(Cursor& c, SevenZipReader::Streams& s, const ReaderLimits& limits, TableBudget& budget) {
  uint8_t type = c.byte();
  if (type == kPackInfo) {
    s.pack_pos = c.number();
    const uint64_t n = c.count(kMaxPackStreams, "packed streams");
    budget.charge(n, 3 * sizeof(uint64_t));  // sizes, offsets, digests read past
    s.pack_sizes.assign(size_t(n), 0);
    for (;;) {
      type = c.byte();
      if (type == kEnd) break;
      if (type == kSize) {
        for (auto& sz : s.pack_sizes) sz = c.number();
      } else if (type == kCrc) {
        c.digests(n);  // pack stream digests: the unpacked CRCs cover the same data
      } else {
        c.skip_data();
      }
    }
    type = c.byte();
  }
  if (type == kUnpackInfo) {
    c.expect(kFolder, "folder list");
    const uint64_t n = c.count(kMaxFolders, "folders");
    if (n > c.left()) throw_corrupt("header is truncated");
    if (c.byte() != 0) throw_unsupported("external folder records are not supported");
    budget.charge(n, sizeof(SevenZipReader::Folder) + 2 * sizeof(uint64_t));
    s.folders.resize(size_t(n));
    size_t pack_index = 0;
    for (auto& f : s.folders) {
      parse_folder(c, f, budget);
      f.first_pack = pack_index;
      pack_index += f.packed.size();
    }
    if (pack_index > s.pack_sizes.size()) throw_corrupt("folders use more packed streams than stored");
    c.expect(kCodersUnpackSize, "unpack sizes");
    for (auto& f : s.folders) {
      uint32_t outs = 0;
      for (auto& cd : f.coders) outs += cd.num_out;
      f.unpack_sizes.resize(outs);
      for (auto& sz : f.unpack_sizes) sz = c.number();
    }
    for (;;) {
      type = c.byte();
      if (type == kEnd) break;
      if (type == kCrc) {
        auto d = c.digests(n);
        for (size_t i = 0; i < s.folders.size(); ++i) s.folders[i].crc = d[i];
      } else {
        c.skip_data();
      }
    }
    type = c.byte();
  }
  if (type == kSubStreamsInfo) {
    type = c.byte();
    if (type == kNumUnpackStream) {
      uint64_t total = 0;
      for (auto& f : s.folders) {
        f.num_substreams = c.count(limits.max_entries, "streams");
        total += f.num_substreams;
        if (total > limits.max_entries) throw_limit("too many streams");
        budget.charge(f.num_substreams, 3 * sizeof(uint64_t));  // size, digest, digest read
      }
      type = c.byte();
    }
    for (auto& f : s.folders) {
      if (f.num_substreams == 0) continue;
      uint64_t sum = 0;
      if (type == kSize) {
        for (uint64_t i = 1; i < f.num_substreams; ++i) {
          uint64_t sz = c.number();
          if (sz > f.unpack_size() - sum) throw_corrupt("stream sizes exceed their folder");
          s.sub_sizes.push_back(sz);
          sum += sz;
        }
      } else if (f.num_substreams > 1) {
        throw_corrupt("missing stream sizes");
      }
      s.sub_sizes.push_back(f.unpack_size() - sum);
    }
    if (type == kSize) type = c.byte();
    uint64_t unknown = 0;
    for (auto& f : s.folders)
      if (!(f.num_substreams == 1 && f.crc)) unknown += f.num_substreams;
    std::vector<std::optional<uint32_t>> digests;
    while (type != kEnd) {
      if (type == kCrc)
        digests = c.digests(unknown);
      else
        c.skip_data();
      type = c.byte();
    }
    size_t d = 0;
    for (auto& f : s.folders) {
      if (f.num_substreams == 1 && f.crc) {
        s.sub_crcs.push_back(f.crc);
      } else {
        for (uint64_t i = 0; i < f.num_substreams; ++i, ++d)
          s.sub_crcs.push_back(d < digests.size() ? digests[d] : std::nullopt);
      }
    }
    type = c.byte();
  } else {
    for (auto& f : s.folders) {
      s.sub_sizes.push_back(f.unpack_size());
      s.sub_crcs.push_back(f.crc);
    }
  }
  if (type != kEnd) throw_corrupt("malformed streams record");
}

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

void SevenZipReader::open() {
  uint8_t sh[kSignatureHeaderSize];
  if (src_->size() < kSignatureHeaderSize) throw_corrupt("not a 7z archive (too short)");
  src_->read_at(0, sh, sizeof sh);
  if (std::memcmp(sh, kSignature, sizeof kSignature) != 0) throw_corrupt("not a 7z archive");
  if (sh[6] != kVersionMajor) throw_unsupported("unsupported format version");
  if (crc32_of(0, sh + 12, 20) != base::load_le32(sh + 8)) throw_corrupt("start header CRC mismatch");
  const uint64_t next_offset = base::load_le64(sh + 12), next_size = base::load_le64(sh + 20);
  const uint32_t next_crc = base::load_le32(sh + 28);
  if (next_size == 0) return;  // an archive without entries
  const uint64_t data_size = src_->size() - kSignatureHeaderSize;
  if (next_offset > data_size || next_size > data_size - next_offset) throw_corrupt("archive is truncated");
  if (next_size > limits_.max_header_size) throw_limit("header size beyond the limit");
  std::vector<uint8_t> header(static_cast<size_t>(next_size));
  src_->read_at(kSignatureHeaderSize + next_offset, header.data(), header.size());
  if (crc32_of(0, header.data(), header.size()) != next_crc) throw_corrupt("header CRC mismatch");

  for (int depth = 0;; ++depth) {
    if (header.empty()) throw_corrupt("empty header");
    if (header[0] == kHeader) break;
    if (header[0] != kEncodedHeader || depth >= kMaxHeaderNesting) throw_corrupt("malformed header");
    Cursor c(std::span<const uint8_t>(header).subspan(1));
    Streams s;
    TableBudget budget(limits_.max_table_memory);
    parse_streams(c, s, limits_, budget);
    if (s.folders.empty()) throw_corrupt("encoded header without data");
    uint64_t off = kSignatureHeaderSize + s.pack_pos;
    for (uint64_t sz : s.pack_sizes) {
      if (off > src_->size() || sz > src_->size() - off) throw_corrupt("archive is truncated");
      s.pack_offsets.push_back(off);
      off += sz;
    }
    if (s.folders[0].encrypted()) header_encrypted_ = encrypted_ = true;
    header = decode_whole_folder(s, 0);
  }
  parse_header(std::span<const uint8_t>(header).subspan(1));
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

void SevenZipReader::parse_header(std::span<const uint8_t> header) {
  Cursor c(header);
  TableBudget budget(limits_.max_table_memory);
  uint8_t type = c.byte();
  if (type == kArchiveProperties) {
    while (c.byte() != kEnd) c.skip_data();
    type = c.byte();
  }
  if (type == kAdditionalStreamsInfo) {
    Streams ignored;
    parse_streams(c, ignored, limits_, budget);
    type = c.byte();
  }
  streams_ = std::make_unique<Streams>();
  Streams& s = *streams_;
  if (type == kMainStreamsInfo) {
    parse_streams(c, s, limits_, budget);
    uint64_t off = kSignatureHeaderSize;
    if (s.pack_pos > src_->size()) throw_corrupt("archive is truncated");
    off += s.pack_pos;
    for (uint64_t sz : s.pack_sizes) {
      if (off > src_->size() || sz > src_->size() - off) throw_corrupt("archive is truncated");
      s.pack_offsets.push_back(off);
      off += sz;
    }
    for (auto& f : s.folders)
      if (f.encrypted()) encrypted_ = true;
    type = c.byte();
  }

  // Properties come in any order; they are read straight into the compact
  // table, which the stream assignment below completes.
  std::vector<Item> items;
  Bits empty_stream, empty_file, anti;  // absent: none set
  if (type == kFilesInfo) {
    const uint64_t num_files = c.count(limits_.max_entries, "entries");
    // Every entry has a stream or costs at least one bit of what follows
    // (its empty-stream flag), so a count the header cannot back is damage.
    if (num_files > s.sub_sizes.size() + uint64_t(c.left()) * 8)
      throw_corrupt("more entries than the header can describe");
    budget.charge(num_files, sizeof(Item) + 1);
    items.resize(size_t(num_files));
    uint64_t num_empty = 0;
    for (;;) {
      const uint64_t prop = c.number();
      if (prop == kEnd) break;
      Cursor p(c.bytes(c.number()));
      switch (prop) {
        case kEmptyStream:
          empty_stream = p.bits(num_files);
          num_empty = empty_stream.count();
          empty_file = anti = Bits{};
          break;
        case kEmptyFile:
          empty_file = p.bits(num_empty);
          break;
        case kAnti:
          anti = p.bits(num_empty);
          break;
        case kName: {
          if (p.byte() != 0) throw_unsupported("external name records are not supported");
          names_.assign(1, '\0');
          std::u16string units;
          for (auto& it : items) {
            units.clear();
            for (;;) {
              if (units.size() * 2 > kMaxNameBytes) throw_limit("entry name beyond the limit");
              auto u = p.bytes(2);
              char16_t ch = char16_t(u[0] | (u[1] << 8));
              if (ch == 0) break;
              units += ch;
            }
            std::string name = utf16_to_utf8(units);
            budget.charge(name.size(), 1);
            if (names_.size() + name.size() + 1 > UINT32_MAX) throw_limit("entry names beyond the limit");
            it.name_start = uint32_t(names_.size());
            names_ += name;
            names_ += '\0';
          }
          break;
        }
        case kMTime: {
          auto def = p.defined(num_files);
          if (p.byte() != 0) throw_unsupported("external time records are not supported");
          for (size_t i = 0; i < items.size(); ++i) {
            if (!def[i]) continue;
            auto ns = filetime_to_ns(p.u64());
            items[i].has_mtime = ns.has_value();
            if (!ns) continue;
            if (mtimes_.empty()) {
              budget.charge(num_files, sizeof(int64_t));
              mtimes_.resize(items.size());
            }
            mtimes_[i] = *ns;
          }
          break;
        }
        case kWinAttributes: {
          auto def = p.defined(num_files);
          if (p.byte() != 0) throw_unsupported("external attribute records are not supported");
          for (size_t i = 0; i < items.size(); ++i) {
            if (!def[i]) continue;
            items[i].has_attrib = true;
            if (attribs_.empty()) {
              budget.charge(num_files, sizeof(uint32_t));
              attribs_.resize(items.size());
            }
            attribs_[i] = p.u32();
          }
          break;
        }
        default:
          break;  // times we do not report, padding, start positions
      }
    }
    type = c.byte();
  }
  if (type != kEnd) throw_corrupt("malformed header");

  // Streams go to the non-empty entries in order, folder after folder.
  // Deletion markers (anti-items) of an update describe no file: dropped.
  size_t folder = 0;
  uint64_t in_folder = 0;
  size_t sub = 0, empty_index = 0, kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Item it = items[i];
    bool is_dir = false, is_anti = false;
    if (empty_stream[i]) {
      is_dir = !empty_file[empty_index];
      is_anti = anti[empty_index];
      ++empty_index;
    } else {
      while (folder < s.folders.size() && in_folder >= s.folders[folder].num_substreams) {
        ++folder;
        in_folder = 0;
      }
      if (folder >= s.folders.size() || sub >= s.sub_sizes.size()) throw_corrupt("more entries with data than streams");
      it.has_stream = true;
      it.folder = uint32_t(folder);
      it.has_crc = s.sub_crcs[sub].has_value();
      it.crc = s.sub_crcs[sub].value_or(0);
      it.size = s.sub_sizes[sub];
      ++in_folder;
      ++sub;
    }
    if (it.has_attrib) {
      const uint32_t a = attribs_[i];
      if (a & kAttribDirectory) is_dir = true;
      if (a & kAttribUnixExtension) {
        const uint32_t mode = a >> 16;
        if (S_ISLNK(mode) && it.has_stream) it.set_type(EntryType::Symlink);
        if (S_ISDIR(mode)) is_dir = true;
      }
    }
    if (is_dir) it.set_type(EntryType::Directory);
    if (is_anti) continue;
    if (!mtimes_.empty()) mtimes_[kept] = mtimes_[i];
    if (!attribs_.empty()) attribs_[kept] = attribs_[i];
    items[kept++] = it;
  }
  items.resize(kept);
  items.shrink_to_fit();
  items_ = std::move(items);
  mtimes_.resize(std::min(mtimes_.size(), kept));
  attribs_.resize(std::min(attribs_.size(), kept));
  if (sub != s.sub_sizes.size()) {
    // Streams no entry claims: only empty ones are harmless.
    for (size_t k = sub; k < s.sub_sizes.size(); ++k)
      if (s.sub_sizes[k] != 0) throw_corrupt("streams without entries");
  }
  // The entries now carry their own sizes and checksums.
  s.sub_sizes = {};
  s.sub_crcs = {};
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
    while (front_left_ > 0)
      front_left_ -= read_stream(scratch, size_t(std::min<uint64_t>(sizeof scratch, front_left_)));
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
