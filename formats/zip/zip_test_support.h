// Helpers of the ZIP tests: a small tree of files to archive, whole-entry
// reads, and a builder for hand-made archives that the tools cannot make
// (odd names, methods they do not write, hostile counts).
#pragma once

#include <libdeflate.h>

#include <map>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/le.h"
#include "formats/test_support.h"
#include "formats/zip/reader.h"
#include "formats/zip/zip_format.h"

namespace morvane::formats::zip::testing {

using namespace morvane::formats::testing;

// Relative path -> content; names include a non-ASCII one and a folder.
inline std::map<std::string, std::vector<uint8_t>> sample_tree() {
  std::vector<uint8_t> repeated = sample_data(40'000, 7);
  std::vector<uint8_t> far;  // matches 40 KB back and a long zero run: Deflate64's extra codes
  for (int i = 0; i < 4; ++i) far.insert(far.end(), repeated.begin(), repeated.end());
  far.resize(far.size() + 70'000, 0);
  std::vector<uint8_t> noise(50'000);
  uint32_t x = 12345;
  for (auto& b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  return {
      {"text.txt", sample_data(300'000, 1)},
      {"far.bin", far},
      {"noise.bin", noise},
      {"empty.txt", {}},
      {"caf\xC3\xA9 \xC3\xBC.txt", sample_data(1000, 3)},
      {"sub/nested.txt", sample_data(5000, 4)},
  };
}

inline void write_tree(const fs::path& root, const std::map<std::string, std::vector<uint8_t>>& tree) {
  for (const auto& [name, data] : tree) {
    fs::create_directories((root / name).parent_path());
    write_file(root / name, data);
  }
}

inline std::vector<uint8_t> read_all(base::InputStream& in) {
  std::vector<uint8_t> out;
  uint8_t buf[8192];
  while (size_t k = in.read_some(buf, sizeof buf)) out.insert(out.end(), buf, buf + k);
  return out;
}

// File entries of a reader, name -> content (directories skipped).
inline std::map<std::string, std::vector<uint8_t>> read_archive(ZipReader& r,
                                                                std::optional<std::string_view> password = {}) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r.entry(i).is_dir()) continue;
    auto s = r.open_entry(i, password);
    out[r.entry(i).name] = read_all(*s);
  }
  return out;
}

// A hand-made entry: stored name bytes, flags, method, the bytes as stored
// and the CRC/size of what they decode to.
struct RawEntry {
  std::string name;
  std::vector<uint8_t> data;  // as stored
  uint16_t method = 0;
  uint16_t flags = 0;
  std::vector<uint8_t> extra;
  uint64_t uncompressed_size = 0;
  uint32_t crc = 0;
  uint32_t external_attributes = 0;
};

inline RawEntry stored_entry(std::string name, std::vector<uint8_t> content, uint16_t flags = 0) {
  RawEntry e;
  e.name = std::move(name);
  e.crc = libdeflate_crc32(0, content.data(), content.size());
  e.uncompressed_size = content.size();
  e.data = std::move(content);
  e.flags = flags;
  return e;
}

// Builds an archive; `declared_entries` and `declared_cd_size` override
// the end record's fields when set.
inline std::vector<uint8_t> build_zip(const std::vector<RawEntry>& entries,
                                      std::optional<uint16_t> declared_entries = {},
                                      std::optional<uint32_t> declared_cd_size = {}) {
  std::vector<uint8_t> out, cd;
  for (const RawEntry& e : entries) {
    uint32_t offset = uint32_t(out.size());
    auto header = [&](std::vector<uint8_t>& b, bool central) {
      base::put_le32(b, central ? kCentralHeaderSig : kLocalHeaderSig);
      if (central) base::put_le16(b, 0);  // made on MS-DOS: names in code page 437
      base::put_le16(b, 20);
      base::put_le16(b, e.flags);
      base::put_le16(b, e.method);
      base::put_le16(b, 0);
      base::put_le16(b, 0x21);
      base::put_le32(b, e.crc);
      base::put_le32(b, uint32_t(e.data.size()));
      base::put_le32(b, uint32_t(e.uncompressed_size));
      base::put_le16(b, uint16_t(e.name.size()));
      base::put_le16(b, uint16_t(e.extra.size()));
      if (central) {
        base::put_le16(b, 0);
        base::put_le16(b, 0);
        base::put_le16(b, 0);
        base::put_le32(b, e.external_attributes);
        base::put_le32(b, offset);
      }
      b.insert(b.end(), e.name.begin(), e.name.end());
      b.insert(b.end(), e.extra.begin(), e.extra.end());
    };
    header(out, false);
    out.insert(out.end(), e.data.begin(), e.data.end());
    header(cd, true);
  }
  uint32_t cd_offset = uint32_t(out.size());
  out.insert(out.end(), cd.begin(), cd.end());
  base::put_le32(out, kEndSig);
  base::put_le16(out, 0);
  base::put_le16(out, 0);
  base::put_le16(out, declared_entries.value_or(uint16_t(entries.size())));
  base::put_le16(out, declared_entries.value_or(uint16_t(entries.size())));
  base::put_le32(out, declared_cd_size.value_or(uint32_t(cd.size())));
  base::put_le32(out, cd_offset);
  base::put_le16(out, 0);
  return out;
}

}  // namespace morvane::formats::zip::testing
