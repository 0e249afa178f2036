#include "engine/reader.h"
#include "base/error.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include "base/le.h"
#include "engine/vault_test_support.h"

namespace morvane::vault {

namespace fs = std::filesystem;
using base::ArchiveError;
using base::FileReader;
namespace {

using testing::ScratchDir;

// A vault as bytes, with the positions the faults below aim at.
struct Layout {
  std::string bytes;
  uint64_t index_offset, table_offset;
  std::vector<uint64_t> records;  // offset of each chunk record
  uint32_t a_first = 0;           // chunk index of the first chunk of "a"
  size_t a_refs = 0;

  explicit Layout(std::string b) : bytes(std::move(b)) {
    auto p = reinterpret_cast<const uint8_t*>(bytes.data());
    index_offset = base::load_le64(p + 16);
    table_offset = base::load_le64(p + 32);
    uint32_t rows = base::load_le32(p + table_offset + 4);
    for (uint32_t i = 0; i < rows; ++i) records.push_back(base::load_le64(p + table_offset + 8 + 16 * i));
  }
  uint32_t stored_len(size_t i) const {
    return base::load_le32(reinterpret_cast<const uint8_t*>(bytes.data()) + records[i] + 4);
  }
  uint64_t payload() const { return records[a_first] + kChunkHeaderSize; }
  uint64_t eccp() const { return payload() + stored_len(a_first); }
  // The whole-file digest of "a", the first index entry.
  uint64_t a_digest() const { return index_offset + 8 + 2 + 1 + 8 + 4 + kChunkRefSize * a_refs; }
  void flip(uint64_t at) { bytes.at(at) ^= 0x40; }
};

class ReaderTest : public ScratchDir {
 protected:
  // "open: <error>" or one "name=ok" / "name=<error>" per entry.
  std::string outcome(const std::string& bytes, std::optional<std::string_view> password, bool verify_parity = false) {
    fs::path p = dir_ / "damaged.mrvn";
    spit(p, bytes);
    FileReader src = FileReader::open(p);
    std::string out;
    try {
      VaultReader r = open_vault(src, password);
      r.verify_parity = verify_parity;
      for (const IndexEntry& e : r.entries) {
        out += out.empty() ? "" : " ";
        try {
          read_vault_file(r, e, {});
          out += e.path + "=ok";
        } catch (const ArchiveError& err) {
          out += e.path + "=" + err.what();
        }
      }
      if (!r.rebuilt->parity_damaged.empty())
        out += " parity damaged in " + std::to_string(r.rebuilt->parity_damaged.size()) + " chunk(s)";
    } catch (const ArchiveError& err) {
      out = std::string("open: ") + err.what();
    }
    return out;
  }

  Layout build(std::optional<std::string> password, EccLevel ecc) {
    WriterState st;
    st.password = password;
    st.options.ecc_level = ecc;
    st.options.codec = Codec::Store;  // damage shows as a digest mismatch, not as a codec error
    st.options.chunk_target = 65536;
    fs::path v = make_vault({{"a", testing::random_bytes(300000, 5)}, {"b", "second file"}}, st);
    Layout l(slurp(v));
    FileReader src = FileReader::open(v);
    VaultReader r = open_vault(src, password);
    l.a_first = r.entries.at(0).chunk_refs.at(0).chunk_index;
    l.a_refs = r.entries[0].chunk_refs.size();
    return l;
  }
};

constexpr const char* kHash = "Data corruption detected: BLAKE3 checksum mismatch";
constexpr const char* kCorrupt = "Archive data is corrupted on disk (cryptographic integrity check failed)";

TEST_F(ReaderTest, FaultInjection) {
  struct Case {
    const char* name;
    std::optional<std::string> password;
    EccLevel ecc;
    std::function<void(Layout&)> damage;
    std::string expected;
  };
  const std::string pw = "pw";
  auto payload_bytes = [](std::vector<uint64_t> at) {
    return [at](Layout& l) {
      for (uint64_t k : at) l.flip(l.payload() + k);
    };
  };
  // Shard count and first shard length of chunk a's parity block.
  auto hostile_parity = [](Layout& l) {
    auto* p = reinterpret_cast<uint8_t*>(l.bytes.data()) + l.eccp() + 24;
    base::store_le32(p, 40);
    base::store_le32(p + 4, 32u << 20);
  };
  // Bytes 2i, 2i+1 of every 16-byte run belong to data shard i: these hit
  // shards 0, 1, 2, ... of the first chunk.
  const Case cases[] = {
      {"undamaged", std::nullopt, EccLevel::None, [](Layout&) {}, "a=ok b=ok"},
      {"payload byte, no parity", std::nullopt, EccLevel::None, payload_bytes({100}),
       std::string("a=") + kHash + " b=ok"},
      {"sealed payload byte, no parity", pw, EccLevel::None, payload_bytes({100}),
       std::string("a=") + kCorrupt + " b=ok"},
      {"payload byte, parity", std::nullopt, EccLevel::Low, payload_bytes({100}), "a=ok b=ok"},
      {"sealed payload byte, parity", pw, EccLevel::Medium, payload_bytes({30}), "a=ok b=ok"},
      {"nonce byte, parity", pw, EccLevel::Low, payload_bytes({3}), "a=ok b=ok"},
      {"parity block byte", std::nullopt, EccLevel::Low, [](Layout& l) { l.flip(l.eccp() + 40); }, "a=ok b=ok"},
      {"low: two shards rebuilt", std::nullopt, EccLevel::Low, payload_bytes({0, 2}), "a=ok b=ok"},
      {"low: three shards lost", std::nullopt, EccLevel::Low, payload_bytes({0, 2, 4}),
       std::string("a=") + kHash + " b=ok"},
      {"medium: four shards rebuilt", std::nullopt, EccLevel::Medium, payload_bytes({0, 2, 4, 6}), "a=ok b=ok"},
      {"medium: five shards lost", std::nullopt, EccLevel::Medium, payload_bytes({0, 2, 4, 6, 8}),
       std::string("a=") + kHash + " b=ok"},
      {"high: all eight data shards rebuilt", std::nullopt, EccLevel::High, payload_bytes({0, 2, 4, 6, 8, 10, 12, 14}),
       "a=ok b=ok"},
      {"chunk table tag: found by scanning", std::nullopt, EccLevel::Low, [](Layout& l) { l.flip(l.table_offset); },
       "a=ok b=ok"},
      {"chunk table row offset", std::nullopt, EccLevel::None,
       [](Layout& l) { l.flip(l.table_offset + 8 + 16 * l.a_first); }, "a=IO error: Invalid chunk magic b=ok"},
      {"index tag", std::nullopt, EccLevel::None, [](Layout& l) { l.flip(l.index_offset); },
       "open: Invalid archive format: Invalid index magic"},
      {"index digest of a", std::nullopt, EccLevel::None, [](Layout& l) { l.flip(l.a_digest() + 3); },
       std::string("a=") + kHash + " b=ok"},
      {"sealed index", pw, EccLevel::None, [](Layout& l) { l.flip(l.index_offset + 30); },
       "open: Incorrect password. Please verify and try again."},
      {"header magic", std::nullopt, EccLevel::None, [](Layout& l) { l.flip(2); },
       "open: IO error: Invalid archive magic"},
      {"header index offset", std::nullopt, EccLevel::None, [](Layout& l) { l.flip(16 + 5); },
       "open: Invalid archive format: Index offset lies past the end of the vault"},
      {"truncated", std::nullopt, EccLevel::None, [](Layout& l) { l.bytes.resize(l.bytes.size() / 2); },
       "open: Invalid archive format: Chunk table offset lies past the end of the vault"},
      {"truncated in the index", std::nullopt, EccLevel::None, [](Layout& l) { l.bytes.resize(l.index_offset + 10); },
       "open: IO error: failed to fill whole buffer"},
      // Parity is read only for a chunk that fails, and only in the shape its
      // level and payload imply: a block declaring 40 shards of 32 MiB costs
      // nothing while the data verifies and cannot size an allocation when
      // it does not.
      {"parity block declares 40 huge shards", std::nullopt, EccLevel::Low, hostile_parity, "a=ok b=ok"},
      {"payload byte and hostile parity", std::nullopt, EccLevel::Low,
       [&](Layout& l) {
         hostile_parity(l);
         l.flip(l.payload() + 100);
       },
       std::string("a=") + kHash + " b=ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l = build(c.password, c.ecc);
    ASSERT_GE(l.records.size(), 3u);  // a: several chunks, b: one
    c.damage(l);
    EXPECT_EQ(outcome(l.bytes, c.password), c.expected);
  }
}

// What each parity level repairs, as README.md and the compress dialog say.
// A chunk's payload is cut into eight shards, two bytes of every 16-byte run
// each; parity rebuilds up to 2 (low), 4 (medium) or 8 (high) damaged shards
// of a chunk. So scattered damage is repaired while it touches few of the
// eight 2-byte columns, and any burst of 16 bytes or more touches all eight:
// bursts are repaired at level high only.
TEST_F(ReaderTest, ParityRepairsByLevelAndBurst) {
  struct Case {
    EccLevel level;
    uint64_t bytes;  // how many bytes are flipped
    uint64_t start;  // offset from a 16-byte boundary
    uint64_t stride;
    bool repaired;
  };
  const Case cases[] = {
      // One symbol per run: every level.
      {EccLevel::Low, 1, 0, 1, true},
      {EccLevel::Low, 1, 5, 1, true},
      {EccLevel::Medium, 1, 0, 1, true},
      {EccLevel::High, 1, 5, 1, true},
      // Several columns: up to the level's count of shards.
      {EccLevel::Low, 2, 0, 2, true},
      {EccLevel::Low, 3, 0, 2, false},
      {EccLevel::Medium, 4, 0, 2, true},
      {EccLevel::Medium, 5, 0, 2, false},
      {EccLevel::High, 8, 0, 2, true},
      // The same column in many runs is one shard.
      {EccLevel::Low, 64, 0, 16, true},
      // Bursts that cover whole runs: high only.
      {EccLevel::Low, 16, 0, 1, false},
      {EccLevel::Low, 16, 5, 1, false},
      {EccLevel::Medium, 16, 0, 1, false},
      {EccLevel::Medium, 64, 0, 1, false},
      {EccLevel::Medium, 4096, 0, 1, false},
      {EccLevel::High, 16, 0, 1, true},
      {EccLevel::High, 16, 5, 1, true},
      {EccLevel::High, 64, 0, 1, true},
      {EccLevel::High, 4096, 0, 1, true},
  };
  for (const Case& c : cases) {
    Layout l = build(std::nullopt, c.level);
    for (uint64_t k = 0; k < c.bytes; ++k) l.flip(l.payload() + 160 + c.start + k * c.stride);
    const bool repaired = outcome(l.bytes, std::nullopt) == "a=ok b=ok";
    EXPECT_EQ(repaired, c.repaired) << "level " << int(c.level) << ", " << c.bytes << " bytes every " << c.stride
                                    << " from +" << c.start;
  }
}

// A full test re-encodes each chunk's parity and compares it, so damaged
// parity is found before a damaged chunk needs it; the data it guards is
// whole, so the files still read.
TEST_F(ReaderTest, ParityCheckFindsDamagedParity) {
  Layout l = build(std::nullopt, EccLevel::Medium);
  EXPECT_EQ(outcome(l.bytes, std::nullopt, true), "a=ok b=ok");
  Layout flipped = l;
  flipped.flip(flipped.eccp() + 40);
  EXPECT_EQ(outcome(flipped.bytes, std::nullopt, false), "a=ok b=ok");
  EXPECT_EQ(outcome(flipped.bytes, std::nullopt, true), "a=ok b=ok parity damaged in 1 chunk(s)");
  // A parity block that does not fit its chunk is damaged parity too.
  Layout hostile = l;
  auto* p = reinterpret_cast<uint8_t*>(hostile.bytes.data()) + hostile.eccp() + 24;
  base::store_le32(p, 40);
  EXPECT_EQ(outcome(hostile.bytes, std::nullopt, true), "a=ok b=ok parity damaged in 1 chunk(s)");
}

TEST_F(ReaderTest, PasswordChecks) {
  Layout l = build(std::string("right"), EccLevel::None);
  EXPECT_EQ(outcome(l.bytes, "wrong"), "open: Incorrect password. Please verify and try again.");
  EXPECT_EQ(outcome(l.bytes, std::nullopt), "open: Archive is encrypted - password required");
  Layout plain = build(std::nullopt, EccLevel::None);
  EXPECT_EQ(outcome(plain.bytes, "unused"), "a=ok b=ok");  // a password for a plain vault is ignored
}

TEST_F(ReaderTest, KeyParameterBounds) {
  Layout l = build(std::string("pw"), EccLevel::None);
  struct Case {
    size_t field;  // offset of the u32 inside the file
    uint32_t value;
    std::string expected;
  } cases[] = {
      {56, 0, "open: IO error: Argon2 iterations (0) out of safe bounds (1..=100)"},
      {56, 101, "open: IO error: Argon2 iterations (101) out of safe bounds (1..=100)"},
      {60, 1023, "open: IO error: Argon2 memory cost (1023 KiB) out of safe bounds (1024..=1048576 KiB)"},
      {64, 65, "open: IO error: Argon2 parallelism (65) out of safe bounds (1..=64)"},
  };
  for (const Case& c : cases) {
    std::string b = l.bytes;
    base::store_le32(reinterpret_cast<uint8_t*>(b.data()) + c.field, c.value);
    EXPECT_EQ(outcome(b, "pw"), c.expected);
  }
}

TEST_F(ReaderTest, MissingChunkTableReadsByScanning) {
  for (EccLevel ecc : {EccLevel::None, EccLevel::High}) {
    Layout l = build(std::nullopt, ecc);
    base::store_le64(reinterpret_cast<uint8_t*>(l.bytes.data()) + 32, 0);
    EXPECT_EQ(outcome(l.bytes, std::nullopt), "a=ok b=ok");
  }
  // An index beyond the chunk count, with no table, is refused by name.
  Layout l = build(std::nullopt, EccLevel::None);
  fs::path p = dir_ / "noctbl.mrvn";
  base::store_le64(reinterpret_cast<uint8_t*>(l.bytes.data()) + 32, 0);
  spit(p, l.bytes);
  FileReader src = FileReader::open(p);
  VaultReader r = open_vault(src, std::nullopt);
  try {
    read_vault_chunk(r, r.chunk_count);
    FAIL();
  } catch (const ArchiveError& e) {
    const std::string n = std::to_string(r.chunk_count);
    EXPECT_EQ(e.what(), "Invalid archive format: Requested chunk index " + n + " exceeds total chunk count " + n);
  }
}

TEST_F(ReaderTest, RepeatedChunkDecodedOnceAndStreamed) {
  WriterState st;
  st.options.codec = Codec::Store;
  st.options.chunk_target = 65536;
  // Four identical 64 KiB blocks of a repeating pattern: short runs that the
  // cutter cuts identically, so the file is one chunk referenced four times.
  std::string block = testing::random_bytes(40000, 11);
  fs::path v = make_vault({{"rep", block + block + block + block}}, st);
  FileReader src = FileReader::open(v);
  VaultReader r = open_vault(src, std::nullopt);
  std::string out;
  size_t pieces = 0;
  read_vault_file(r, r.entries[0], [&](std::span<const uint8_t> d) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    ++pieces;
  });
  EXPECT_EQ(out, block + block + block + block);
  EXPECT_EQ(pieces, r.entries[0].chunk_refs.size());
}

}  // namespace
}  // namespace morvane::vault
