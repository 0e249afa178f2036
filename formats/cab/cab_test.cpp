#include "formats/cab/cab.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/error.h"
#include "formats/test_bounds.h"
#include "formats/test_support.h"

namespace morvane::formats::cab {
namespace {

using namespace formats::testing;

// A small tree with a nested name, an empty file and a file spanning many
// 32 KiB cabinet blocks.
std::map<std::string, std::string> sample_tree() {
  return {{"docs/readme.txt", "read me\n"},
          {"empty", ""},
          {"big.bin", text_bytes(300000) + random_bytes(70000, 3)},
          {"docs/deeper/note.txt", text_bytes(5000)}};
}

fs::path make_cab(const ScratchDir& dir, const std::map<std::string, std::string>& files, bool mszip) {
  std::string names;
  for (auto& [name, data] : files) {
    write_text(dir / "in" / name, data);
    names += " " + quote(name);
  }
  fs::path cab = dir / "a.cab";
  EXPECT_EQ(run_in(dir / "in", std::string("gcab -c ") + (mszip ? "-z " : "") + quote(cab.string()) + names), 0);
  return cab;
}

std::vector<uint8_t> bytes_of(const fs::path& p) { return read_file(p); }

std::map<std::string, std::string> read_bytes(std::vector<uint8_t>& bytes) {
  auto r = open_cab(zip::memory_source(bytes));
  return read_all(*r);
}

TEST(CabReader, ReadsWhatGcabWritesAsCabextractDoes) {
  for (bool mszip : {false, true}) {
    SCOPED_TRACE(mszip ? "MSZIP" : "stored");
    ScratchDir dir;
    auto files = sample_tree();
    fs::path cab = make_cab(dir, files, mszip);
    auto r = open_cab(cab);
    auto got = read_all(*r);
    EXPECT_EQ(got, files);
    // The independent oracle extracts the same bytes under the same names.
    ASSERT_EQ(run_in(dir.path(), "cabextract -q -d out a.cab"), 0);
    EXPECT_EQ(got, files_in(dir / "out"));
  }
}

TEST(CabReader, ReportsMethodAndSize) {
  ScratchDir dir;
  fs::path cab = make_cab(dir, {{"a", "hello"}}, true);
  auto r = open_cab(cab);
  Entry e;
  ASSERT_TRUE(r->next_entry(e));
  EXPECT_EQ(e.path, "a");
  EXPECT_EQ(e.size, 5u);
  EXPECT_EQ(e.method, "MSZIP");
  EXPECT_FALSE(r->next_entry(e));
}

TEST(CabReader, EntriesCanBeSkippedOrLeftHalfRead) {
  ScratchDir dir;
  auto files = sample_tree();
  fs::path cab = make_cab(dir, files, true);
  auto r = open_cab(cab);
  auto got = read_every_other(*r);
  for (auto& [name, data] : got) EXPECT_EQ(data, files.at(name)) << name;
  EXPECT_EQ(got.size(), 2u);
}

// Two entries stored under one name: each delivers its own data (reading
// "by name" would give the first entry's data twice).
TEST(CabReader, DuplicateNamesKeepTheirOwnData) {
  ScratchDir dir;
  fs::path cab = make_cab(dir, {{"a1", "first"}, {"a2", "second!"}}, true);
  auto bytes = bytes_of(cab);
  std::string s(bytes.begin(), bytes.end());
  size_t at = s.find(std::string("a2\0", 3));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = '1';
  auto r = open_cab(zip::memory_source(bytes));
  std::vector<std::pair<std::string, std::string>> got;
  Entry e;
  while (r->next_entry(e)) {
    std::string data;
    uint8_t buf[64];
    for (size_t n; (n = r->read_data(buf)) > 0;) data.append(reinterpret_cast<char*>(buf), n);
    got.emplace_back(e.path, data);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a1", "first"}, {"a1", "second!"}}));
}

TEST(CabReader, BackslashesAndLatin1NamesBecomeUtf8Paths) {
  ScratchDir dir;
  fs::path cab = make_cab(dir, {{"dir1/x", "1"}}, false);
  auto bytes = bytes_of(cab);
  std::string s(bytes.begin(), bytes.end());
  size_t at = s.find("dir1");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes[at + 4], '\\');
  bytes[at + 3] = 0xE9;  // é in ISO-8859-1; gcab sets no UTF-8 flag on ASCII names
  auto r = open_cab(zip::memory_source(bytes));
  Entry e;
  ASSERT_TRUE(r->next_entry(e));
  EXPECT_EQ(e.path, "dir\xC3\xA9/x");
}

TEST(CabReader, EmptyCabinetHasNoEntries) {
  ScratchDir dir;
  // gcab refuses to write an empty cabinet; a bare header is 36 bytes
  // with zero folders and files.
  std::vector<uint8_t> b(36, 0);
  std::memcpy(b.data(), "MSCF", 4);
  b[8] = 36;             // cabinet size
  b[16] = 36;            // offset of the first file entry
  b[24] = 3, b[25] = 1;  // version 1.3
  auto r = open_cab(zip::memory_source(b));
  Entry e;
  EXPECT_FALSE(r->next_entry(e));
}

TEST(CabReader, DamageIsAnErrorNeverShortData) {
  ScratchDir dir;
  auto files = sample_tree();
  fs::path cab = make_cab(dir, files, true);
  const auto good = bytes_of(cab);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"not a cabinet", [](auto& b) { b[0] = 'X'; }},
      {"flipped byte in compressed data", [](auto& b) { b[b.size() - 5000] ^= 0x55; }},
      {"cut in the middle of the data", [](auto& b) { b.resize(b.size() / 2); }},
      {"cut inside the header", [](auto& b) { b.resize(40); }},
      {"empty file", [](auto& b) { b.clear(); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.damage(bytes);
    EXPECT_THROW(read_bytes(bytes), FormatError);
  }
}

TEST(CabReader, SniffsTheSignature) {
  const uint8_t cab[] = {'M', 'S', 'C', 'F', 0, 0, 0, 0, 1};
  const uint8_t other[] = {'M', 'S', 'C', 'F', 1, 0, 0, 0, 1};
  EXPECT_TRUE(sniff_cab(cab));
  EXPECT_FALSE(sniff_cab(other));
  EXPECT_FALSE(sniff_cab(std::span(cab, 4)));
}

TEST(CabReader, MissingFileIsTheEnginesIoError) {
  EXPECT_THROW(open_cab(fs::path("/nonexistent/a.cab")), base::ArchiveError);
}

// A cabinet written byte by byte: one MSZIP folder of `blocks` blocks of
// 32 KiB of zeros (about 50 bytes each), and files given as (offset,
// length) within it.
std::string put_le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char(uint8_t(v >> (8 * i)));
  return s;
}

std::string zero_folder_cabinet(size_t blocks, const std::vector<std::pair<uint32_t, uint32_t>>& files) {
  std::string zeros(32768, '\0'), packed(1024, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = uInt(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = uInt(packed.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  std::string block = put_le(0, 4) + put_le(packed.size() + 2, 2) + put_le(32768, 2) + "CK" + packed;

  std::string entries;
  for (size_t i = 0; i < files.size(); ++i)
    entries += put_le(files[i].second, 4) + put_le(files[i].first, 4) + put_le(0, 2) + put_le(0x5821, 2) +
               put_le(0, 2) + put_le(0x20, 2) + "f" + std::to_string(i) + '\0';
  const size_t header = 36, folder = 8, data_at = header + folder + entries.size();
  const size_t total = data_at + blocks * block.size();
  std::string cab = "MSCF" + put_le(0, 4) + put_le(total, 4) + put_le(0, 4) + put_le(header + folder, 4) +
                    put_le(0, 4) + '\x03' + '\x01' + put_le(1, 2) + put_le(files.size(), 2) + put_le(0, 2) +
                    put_le(0, 2) + put_le(0, 2);
  cab += put_le(data_at, 4) + put_le(blocks, 2) + put_le(1, 2);  // MSZIP
  cab += entries;
  for (size_t i = 0; i < blocks; ++i) cab += block;
  return cab;
}

// Files at falling offsets near the end of a 64 MiB folder: the library
// decoded the folder from its start for each of them (168 s for 200 bytes
// from a 464 KB cabinet of this shape); files over one another cost the
// same and are refused past a budget.
TEST(CabReader, FilesOutOfOrderOrOverlappingStayWithinTheBounds) {
  constexpr size_t kBlocks = 2048;
  constexpr uint32_t kEnd = kBlocks * 32768;
  struct Case {
    const char* name;
    bool valid;
    std::vector<std::pair<uint32_t, uint32_t>> files;
  };
  // Overlapping files list; reading them is refused.
  std::vector<Case> cases = {{"falling", true, {}}, {"overlapping", false, {}}};
  for (uint32_t i = 0; i < 200; ++i) {
    cases[0].files.push_back({kEnd - 1 - i, 1});
    cases[1].files.push_back({kEnd / 2, 1 << 20});
  }
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / (std::string(c.name) + ".cab"), zero_folder_cabinet(kBlocks, c.files));
    testing::expect_bounded(dir / (std::string(c.name) + ".cab"), {.valid = c.valid, .lists = true, .processor = 30});
  }
}

}  // namespace
}  // namespace morvane::formats::cab
