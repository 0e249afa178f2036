// Our own 7z writer, written from the published 7z format description, over
// liblzma's raw LZMA2 and LZMA encoders.
#include "formats/sevenzip/writer.h"

#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/io.h"
#include "base/le.h"
#include "formats/sevenzip/coders.h"
#include "formats/sevenzip/format.h"
#include "formats/times.h"
#include "formats/unicode.h"

namespace morvane::formats::sevenzip {

namespace {

constexpr size_t kOutBuffer = 1 << 20;
constexpr size_t kEncodeChunk = 256 * 1024;
constexpr size_t kParallelSlice = 1 << 20;

void put_number(std::vector<uint8_t>& b, uint64_t v) {
  // The first byte's leading one bits count the little-endian bytes that follow.
  int extra = 0;
  while (extra < 8 && v >= (uint64_t(1) << (7 * (extra + 1)))) ++extra;
  if (extra == 8) {
    b.push_back(0xFF);
    base::put_le64(b, v);
    return;
  }
  const uint8_t prefix = uint8_t(0xFF00 >> extra);
  b.push_back(uint8_t(prefix | (extra < 8 ? (v >> (8 * extra)) : 0)));
  for (int i = 0; i < extra; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void put_bits(std::vector<uint8_t>& b, const std::vector<bool>& bits) {
  size_t start = b.size();
  b.resize(start + (bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) b[start + i / 8] |= uint8_t(0x80 >> (i % 8));
}

[[noreturn]] void encoder_failed(lzma_ret r) {
  if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
  throw FormatError(FormatError::Kind::Unsupported,
                    "7z: the LZMA encoder failed (code " + std::to_string(int(r)) + ")");
}

// Compresses whole buffers to raw LZMA2; reused across slices.
struct SliceEncoder {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~SliceEncoder() { lzma_end(&strm); }

  // Appends the LZMA2 chunks of `in`, without the end marker. The input
  // goes in by pieces, and `cancel` is looked at before each: a slice takes
  // seconds at the higher presets, and a piece must stay well under one
  // on random data (LZMA's slowest) even on a busy machine.
  void encode(const lzma_filter* filters, std::span<const uint8_t> in, std::vector<uint8_t>& out,
              const std::atomic<bool>* cancel) {
    constexpr size_t kPiece = size_t(256) << 10;
    lzma_ret r = lzma_raw_encoder(&strm, filters);
    if (r != LZMA_OK) encoder_failed(r);
    strm.next_in = in.data();
    strm.avail_in = 0;
    size_t given = 0;
    for (;;) {
      base::stop_if_cancelled(cancel);
      if (strm.avail_in == 0 && given < in.size()) {
        strm.avail_in = std::min(kPiece, in.size() - given);
        given += strm.avail_in;
      }
      size_t at = out.size();
      out.resize(at + kEncodeChunk + kPiece);
      strm.next_out = out.data() + at;
      strm.avail_out = out.size() - at;
      r = lzma_code(&strm, given == in.size() ? LZMA_FINISH : LZMA_RUN);
      out.resize(out.size() - strm.avail_out);
      if (r == LZMA_STREAM_END) break;
      if (r != LZMA_OK) encoder_failed(r);
    }
    if (out.empty() || out.back() != 0x00)
      throw FormatError(FormatError::Kind::Unsupported, "7z: unexpected LZMA2 output");
    out.pop_back();  // the end marker: slices are joined into one stream
  }
};

}  // namespace

struct SevenZipWriter::Impl {
  struct Record {
    std::vector<uint8_t> name_utf16;
    bool has_stream = false;
    bool is_dir = false;
    std::optional<uint64_t> mtime, ctime, atime;
    uint32_t attrib = 0;
  };
  struct FolderRecord {
    uint64_t pack_size = 0;
    uint64_t unpack_size = 0;
    std::vector<uint8_t> props;  // LZMA2 properties: its dictionary size
    std::vector<uint64_t> sub_sizes;
    std::vector<uint32_t> sub_crcs;
  };
  // One slice of a folder on its way through an encoder.
  struct Job {
    std::future<std::vector<uint8_t>> packed;
    size_t folder;
    bool last;  // the folder's final slice: its end marker follows
  };

  base::File& file;
  WriterOptions opt;
  lzma_options_lzma lzma_opt{};

  std::vector<uint8_t> out_buf;
  uint64_t out_pos = kSignatureHeaderSize;  // file offset of out_buf[0]

  std::vector<Record> records;
  std::vector<FolderRecord> folders;
  bool folder_open = false;
  uint64_t block_bytes = 0;

  // The current entry.
  bool in_entry = false;
  uint64_t entry_size = 0;
  uint32_t entry_crc = 0;
  bool alone = false;  // an entry too large to share a solid block

  // A folder is cut into slices, each compressed on its own (in parallel
  // when threads > 1) and joined in order into one LZMA2 stream.
  unsigned threads = 1;
  size_t slice_size = 0;
  uint64_t fed = 0;  // data bytes given to every folder so far
  std::vector<uint8_t> slice;
  bool first_slice = true;
  lzma_options_lzma folder_opt{};
  std::deque<Job> in_flight;
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<SliceEncoder>> pool;

  Impl(base::File& f, WriterOptions o) : file(f), opt(o) {
    if (lzma_lzma_preset(&lzma_opt, opt.preset))
      throw FormatError(FormatError::Kind::Unsupported, "7z: invalid preset");
    threads = opt.threads ? opt.threads : std::max(1u, std::thread::hardware_concurrency());
    out_buf.reserve(kOutBuffer);
  }

  // Every slice starts with an empty dictionary, so the longer it is the
  // fewer matches are lost at its start: four dictionaries (7-Zip's own
  // block size) lose next to nothing. Fewer slices than threads leave cores
  // idle, though, so when little data is left the slices are cut to the
  // threads' share of it, down to two dictionaries (under 1% larger on
  // mixed text and binaries); all at least 1 MiB.
  size_t slice_size_for_folder() const {
    const uint64_t dict = lzma_opt.dict_size;
    const uint64_t longest = std::clamp<uint64_t>(dict * 4, 1 << 20, 256 << 20);
    if (opt.expected_bytes == 0) return size_t(longest);
    const uint64_t left = opt.expected_bytes > fed ? opt.expected_bytes - fed : 0;
    const uint64_t share = (left + threads - 1) / threads;
    const uint64_t shortest = std::min(longest, std::max<uint64_t>(dict * 2, 1 << 20));
    return size_t(std::clamp(share, shortest, longest));
  }
  ~Impl() {
    for (auto& j : in_flight)
      if (j.packed.valid()) j.packed.wait();
  }

  void emit(const uint8_t* p, size_t n) {
    while (n) {
      size_t k = std::min(n, kOutBuffer - out_buf.size());
      out_buf.insert(out_buf.end(), p, p + k);
      p += k;
      n -= k;
      if (out_buf.size() == kOutBuffer) flush();
    }
  }
  void flush() {
    if (out_buf.empty()) return;
    file.pwrite_all(out_buf.data(), out_buf.size(), out_pos);
    out_pos += out_buf.size();
    out_buf.clear();
  }
  uint64_t position() const { return out_pos + out_buf.size(); }

  void open_folder() {
    folders.emplace_back();
    folder_open = true;
    block_bytes = 0;
    first_slice = true;
    slice.clear();
    slice_size = slice_size_for_folder();
  }

  // Folders' slices leave in the order they came in, so each folder's packed
  // stream stays contiguous.
  void collect_front() {
    Job job = std::move(in_flight.front());
    in_flight.pop_front();
    std::vector<uint8_t> packed = job.packed.get();
    FolderRecord& f = folders[job.folder];
    emit(packed.data(), packed.size());
    f.pack_size += packed.size();
    if (job.last) {
      const uint8_t end = 0x00;  // LZMA2 end marker
      emit(&end, 1);
      f.pack_size += 1;
    }
  }

  void submit_slice(bool last) {
    if (first_slice) {
      // A folder that fits in one slice needs no larger dictionary than
      // itself; small files then cost small match-finder tables.
      folder_opt = lzma_opt;
      if (last)
        folder_opt.dict_size = uint32_t(std::clamp<uint64_t>(slice.size(), LZMA_DICT_SIZE_MIN, lzma_opt.dict_size));
      lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &folder_opt}, {LZMA_VLI_UNKNOWN, nullptr}};
      uint32_t psize = 0;
      lzma_properties_size(&psize, f);
      folders.back().props.resize(psize);
      lzma_properties_encode(f, folders.back().props.data());
      first_slice = false;
    }
    while (in_flight.size() >= threads) collect_front();
    auto data = std::make_shared<std::vector<uint8_t>>(std::move(slice));
    slice = {};
    lzma_options_lzma o = folder_opt;
    auto work = [this, data, o]() mutable {
      std::vector<uint8_t> out;
      if (data->empty()) return out;
      std::unique_ptr<SliceEncoder> enc;
      {
        std::lock_guard lock(pool_mutex);
        if (!pool.empty()) {
          enc = std::move(pool.back());
          pool.pop_back();
        }
      }
      if (!enc) enc = std::make_unique<SliceEncoder>();
      out.reserve(data->size() / 2 + 1024);
      lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
      enc->encode(f, *data, out, opt.cancel);
      std::lock_guard lock(pool_mutex);
      pool.push_back(std::move(enc));
      return out;
    };
    // A small slice costs less to encode here than to hand to a new thread.
    const bool parallel = threads > 1 && data->size() >= kParallelSlice;
    in_flight.push_back(Job{std::async(parallel ? std::launch::async : std::launch::deferred, std::move(work)),
                            folders.size() - 1, last});
  }

  void feed(const uint8_t* p, size_t n) {
    folders.back().unpack_size += n;
    fed += n;
    while (n) {
      size_t k = std::min(n, slice_size - slice.size());
      slice.insert(slice.end(), p, p + k);
      p += k;
      n -= k;
      if (slice.size() == slice_size) submit_slice(false);
    }
  }

  void close_folder() {
    if (!folder_open) return;
    folder_open = false;
    submit_slice(true);
  }

  void drain() {
    while (!in_flight.empty()) collect_front();
  }

  std::vector<uint8_t> build_header() const {
    std::vector<uint8_t> h;
    h.push_back(kHeader);
    if (!folders.empty()) {
      h.push_back(kMainStreamsInfo);
      h.push_back(kPackInfo);
      put_number(h, 0);
      put_number(h, folders.size());
      h.push_back(kSize);
      for (auto& f : folders) put_number(h, f.pack_size);
      h.push_back(kEnd);

      h.push_back(kUnpackInfo);
      h.push_back(kFolder);
      put_number(h, folders.size());
      h.push_back(0);  // folders stored here, not elsewhere
      for (size_t i = 0; i < folders.size(); ++i) {
        put_number(h, 1);                // one coder
        h.push_back(uint8_t(0x20 | 1));  // properties follow, 1-byte id
        h.push_back(uint8_t(kMethodLzma2));
        put_number(h, folders[i].props.size());
        h.insert(h.end(), folders[i].props.begin(), folders[i].props.end());
      }
      h.push_back(kCodersUnpackSize);
      for (auto& f : folders) put_number(h, f.unpack_size);
      h.push_back(kEnd);

      h.push_back(kSubStreamsInfo);
      const bool shared = std::any_of(folders.begin(), folders.end(), [](auto& f) { return f.sub_sizes.size() != 1; });
      if (shared) {
        h.push_back(kNumUnpackStream);
        for (auto& f : folders) put_number(h, f.sub_sizes.size());
        h.push_back(kSize);
        for (auto& f : folders)
          for (size_t k = 0; k + 1 < f.sub_sizes.size(); ++k) put_number(h, f.sub_sizes[k]);
      }
      h.push_back(kCrc);
      h.push_back(1);  // all defined
      for (auto& f : folders)
        for (uint32_t c : f.sub_crcs) base::put_le32(h, c);
      h.push_back(kEnd);
      h.push_back(kEnd);
    }

    if (!records.empty()) {
      h.push_back(kFilesInfo);
      put_number(h, records.size());
      std::vector<bool> empty_stream, empty_file;
      for (auto& r : records) {
        empty_stream.push_back(!r.has_stream);
        if (!r.has_stream) empty_file.push_back(!r.is_dir);
      }
      auto property = [&](uint8_t id, const std::vector<uint8_t>& body) {
        put_number(h, id);
        put_number(h, body.size());
        h.insert(h.end(), body.begin(), body.end());
      };
      if (std::count(empty_stream.begin(), empty_stream.end(), true)) {
        std::vector<uint8_t> b;
        put_bits(b, empty_stream);
        property(kEmptyStream, b);
        if (std::count(empty_file.begin(), empty_file.end(), true)) {
          std::vector<uint8_t> e;
          put_bits(e, empty_file);
          property(kEmptyFile, e);
        }
      }
      std::vector<uint8_t> names{0};
      for (auto& r : records) {
        names.insert(names.end(), r.name_utf16.begin(), r.name_utf16.end());
        names.push_back(0);
        names.push_back(0);
      }
      property(kName, names);
      auto times = [&](uint8_t id, std::optional<uint64_t> Record::*field) {
        std::vector<bool> def;
        for (auto& r : records) def.push_back((r.*field).has_value());
        if (!std::count(def.begin(), def.end(), true)) return;
        std::vector<uint8_t> b;
        if (std::count(def.begin(), def.end(), false)) {
          b.push_back(0);
          put_bits(b, def);
        } else {
          b.push_back(1);
        }
        b.push_back(0);  // stored here
        for (auto& r : records)
          if (r.*field) base::put_le64(b, *(r.*field));
        property(id, b);
      };
      times(kCTime, &Record::ctime);
      times(kATime, &Record::atime);
      times(kMTime, &Record::mtime);
      std::vector<uint8_t> attribs{1, 0};  // all defined, stored here
      for (auto& r : records) base::put_le32(attribs, r.attrib);
      property(kWinAttributes, attribs);
      h.push_back(kEnd);
    }
    h.push_back(kEnd);
    return h;
  }

  // The header compressed with LZMA, described by a small streams record.
  std::vector<uint8_t> encode_header(const std::vector<uint8_t>& header) {
    lzma_options_lzma o{};
    lzma_lzma_preset(&o, 6);
    o.dict_size = uint32_t(std::clamp<size_t>(header.size(), LZMA_DICT_SIZE_MIN, 1 << 24));
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t props[5];
    if (lzma_properties_encode(f, props) != LZMA_OK) encoder_failed(LZMA_PROG_ERROR);
    o.ext_flags = 0;  // 7z stores the size, so no end marker
    f[0].id = LZMA_FILTER_LZMA1EXT;
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_encoder(&s, f);
    if (r != LZMA_OK) encoder_failed(r);
    std::vector<uint8_t> packed(header.size() + header.size() / 2 + 4096);
    s.next_in = header.data();
    s.avail_in = header.size();
    s.next_out = packed.data();
    s.avail_out = packed.size();
    r = lzma_code(&s, LZMA_FINISH);
    packed.resize(packed.size() - s.avail_out);
    lzma_end(&s);
    if (r != LZMA_STREAM_END) encoder_failed(r);

    const uint64_t pack_pos = position() - kSignatureHeaderSize;
    emit(packed.data(), packed.size());

    std::vector<uint8_t> e;
    e.push_back(kEncodedHeader);
    e.push_back(kPackInfo);
    put_number(e, pack_pos);
    put_number(e, 1);
    e.push_back(kSize);
    put_number(e, packed.size());
    e.push_back(kEnd);
    e.push_back(kUnpackInfo);
    e.push_back(kFolder);
    put_number(e, 1);
    e.push_back(0);
    put_number(e, 1);
    e.push_back(uint8_t(0x20 | 3));  // properties follow, 3-byte id
    e.push_back(uint8_t(kMethodLzma >> 16));
    e.push_back(uint8_t(kMethodLzma >> 8));
    e.push_back(uint8_t(kMethodLzma));
    put_number(e, sizeof props);
    e.insert(e.end(), props, props + sizeof props);
    e.push_back(kCodersUnpackSize);
    put_number(e, header.size());
    e.push_back(kCrc);
    e.push_back(1);
    base::put_le32(e, uint32_t(crc32_z(0, header.data(), header.size())));
    e.push_back(kEnd);
    e.push_back(kEnd);
    return e;
  }
};

SevenZipWriter::SevenZipWriter(base::File& file, WriterOptions options)
    : impl_(std::make_unique<Impl>(file, options)) {}

SevenZipWriter::~SevenZipWriter() = default;

void SevenZipWriter::begin_entry(const Entry& entry, const EntryTimes& times) {
  Impl& m = *impl_;
  if (m.in_entry) end_entry();
  Impl::Record r;
  r.name_utf16 = utf8_to_utf16le(entry.path);
  r.is_dir = entry.is_dir();
  if (entry.mtime_ns) r.mtime = ns_to_filetime(*entry.mtime_ns);
  if (times.ctime_ns) r.ctime = ns_to_filetime(*times.ctime_ns);
  if (times.atime_ns) r.atime = ns_to_filetime(*times.atime_ns);
  uint32_t type_bits = S_IFREG;
  if (r.is_dir)
    type_bits = S_IFDIR;
  else if (entry.type == EntryType::Symlink)
    type_bits = S_IFLNK;
  const uint32_t perm = entry.mode.value_or(r.is_dir ? 0755 : 0644) & 07777;
  r.attrib = kAttribUnixExtension | ((type_bits | perm) << 16) | (r.is_dir ? kAttribDirectory : kAttribArchive);
  if (!(perm & 0222)) r.attrib |= kAttribReadOnly;
  m.records.push_back(std::move(r));
  m.in_entry = true;
  m.entry_size = 0;
  m.entry_crc = 0;
  // Block rule for solid archives: a block never reaches the limit, and an
  // entry that alone reaches it gets a block of its own.
  m.alone = !m.opt.solid || entry.size >= m.opt.solid_block_limit;
  if (m.folder_open && (m.alone || m.block_bytes + entry.size >= m.opt.solid_block_limit)) m.close_folder();
  if (entry.type == EntryType::Symlink) {
    write_data(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(entry.link_target.data()), entry.link_target.size()));
  }
}

void SevenZipWriter::write_data(std::span<const uint8_t> data) {
  Impl& m = *impl_;
  if (!m.in_entry) throw std::logic_error("7z writer: write_data outside an entry");
  if (data.empty()) return;
  if (!m.records.back().has_stream) {
    if (m.records.back().is_dir) throw std::logic_error("7z writer: data for a folder entry");
    m.records.back().has_stream = true;
    if (!m.folder_open) m.open_folder();
  }
  m.entry_crc = uint32_t(crc32_z(m.entry_crc, data.data(), data.size()));
  m.entry_size += data.size();
  m.block_bytes += data.size();
  m.feed(data.data(), data.size());
}

void SevenZipWriter::end_entry() {
  Impl& m = *impl_;
  if (!m.in_entry) return;
  m.in_entry = false;
  if (m.records.back().has_stream) {
    m.folders.back().sub_sizes.push_back(m.entry_size);
    m.folders.back().sub_crcs.push_back(m.entry_crc);
    if (m.alone) m.close_folder();
  }
}

void SevenZipWriter::close_block() {
  end_entry();
  impl_->close_folder();
}

void SevenZipWriter::finish() {
  Impl& m = *impl_;
  close_block();
  m.drain();
  uint8_t sh[kSignatureHeaderSize]{};
  std::memcpy(sh, kSignature, sizeof kSignature);
  sh[6] = kVersionMajor;
  sh[7] = kVersionMinor;
  if (!m.records.empty()) {
    std::vector<uint8_t> header = m.build_header();
    std::vector<uint8_t> next = m.encode_header(header);
    const uint64_t next_offset = m.position() - kSignatureHeaderSize;
    m.emit(next.data(), next.size());
    base::store_le64(sh + 12, next_offset);
    base::store_le64(sh + 20, next.size());
    base::store_le32(sh + 28, uint32_t(crc32_z(0, next.data(), next.size())));
  }
  base::store_le32(sh + 8, uint32_t(crc32_z(0, sh + 12, 20)));
  m.flush();
  m.file.pwrite_all(sh, sizeof sh, 0);
}

}  // namespace morvane::formats::sevenzip
