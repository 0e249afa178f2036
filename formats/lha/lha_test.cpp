/*
 * Checks the LHA reader on whole archives on disk. Some are written by jlha or lha, and two tests
 * compare the result with lha's own extraction; others are assembled by crc16, le and level0, so
 * one field or the tail can be wrong. level0 adds no end byte: each test appends it, or leaves it
 * out on purpose. Entries are walked by read_all, by a loop where the names met before a failure
 * matter, or by extract_archive. Both tools must be installed, as their exit codes are asserted.
 */
#include "formats/lha/lha.h"

#include <gtest/gtest.h>

#include <map>

#include "base/output.h"
#include "formats/loops.h"
#include "formats/test_support.h"

namespace morvane::formats::lha {
namespace {

namespace fs = std::filesystem;
using testing::run_in;
using testing::ScratchDir;
using testing::Seen;
using testing::write_text;

std::vector<std::pair<std::string, Seen>> read_all(ArchiveReader& r) { return testing::read_entries(r); }

// Bitwise CRC-16, low bit first, starting at zero with no final inversion; "123456789" gives
// 0xBB3D. It is computed here, not taken from the reader, so a fixture's CRC is an independent
// check.
uint16_t crc16(const std::string& s) {
  uint16_t crc = 0;
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

// Appends the low n bytes of v, least significant first: le(out, 0x1234, 2) adds 0x34, then 0x12.
// Higher bytes are dropped silently.
void le(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out += char(v >> (8 * i));
}

// A level-0 header and its stored data, built by hand so each field can be bent.
std::string level0(const std::string& name, const std::string& data, const char* method = "-lh0-",
                   std::optional<uint16_t> crc = std::nullopt) {
  // Takes exactly five characters, so a method must be at least that long.
  std::string body(method, 5);
  // Packed size, then original size: equal, because the data goes in unpacked whatever the method
  // says.
  le(body, data.size(), 4);
  le(body, data.size(), 4);
  le(body, 0x5A210000, 4);  // DOS time
  body += char(0x20);
  body += char(0);  // level
  body += char(name.size());
  body += name;
  le(body, crc.value_or(crc16(data)), 2);
  // The checksum is the byte sum modulo 256 of all that follows the two leading bytes, so it has
  // to come after the last field.
  uint8_t sum = 0;
  for (unsigned char c : body) sum = uint8_t(sum + c);
  // The size byte counts neither itself nor the checksum. The body is 22 bytes plus the name ("a"
  // gives 23), so a name over 233 bytes would overflow it.
  return std::string(1, char(body.size())) + char(sum) + body + data;
}

std::string blob(size_t n, uint32_t seed) {
  auto d = testing::sample_data(n, seed);
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

TEST(LhaReader, ReadsWhatJlhaWritesAsLhaExtractsIt) {
  ScratchDir dir;
  write_text(dir / "d/a.txt", blob(200'000, 1));
  write_text(dir / "d/sub/b.bin", blob(4000, 2));
  write_text(dir / "d/tiny", "x");
  ASSERT_EQ(run_in(dir.path(), "jlha a out.lzh d/a.txt d/sub/b.bin d/tiny"), 0);
  ASSERT_EQ(run_in(dir.path(), "mkdir x && cd x && lha xq ../out.lzh"), 0);
  auto got = read_all(*open_lha(dir / "out.lzh"));
  ASSERT_EQ(got.size(), 3u);
  for (auto& [path, s] : got) {
    EXPECT_EQ(s.type, EntryType::File);
    EXPECT_EQ(s.data, testing::read_text(dir / "x" / path)) << path;
  }
  // Proves that a compressed method was really decoded; the method of the smaller files is not
  // asserted.
  EXPECT_EQ(got[0].second.method, "-lh5-");
}

TEST(LhaReader, StoredEntriesAndNames) {
  ScratchDir dir;
  std::string bytes =
      level0("docs\\a.txt", "alpha") + level0("empty", "") + level0("dir\\", "", "-lhd-") + std::string(1, '\0');
  write_text(dir / "h.lzh", bytes);
  ASSERT_EQ(run_in(dir.path(), "lha t h.lzh"), 0);  // the oracle agrees the fixture is sound
  auto got = read_all(*open_lha(dir / "h.lzh"));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, "docs/a.txt");
  EXPECT_EQ(got[0].second.data, "alpha");
  EXPECT_EQ(got[1].first, "empty");
  EXPECT_EQ(got[1].second.data, "");
  // The separator that ends a directory's stored name is gone from its path.
  EXPECT_EQ(got[2].first, "dir");
  EXPECT_EQ(got[2].second.type, EntryType::Directory);
}

TEST(LhaReader, FailuresCarryTheirOwnText) {
  struct Case {
    const char* name;
    std::string bytes;
    FormatError::Kind kind;
    const char* text;
  };
  std::string good = level0("a", "abcdef");
  std::string bad_header = good;
  // Flips one bit of the stored sum and leaves the fields alone, so the checksum is the only thing
  // wrong.
  bad_header[1] ^= 0x40;  // header checksum
  // A first header that fails does so while the archive is opened, which adds the "Failed to read
  // LZH archive" prefix; errors met later in the walk come without it.
  const Case cases[] = {
      {"empty file", "", FormatError::Kind::Corrupt,
       "Failed to read LZH archive: LHA decode error: a header is missing"},
      {"no first header", bad_header, FormatError::Kind::Corrupt,
       "Failed to read LZH archive: LHA decode error: damaged header"},
      {"damaged later header", good + bad_header, FormatError::Kind::Corrupt, "LHA decode error: damaged header"},
      {"crc mismatch", level0("a", "abcdef", "-lh0-", 0x1234) + '\0', FormatError::Kind::Corrupt,
       "LHA decode error: CRC-16 mismatch"},
      {"unknown method", level0("a", "abcdef", "-lh9-") + '\0', FormatError::Kind::Unsupported,
       "unsupported compression method"},
      {"data cut short", good.substr(0, good.size() - 3), FormatError::Kind::Corrupt,
       "LHA decode error: the data is damaged or ends early"},
      {"no end byte", good, FormatError::Kind::Corrupt,
       "LHA decode error: the archive ends after a without its end marker (truncated)"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "h.lzh", c.bytes);
    try {
      // Opening and reading share one try because the cases fail at either step.
      read_all(*open_lha(dir / "h.lzh"));
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
}

// Made by the lha tool and cut where its end byte was: every entry before
// the cut reads, and the cut itself is damage, never a clean end (later
// entries may have been lost with it).
TEST(LhaReader, ArchiveCutAtAnEntryBoundaryIsTruncated) {
  ScratchDir dir;
  write_text(dir / "d/a.txt", "one");
  write_text(dir / "d/b.txt", "two");
  ASSERT_EQ(run_in(dir.path(), "cd d && lha aq ../h.lzh a.txt b.txt"), 0);
  auto bytes = testing::read_file(dir / "h.lzh");
  // Makes sure the byte removed next is the end marker and not entry data.
  ASSERT_EQ(bytes.back(), 0);
  bytes.pop_back();
  testing::write_file(dir / "h.lzh", bytes);
  auto r = open_lha(dir / "h.lzh");
  Entry e;
  std::vector<std::string> names;
  try {
    while (r->next_entry(e)) {
      names.push_back(e.path);
      // The data is dropped, but reading it to the end is what triggers the CRC comparison.
      r->read_to([](std::span<const uint8_t>) {});
    }
    FAIL() << "accepted";
  } catch (const FormatError& x) {
    EXPECT_EQ(x.kind(), FormatError::Kind::Corrupt);
    EXPECT_STREQ(x.what(), "LHA decode error: the archive ends after b.txt without its end marker (truncated)");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Extraction reads entries on several threads (each decodes on its own):
// the tree matches what the lha tool extracts, and a damaged entry among
// many is the one named, with nothing left under its name.
TEST(LhaReader, ExtractsOnSeveralThreadsAsLhaDoes) {
  ScratchDir dir;
  std::string names;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "d/f" + std::to_string(i) + (i % 7 == 0 ? "/deep.bin" : ".txt");
    // Every third file is sample data, the others text: i = 57 asks for 57,829 bytes, i = 59 for
    // 7,729. Uneven sizes give the threads unequal work.
    write_text(dir / name,
               i % 3 == 0 ? blob(size_t(1000 + i * 997), uint32_t(i)) : testing::text_bytes(size_t(i * 131)));
    names += " " + name;
  }
  ASSERT_EQ(run_in(dir.path(), "jlha a out.lzh" + names), 0);
  ASSERT_EQ(run_in(dir.path(), "mkdir x && cd x && lha xq ../out.lzh"), 0);
  auto r = open_lha(dir / "out.lzh");
  base::OutputFolder out(dir / "ours");
  const ExtractResult result = extract_archive(*r, out);
  EXPECT_EQ(result.files, 60u);
  EXPECT_EQ(testing::files_in(dir / "ours"), testing::files_in(dir / "x"));

  // Forty stored entries with one end byte after the last, as a zero between entries would end the
  // archive early. Only f25, 125 bytes of "z", carries a false CRC.
  std::string bytes;
  for (int i = 0; i < 40; ++i)
    bytes += level0("f" + std::to_string(i), std::string(size_t(100 + i), char('a' + i % 26)), "-lh0-",
                    i == 25 ? std::optional<uint16_t>(0x1234) : std::nullopt);
  write_text(dir / "bad.lzh", bytes + '\0');
  auto bad = open_lha(dir / "bad.lzh");
  base::OutputFolder out2(dir / "bad");
  ExtractOptions options;
  options.entry_context = [](const std::string& shown) { return "entry " + shown; };
  try {
    extract_archive(*bad, out2, options);
    FAIL() << "accepted";
  } catch (const EntryError& e) {
    // The text is exactly what entry_context returned, so it shows the failure was pinned to the
    // right entry.
    EXPECT_STREQ(e.what(), "entry f25");
  }
  EXPECT_FALSE(fs::exists(dir / "bad/f25"));
}

}  // namespace
}  // namespace morvane::formats::lha
