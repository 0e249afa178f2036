#include "formats/dmg/udif.h"

#include <glib.h>
#include <libxml/xmlreader.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/io.h"
#include "formats/archive.h"
#include "formats/dmg/dmg_limits.h"
#include "formats/streams/streams.h"

namespace morvane::formats::dmg {
namespace {

constexpr uint64_t kSector = 512;
constexpr size_t kTrailer = 512;
constexpr size_t kMishHeader = 204;
constexpr size_t kMishRun = 40;

enum RunType : uint32_t {
  kZeroFill = 0,
  kRaw = 1,
  kIgnore = 2,
  kComment = 0x7FFFFFFE,
  kAdc = 0x80000004,
  kZlib = 0x80000005,
  kBzip2 = 0x80000006,
  kLzfse = 0x80000007,
  kLzma = 0x80000008,
  kEnd = 0xFFFFFFFF,
};

[[noreturn]] void corrupt(const std::string& what) { throw FormatError(FormatError::Kind::Corrupt, what); }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

PartitionKind kind_of(const std::string& name) {
  if (name.find("Apple_HFSX") != std::string::npos) return PartitionKind::Hfsx;
  if (name.find("Apple_HFS") != std::string::npos) return PartitionKind::Hfs;
  if (name.find("Apple_APFS") != std::string::npos) return PartitionKind::Apfs;
  return PartitionKind::Other;
}

Partition parse_mish(std::span<const uint8_t> m, const std::string& name, int32_t id, uint64_t fork_offset,
                     uint64_t fork_end, size_t& total_runs) {
  auto bad = [](const std::string& why) -> void { corrupt("invalid block map: " + why); };
  if (m.size() < kMishHeader || std::memcmp(m.data(), "mish", 4) != 0) bad("no 'mish' block table");
  Partition p;
  p.name = name;
  p.id = id;
  p.kind = kind_of(name);
  p.sector_count = be64(&m[16]);
  if (p.sector_count > (uint64_t(1) << 46)) bad("partition larger than 32 PiB");
  uint64_t data_offset = be64(&m[24]);
  uint32_t sum_type = be32(&m[64]), sum_bits = be32(&m[68]);
  if (sum_type == 2 && sum_bits == 32) p.crc32 = be32(&m[72]);
  uint32_t count = be32(&m[200]);
  if (count > (m.size() - kMishHeader) / kMishRun) bad("run count beyond the table");
  uint64_t at = 0;  // next free sector
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = &m[kMishHeader + size_t(i) * kMishRun];
    Run run{be32(r), be64(r + 8), be64(r + 16), be64(r + 24), be64(r + 32)};
    if (run.type == kEnd) break;
    if (run.type == kComment) continue;
    if (++total_runs > kMaxRuns) throw FormatError(FormatError::Kind::Limit, "invalid block map: too many runs");
    if (run.first_sector < at || run.sector_count > p.sector_count ||
        run.first_sector > p.sector_count - run.sector_count)
      bad("run outside its partition or out of order in " + partition_dump_name(p));
    if (run.sector_count > kMaxRunBytes / kSector && run.type != kZeroFill && run.type != kIgnore)
      throw FormatError(FormatError::Kind::Limit, "invalid block map: a run decodes to more than 64 MiB");
    if (run.type != kZeroFill && run.type != kIgnore) {
      uint64_t off = fork_offset + data_offset;
      if (off < fork_offset || run.offset > UINT64_MAX - off) bad("run offset overflows");
      run.offset += off;
      if (run.offset > fork_end || run.length > fork_end - run.offset) bad("run outside the data fork");
      if (run.length > kMaxRunBytes)
        throw FormatError(FormatError::Kind::Limit, "invalid block map: run larger than 64 MiB");
      p.compressed_size += run.length;
    }
    at = run.first_sector + run.sector_count;
    p.runs.push_back(run);
  }
  return p;
}

// One partition's dictionary in the property list's resource-fork/blkx
// array, by the keys the reader needs.
struct BlockTable {
  std::string name, cf_name, id, data;
  bool has_data = false;  // the Data key held a <data> element
};

// Walks the property list as it is parsed, never as a whole document tree:
// a list of millions of empty elements would otherwise cost gigabytes
// before any check. Only the texts of the keys and values the reader needs
// are kept; depth and element count are bounded.
// The property list's bytes, fed to the parser piece by piece straight from
// the image: no copy of the whole list is held.
struct PlistInput {
  const zip::ZipSource& source;
  uint64_t at, end;
  std::exception_ptr failure;  // cannot cross the parser as an exception
};

int read_plist(void* context, char* buf, int len) {
  auto& in = *static_cast<PlistInput*>(context);
  try {
    const size_t want = size_t(std::min<uint64_t>(uint64_t(std::max(len, 0)), in.end - in.at));
    if (want == 0) return 0;
    if (in.source.read_at(buf, want, in.at) != want) corrupt("invalid plist: cut short");
    in.at += want;
    return int(want);
  } catch (...) {
    in.failure = std::current_exception();
    return -1;
  }
}

void for_each_block_table(PlistInput& input, const std::function<void(const BlockTable&)>& table) {
  // No network, no external entities or DTD, no entity substitution.
  std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> reader(
      xmlReaderForIO(read_plist, nullptr, &input, "dmg.plist", nullptr,
                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeTextReader);
  if (!reader) corrupt("XML parsing error: the property list cannot be read");
  enum class Role : uint8_t { None, Top, Fork, Blkx, Table, Key, Field };
  struct Frame {
    Role role = Role::None;
    std::string last_key;         // a dictionary's key waiting for its value
    std::string* text = nullptr;  // where this element's text goes
  };
  std::vector<Frame> stack;
  bool top_seen = false, blkx_seen = false;
  BlockTable current;
  std::string key_text;
  size_t elements = 0;
  auto close = [&] {
    Frame f = std::move(stack.back());
    stack.pop_back();
    if (f.role == Role::Key && !stack.empty()) stack.back().last_key = key_text;
    if (f.role == Role::Table) table(current);
  };
  int rc;
  while ((rc = xmlTextReaderRead(reader.get())) == 1) {
    const int type = xmlTextReaderNodeType(reader.get());
    if (type == XML_READER_TYPE_ELEMENT) {
      if (++elements > kMaxPlistElements)
        throw FormatError(FormatError::Kind::Limit,
                          "invalid plist: more than " + std::to_string(kMaxPlistElements) + " elements");
      if (stack.size() >= kMaxPlistDepth)
        throw FormatError(FormatError::Kind::Limit,
                          "invalid plist: nested deeper than " + std::to_string(kMaxPlistDepth));
      const std::string name = reinterpret_cast<const char*>(xmlTextReaderConstName(reader.get()));
      Frame f;
      Frame* parent = stack.empty() ? nullptr : &stack.back();
      std::string key;
      if (parent && name != "key") key = std::exchange(parent->last_key, {});
      const Role up = parent ? parent->role : Role::None;
      if (name == "key") {
        f.role = Role::Key;
        key_text.clear();
        f.text = &key_text;
      } else if (stack.size() == 1 && name == "dict" && !top_seen) {
        top_seen = true;
        f.role = Role::Top;
      } else if (up == Role::Top && key == "resource-fork" && name == "dict") {
        f.role = Role::Fork;
      } else if (up == Role::Fork && key == "blkx" && name == "array" && !blkx_seen) {
        blkx_seen = true;
        f.role = Role::Blkx;
      } else if (up == Role::Blkx) {
        if (name != "dict") corrupt("invalid plist: blkx holds a non-dictionary");
        f.role = Role::Table;
        current = {};
      } else if (up == Role::Table) {
        // The first value of a key counts, as a dictionary lookup would give.
        std::string* slot = key == "Name"     ? &current.name
                            : key == "CFName" ? &current.cf_name
                            : key == "ID"     ? &current.id
                            : key == "Data"   ? &current.data
                                              : nullptr;
        if (slot && slot->empty()) {
          f.role = Role::Field;
          f.text = slot;
          if (key == "Data") current.has_data = name == "data";
        }
      }
      stack.push_back(std::move(f));
      if (xmlTextReaderIsEmptyElement(reader.get())) close();
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      if (!stack.empty()) close();
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
               type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
      if (stack.empty() || !stack.back().text) continue;
      const xmlChar* v = xmlTextReaderConstValue(reader.get());
      std::string& out = *stack.back().text;
      // Keys the reader looks for are short: a long one only needs to
      // differ from them.
      if (stack.back().role == Role::Key && out.size() > 64) continue;
      if (v) out += reinterpret_cast<const char*>(v);
    }
  }
  if (input.failure) std::rethrow_exception(input.failure);
  if (rc < 0 || !stack.empty()) corrupt("XML parsing error: the property list is not well-formed");
  if (!blkx_seen) corrupt("invalid plist: no resource-fork/blkx array");
}

}  // namespace

std::string partition_dump_name(const Partition& p) {
  if (p.name.empty()) return "partition_" + std::to_string(p.id) + ".img";
  std::string s = p.name;
  std::replace(s.begin(), s.end(), '/', '_');
  return s + ".img";
}

std::vector<Partition> read_partitions(const zip::ZipSource& source) {
  const uint64_t size = source.size();
  uint8_t k[kTrailer];
  if (size < kTrailer || source.read_at(k, kTrailer, size - kTrailer) != kTrailer || std::memcmp(k, "koly", 4) != 0)
    corrupt("invalid DMG magic: expected 'koly' trailer");
  auto bad = [](const std::string& why) -> void { corrupt("invalid koly header: " + why); };
  if (be32(&k[8]) != kTrailer) bad("header size is not 512");
  const uint64_t body = size - kTrailer;
  uint64_t fork_offset = be64(&k[24]), fork_length = be64(&k[32]);
  uint64_t xml_offset = be64(&k[216]), xml_length = be64(&k[224]);
  if (fork_offset > body || fork_length > body - fork_offset) bad("data fork outside the file");
  if (xml_offset > body || xml_length > body - xml_offset) bad("property list outside the file");
  if (xml_length == 0) corrupt("unsupported: images without a property list (old resource-fork layout)");
  if (xml_length > kMaxPlistBytes) throw FormatError(FormatError::Kind::Limit, "invalid plist: larger than 64 MiB");

  PlistInput plist{source, xml_offset, xml_offset + xml_length, nullptr};
  std::vector<Partition> parts;
  size_t total_runs = 0;
  uint64_t declared = 0;
  for_each_block_table(plist, [&](const BlockTable& t) {
    if (parts.size() >= kMaxPartitions)
      throw FormatError(FormatError::Kind::Limit, "invalid plist: too many partitions");
    if (!t.has_data) corrupt("invalid plist: partition without Data");
    int32_t id = 0;
    try {
      long long v = std::stoll(t.id);
      if (v < INT32_MIN || v > INT32_MAX) throw std::out_of_range("id");
      id = int32_t(v);
    } catch (const std::exception&) {
      corrupt("invalid plist: partition ID '" + t.id.substr(0, 32) + "' is not a number");
    }
    gsize len = 0;
    std::unique_ptr<guchar, void (*)(gpointer)> mish(g_base64_decode(t.data.c_str(), &len), g_free);
    const std::string& name = t.name.empty() ? t.cf_name : t.name;
    parts.push_back(parse_mish({mish.get(), len}, name, id, fork_offset, fork_offset + fork_length, total_runs));
    // Zero-fill runs make declared size free to claim: the whole image is
    // held to what a dump of it could ever be written to.
    declared += parts.back().sector_count * kSector;
    if (declared > kMaxImageBytes)
      throw FormatError(FormatError::Kind::Limit, "invalid block map: the partitions declare more than " +
                                                      std::to_string(kMaxImageBytes >> 40) + " TiB");
  });
  return parts;
}

namespace {

// Apple Data Compression: literal runs and back-references of up to 18
// bytes at distances up to 64 KiB.
void adc_decode(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t expected) {
  out.clear();
  size_t i = 0;
  auto need = [&](size_t n) {
    if (in.size() - i < n) corrupt("decompression error: ADC data cut short");
  };
  while (i < in.size() && out.size() < expected) {
    uint8_t b = in[i++];
    if (b & 0x80) {
      size_t n = (b & 0x7F) + 1;
      need(n);
      out.insert(out.end(), in.begin() + i, in.begin() + i + n);
      i += n;
      continue;
    }
    size_t len, dist;
    if (b & 0x40) {
      need(2);
      len = (b & 0x3F) + 4;
      dist = size_t(in[i]) << 8 | in[i + 1];
      i += 2;
    } else {
      need(1);
      len = ((b >> 2) & 0x0F) + 3;
      dist = size_t(b & 3) << 8 | in[i];
      i += 1;
    }
    if (dist + 1 > out.size()) corrupt("decompression error: ADC reference before the start");
    size_t from = out.size() - dist - 1;
    for (size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
  }
  if (out.size() > expected) out.resize(expected + 1);  // reported as too long below
}

void stream_decode(streams::StreamKind kind, std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t expected) {
  base::MemoryReader src(in);
  streams::DecoderOptions o;
  o.all_members = false;
  o.memory_limit = 256ull << 20;
  auto d = streams::make_decoder(kind, src, o);
  out.resize(expected + 1);
  size_t got = 0;
  try {
    while (got < out.size()) {
      size_t n = d->read_some(out.data() + got, out.size() - got);
      if (n == 0) break;
      got += n;
    }
  } catch (const FormatError& e) {
    if (e.kind() == FormatError::Kind::Limit) throw;
    corrupt(std::string("decompression error: ") + e.what());
  } catch (const base::ArchiveError& e) {
    corrupt(std::string("decompression error: ") + e.what());
  }
  out.resize(got);
}

// A zlib run with its wrapper: the adler-32 after the deflate data is the
// only check the image keeps of a run, so it is read and compared here
// rather than decoding the deflate data alone.
void zlib_decode(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t expected, const Partition& part) {
  if (in.size() < 2 || (in[0] & 0x0F) != 8 || ((in[0] << 8) | in[1]) % 31 != 0)
    corrupt("decompression error: zlib run without its header");
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  out.resize(expected + 1);  // one byte more tells a run that decodes too long
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const std::string message = z.msg ? z.msg : "";
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return;
  if (rc == Z_DATA_ERROR && message == "incorrect data check")
    corrupt("decompression error: adler-32 checksum mismatch in a zlib run of " + partition_dump_name(part));
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc == Z_OK || rc == Z_BUF_ERROR) {
    // A run that decodes too long is reported by its size by the caller.
    if (out.size() > expected) return;
    corrupt("decompression error: zlib run cut short");
  }
  corrupt("decompression error: " + (message.empty() ? std::string("damaged zlib run") : message));
}

}  // namespace

namespace {

bool is_zero_run(uint32_t type) { return type == kZeroFill || type == kIgnore; }

// Decodes one data run into `out`, which ends up exactly the run's size.
void decode_run(const zip::ZipSource& source, const Partition& part, const Run& r, std::vector<uint8_t>& out) {
  std::vector<uint8_t> in(r.length);
  if (source.read_at(in.data(), in.size(), r.offset) != in.size()) corrupt("invalid block map: run cut short");
  const size_t expected = size_t(r.sector_count * kSector);
  switch (r.type) {
    case kRaw:
      out = std::move(in);
      break;
    case kAdc:
      adc_decode(in, out, expected);
      break;
    case kZlib:
      zlib_decode(in, out, expected, part);
      break;
    case kBzip2:
      stream_decode(streams::StreamKind::Bzip2, in, out, expected);
      break;
    case kLzma:
      stream_decode(streams::StreamKind::Xz, in, out, expected);
      break;
    case kLzfse:
      throw FormatError(FormatError::Kind::Unsupported,
                        "unsupported: LZFSE-compressed runs (no LZFSE decoder is available)");
    default:
      throw FormatError(FormatError::Kind::Unsupported, "unsupported: block run type " + std::to_string(r.type));
  }
  if (out.size() != expected)
    corrupt("decompression error: a run of " + partition_dump_name(part) + " decodes to " + std::to_string(out.size()) +
            " bytes instead of " + std::to_string(expected));
}

}  // namespace

PartitionReader::PartitionReader(const zip::ZipSource& source, const Partition& partition)
    : part_(partition), image_(source, partition) {}

size_t PartitionReader::read(uint8_t* p, size_t n) {
  const uint64_t total = part_.sector_count * kSector;
  if (pos_ >= total || n == 0) {
    if (pos_ >= total && part_.crc32 && !checked_) {
      checked_ = true;
      if (crc_ != *part_.crc32) corrupt("decompression error: CRC-32 mismatch in " + partition_dump_name(part_));
    }
    return 0;
  }
  const auto& runs = part_.runs;
  while (next_run_ < runs.size() && (runs[next_run_].first_sector + runs[next_run_].sector_count) * kSector <= pos_)
    ++next_run_;
  // The stretch under pos_: zeros (a gap or a zero run) or one data run.
  bool zero = true;
  uint64_t stretch_end = total;
  if (next_run_ < runs.size()) {
    const Run& r = runs[next_run_];
    if (pos_ >= r.first_sector * kSector) {
      zero = is_zero_run(r.type);
      stretch_end = (r.first_sector + r.sector_count) * kSector;
    } else {
      stretch_end = r.first_sector * kSector;
    }
  }
  const size_t k = size_t(std::min<uint64_t>(n, stretch_end - pos_));
  if (zero) {
    std::memset(p, 0, k);
    // The CRC over k zero bytes without touching them.
    crc_ = ~uint32_t(crc32_combine(~crc_ & 0xFFFFFFFFu, 0, z_off_t(k)));
  } else {
    image_.read_at(p, k, pos_);
    crc_ = uint32_t(crc32(crc_, p, uInt(k)));
  }
  pos_ += k;
  return k;
}

PartitionImage::PartitionImage(const zip::ZipSource& source, const Partition& partition)
    : source_(source), part_(partition), size_(partition.sector_count * kSector) {
  uint64_t data = 0;
  for (const Run& r : part_.runs)
    if (!is_zero_run(r.type)) data += r.sector_count * kSector;
  // Reading a file system goes back to its tables now and then; four times
  // the data, and a floor for small images, leaves room for that.
  budget_ = 4 * data + (256ull << 20);
}

const std::vector<uint8_t>& PartitionImage::decoded(const Run& run) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->offset == run.offset && it->length == run.length && it->sectors == run.sector_count &&
        it->type == run.type) {
      cache_.splice(cache_.begin(), cache_, it);
      return cache_.front().data;
    }
  }
  const uint64_t bytes = run.sector_count * kSector;
  if (decoded_ + bytes > budget_)
    throw FormatError(FormatError::Kind::Limit, "decompression error: " + partition_dump_name(part_) +
                                                    " decodes to more than " + std::to_string(budget_ >> 20) +
                                                    " MiB while its file system is read");
  // Room first, so the decoded run and the cache together stay bounded.
  while (!cache_.empty() && cached_bytes_ + bytes > kRunCacheBytes) {
    cached_bytes_ -= cache_.back().data.size();
    cache_.pop_back();
  }
  Cached c{run.offset, run.length, run.sector_count, run.type, {}};
  decode_run(source_, part_, run, c.data);
  decoded_ += bytes;
  cached_bytes_ += c.data.size();
  cache_.push_front(std::move(c));
  return cache_.front().data;
}

size_t PartitionImage::read_at(uint8_t* p, size_t n, uint64_t offset) {
  if (offset >= size_) return 0;
  n = size_t(std::min<uint64_t>(n, size_ - offset));
  size_t done = 0;
  // The first run that ends after `offset`: runs are sorted and apart.
  auto run = std::upper_bound(part_.runs.begin(), part_.runs.end(), offset, [](uint64_t at, const Run& r) {
    return at < (r.first_sector + r.sector_count) * kSector;
  });
  while (done < n) {
    const uint64_t at = offset + done;
    while (run != part_.runs.end() && (run->first_sector + run->sector_count) * kSector <= at) ++run;
    size_t k;
    if (run == part_.runs.end() || at < run->first_sector * kSector) {
      // A gap before the next run, or after the last: zeros.
      const uint64_t end = run == part_.runs.end() ? size_ : run->first_sector * kSector;
      k = size_t(std::min<uint64_t>(n - done, end - at));
      std::memset(p + done, 0, k);
    } else {
      const uint64_t start = run->first_sector * kSector;
      k = size_t(std::min<uint64_t>(n - done, start + run->sector_count * kSector - at));
      if (is_zero_run(run->type))
        std::memset(p + done, 0, k);
      else
        std::memcpy(p + done, decoded(*run).data() + (at - start), k);
    }
    done += k;
  }
  return done;
}

}  // namespace morvane::formats::dmg
