#include "formats/dmg/udif.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "engine/io.h"
#include "formats/archive.h"
#include "formats/dmg/dmg.h"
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

// The value of `key` in a plist <dict>: the element after its <key>.
xmlNode* dict_value(xmlNode* dict, const char* key) {
  for (xmlNode* n = dict ? dict->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "key") != 0) continue;
    xmlChar* text = xmlNodeGetContent(n);
    bool match = text && xmlStrcmp(text, BAD_CAST key) == 0;
    xmlFree(text);
    if (!match) continue;
    for (xmlNode* v = n->next; v; v = v->next)
      if (v->type == XML_ELEMENT_NODE) return v;
    return nullptr;
  }
  return nullptr;
}

std::string node_text(xmlNode* n) {
  if (!n) return {};
  xmlChar* text = xmlNodeGetContent(n);
  std::string s = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return s;
}

bool is_element(xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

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

  std::vector<char> xml(xml_length);
  if (source.read_at(xml.data(), xml.size(), xml_offset) != xml.size()) corrupt("invalid plist: cut short");
  // No network, no external entities, no entity substitution.
  xmlDoc* doc = xmlReadMemory(xml.data(), int(xml.size()), "dmg.plist", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) corrupt("XML parsing error: the property list is not well-formed");
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> owner(doc, xmlFreeDoc);
  xmlNode* root = xmlDocGetRootElement(doc);
  xmlNode* top = nullptr;
  for (xmlNode* n = root ? root->children : nullptr; n && !top; n = n->next)
    if (is_element(n, "dict")) top = n;
  xmlNode* blkx = dict_value(dict_value(top, "resource-fork"), "blkx");
  if (!is_element(blkx, "array")) corrupt("invalid plist: no resource-fork/blkx array");

  std::vector<Partition> parts;
  size_t total_runs = 0;
  for (xmlNode* d = blkx->children; d; d = d->next) {
    if (d->type != XML_ELEMENT_NODE) continue;
    if (!is_element(d, "dict")) corrupt("invalid plist: blkx holds a non-dictionary");
    if (parts.size() >= kMaxPartitions)
      throw FormatError(FormatError::Kind::Limit, "invalid plist: too many partitions");
    std::string name = node_text(dict_value(d, "Name"));
    if (name.empty()) name = node_text(dict_value(d, "CFName"));
    std::string id_text = node_text(dict_value(d, "ID"));
    int32_t id = 0;
    try {
      long long v = std::stoll(id_text);
      if (v < INT32_MIN || v > INT32_MAX) throw std::out_of_range("id");
      id = int32_t(v);
    } catch (const std::exception&) {
      corrupt("invalid plist: partition ID '" + id_text.substr(0, 32) + "' is not a number");
    }
    xmlNode* data = dict_value(d, "Data");
    if (!is_element(data, "data")) corrupt("invalid plist: partition without Data");
    std::string b64 = node_text(data);
    gsize len = 0;
    std::unique_ptr<guchar, void (*)(gpointer)> mish(g_base64_decode(b64.c_str(), &len), g_free);
    parts.push_back(parse_mish({mish.get(), len}, name, id, fork_offset, fork_offset + fork_length, total_runs));
  }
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
  vault::MemoryReader src(in);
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
  } catch (const vault::ArchiveError& e) {
    corrupt(std::string("decompression error: ") + e.what());
  }
  out.resize(got);
}

}  // namespace

PartitionReader::PartitionReader(const zip::ZipSource& source, const Partition& partition)
    : source_(source), part_(partition) {}
PartitionReader::~PartitionReader() = default;

void PartitionReader::load_run() {
  const Run& r = part_.runs[next_run_];
  run_start_ = r.first_sector * kSector;
  data_len_ = r.sector_count * kSector;
  data_zero_ = r.type == kZeroFill || r.type == kIgnore;
  if (data_zero_) return;
  std::vector<uint8_t> in(r.length);
  if (source_.read_at(in.data(), in.size(), r.offset) != in.size()) corrupt("invalid block map: run cut short");
  const size_t expected = size_t(data_len_);
  switch (r.type) {
    case kRaw:
      data_ = std::move(in);
      break;
    case kAdc:
      adc_decode(in, data_, expected);
      break;
    case kZlib:
      if (in.size() < 2 || (in[0] & 0x0F) != 8 || ((in[0] << 8) | in[1]) % 31 != 0)
        corrupt("decompression error: zlib run without its header");
      stream_decode(streams::StreamKind::RawDeflate, std::span(in).subspan(2), data_, expected);
      break;
    case kBzip2:
      stream_decode(streams::StreamKind::Bzip2, in, data_, expected);
      break;
    case kLzma:
      stream_decode(streams::StreamKind::Xz, in, data_, expected);
      break;
    case kLzfse:
      throw FormatError(FormatError::Kind::Unsupported,
                        "unsupported: LZFSE-compressed runs (no LZFSE decoder is available)");
    default:
      throw FormatError(FormatError::Kind::Unsupported, "unsupported: block run type " + std::to_string(r.type));
  }
  if (data_.size() != expected)
    corrupt("decompression error: a run of " + partition_dump_name(part_) + " decodes to " +
            std::to_string(data_.size()) + " bytes instead of " + std::to_string(expected));
}

size_t PartitionReader::read(uint8_t* p, size_t n, bool* zeros) {
  const uint64_t total = part_.sector_count * kSector;
  if (zeros) *zeros = false;
  if (pos_ >= total || n == 0) {
    if (pos_ >= total && part_.crc32 && next_run_ != SIZE_MAX) {
      next_run_ = SIZE_MAX;  // checked once
      if (crc_ != *part_.crc32) corrupt("decompression error: CRC-32 mismatch in " + partition_dump_name(part_));
    }
    return 0;
  }
  // Skip runs already passed; load the one under pos_.
  while (next_run_ < part_.runs.size() &&
         part_.runs[next_run_].first_sector * kSector + part_.runs[next_run_].sector_count * kSector <= pos_)
    ++next_run_, data_.clear(), data_len_ = 0;
  bool in_run = false;
  uint64_t stretch_end = total;
  if (next_run_ < part_.runs.size()) {
    uint64_t start = part_.runs[next_run_].first_sector * kSector;
    if (pos_ >= start) {
      if (data_len_ == 0 || run_start_ != start) load_run();
      in_run = true;
      stretch_end = start + data_len_;
    } else {
      stretch_end = start;  // a gap before the next run
    }
  }
  size_t k = size_t(std::min<uint64_t>(n, stretch_end - pos_));
  bool zero = !in_run || data_zero_;
  if (zero) {
    if (zeros) {
      *zeros = true;
      k = size_t(std::min<uint64_t>(stretch_end - pos_, SIZE_MAX));
    } else {
      std::memset(p, 0, k);
    }
    // The CRC over k zero bytes without touching them.
    crc_ = ~uint32_t(crc32_combine(~crc_ & 0xFFFFFFFFu, 0, z_off_t(k)));
  } else {
    std::memcpy(p, data_.data() + (pos_ - run_start_), k);
    crc_ = uint32_t(crc32(crc_, p, uInt(k)));
  }
  pos_ += k;
  return k;
}

}  // namespace morvane::formats::dmg
