// Writers of small disk images made to hurt a reader: block maps that
// declare far more than they store, property lists of absurd shape, HFS+
// catalogs that loop or share one extent among many files. Tests write
// them at run time; nothing large is kept in the repository.
#pragma once

#include <glib.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::formats::dmg::crafted {

inline constexpr uint32_t kZeroFill = 0, kRaw = 1, kZlib = 0x80000005;

struct Run {
  uint32_t type;
  uint64_t first_sector, sector_count;
  size_t blob = 0;  // index of the stored bytes; unused for zero fill
};

struct Part {
  std::string name;
  uint64_t sectors;
  std::vector<Run> runs;
};

inline void put_be(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + size_t(i)] = char(v >> (8 * (bytes - 1 - i)));
}

inline std::string zlib_bytes(const std::string& data) {
  uLongf n = compressBound(uLong(data.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
            9);
  out.resize(n);
  return out;
}

// The property list of `parts`' block tables, as an image writer lays it
// out; blob offsets are into the data fork.
inline std::string block_plist(const std::vector<Part>& parts, const std::vector<uint64_t>& blob_at,
                               const std::vector<std::string>& blobs) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "<key>resource-fork</key>\n<dict>\n<key>blkx</key>\n<array>\n";
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    std::string m(204 + 40 * (p.runs.size() + 1), '\0');
    std::memcpy(m.data(), "mish", 4);
    put_be(m, 4, 1, 4);
    put_be(m, 16, p.sectors, 8);
    put_be(m, 200, p.runs.size() + 1, 4);
    size_t at = 204;
    for (const Run& r : p.runs) {
      put_be(m, at, r.type, 4);
      put_be(m, at + 8, r.first_sector, 8);
      put_be(m, at + 16, r.sector_count, 8);
      if (r.type != kZeroFill) {
        put_be(m, at + 24, blob_at[r.blob], 8);
        put_be(m, at + 32, blobs[r.blob].size(), 8);
      }
      at += 40;
    }
    put_be(m, at, 0xFFFFFFFF, 4);
    std::unique_ptr<gchar, void (*)(gpointer)> b64(g_base64_encode(reinterpret_cast<const guchar*>(m.data()), m.size()),
                                                   g_free);
    xml += "<dict>\n<key>Name</key>\n<string>" + p.name + "</string>\n<key>ID</key>\n<string>" + std::to_string(i) +
           "</string>\n<key>Data</key>\n<data>" + b64.get() + "</data>\n</dict>\n";
  }
  return xml + "</array>\n</dict>\n</dict>\n</plist>\n";
}

// An image of `blobs` (the data fork), then the property list (given, or
// made from `parts`), then the trailer.
inline std::string udif(const std::vector<std::string>& blobs, const std::vector<Part>& parts,
                        const std::string& plist = {}) {
  std::string out;
  std::vector<uint64_t> blob_at;
  for (const auto& b : blobs) {
    blob_at.push_back(out.size());
    out += b;
  }
  const uint64_t fork = out.size();
  const std::string xml = plist.empty() ? block_plist(parts, blob_at, blobs) : plist;
  const uint64_t xml_at = out.size();
  out += xml;
  std::string koly(512, '\0');
  std::memcpy(koly.data(), "koly", 4);
  put_be(koly, 4, 4, 4);
  put_be(koly, 8, 512, 4);
  put_be(koly, 32, fork, 8);
  put_be(koly, 216, xml_at, 8);
  put_be(koly, 224, xml.size(), 8);
  return out + koly;
}

// An HFS+ volume as mkfs.hfsplus writes it (one leaf node in its catalog),
// with records added to that node: folders and files below the root.
class HfsCatalog {
 public:
  explicit HfsCatalog(std::string volume) : v_(std::move(volume)) {
    block_ = be(1024 + 40, 4);
    const uint64_t catalog = be(1024 + 272 + 16, 4) * block_;
    node_size_ = be(catalog + 32, 2);
    leaf_ = catalog + be(catalog + 14 + 10, 4) * node_size_;
  }
  void add_folder(uint32_t parent, const std::u16string& name, uint32_t id) {
    std::string rec(88, '\0');
    put_be(rec, 0, 1, 2);
    put_be(rec, 8, id, 4);
    put_be(rec, 42, 040755, 2);
    add(parent, name, rec);
  }
  // A file whose data fork is `blocks` blocks from `start`, `size` bytes.
  void add_file(uint32_t parent, const std::u16string& name, uint32_t id, uint64_t size, uint32_t start,
                uint32_t blocks) {
    std::string rec(248, '\0');
    put_be(rec, 0, 2, 2);
    put_be(rec, 8, id, 4);
    put_be(rec, 42, 0100644, 2);
    put_be(rec, 88, size, 8);
    put_be(rec, 100, blocks, 4);
    put_be(rec, 104, start, 4);
    put_be(rec, 108, blocks, 4);
    add(parent, name, rec);
  }
  void write_block(uint32_t block, const std::string& data) { v_.replace(block * block_, data.size(), data); }
  const std::string& bytes() const { return v_; }

 private:
  uint64_t be(uint64_t at, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | uint8_t(v_[at + uint64_t(i)]);
    return v;
  }
  // Appends a record to the leaf: callers add them in key order.
  void add(uint32_t parent, const std::u16string& name, const std::string& body) {
    std::string key(8 + 2 * name.size(), '\0');
    put_be(key, 0, 6 + 2 * name.size(), 2);
    put_be(key, 2, parent, 4);
    put_be(key, 6, name.size(), 2);
    for (size_t i = 0; i < name.size(); ++i) put_be(key, 8 + 2 * i, name[i], 2);
    const std::string rec = key + body;
    const uint64_t count = be(leaf_ + 10, 2);
    const uint64_t free_at = be(leaf_ + node_size_ - 2 * (count + 1), 2);
    if (free_at + rec.size() + 2 * (count + 2) > node_size_) throw std::length_error("catalog node full");
    v_.replace(leaf_ + free_at, rec.size(), rec);
    put_be(v_, leaf_ + 10, count + 1, 2);
    put_be(v_, leaf_ + node_size_ - 2 * (count + 2), free_at + rec.size(), 2);
  }
  std::string v_;
  uint64_t block_, node_size_, leaf_;
};

}  // namespace morvane::formats::dmg::crafted
