#include "formats/zip/reader.h"
#include "base/output.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <set>

#include "formats/loops.h"
#include "formats/zip/codecs.h"
#include "formats/zip/names.h"
#include "formats/zip/zip_test_support.h"

namespace morvane::formats::zip {
namespace {

using namespace testing;
using Kind = FormatError::Kind;

struct ToolCase {
  const char* label;
  const char* command;  // run in the folder holding src/, must write a.zip
  const char* password;
  const char* method;  // the method every file entry must use
};

// Archives written by the standard tools, read by ours.
const ToolCase kToolCases[] = {
    {"zip_deflate", "cd src && zip -q -r ../a.zip .", nullptr, "Deflate"},
    {"zip_store", "cd src && zip -q -0 -r ../a.zip .", nullptr, "Store"},
    {"zip_bzip2", "cd src && zip -q -Z bzip2 -r ../a.zip .", nullptr, "BZip2"},
    {"zip_zip64", "cd src && zip -q -fz -r ../a.zip .", nullptr, nullptr},
    {"zip_zipcrypto", "cd src && zip -q -P 'sécret' -r ../a.zip .", "sécret", nullptr},
    {"7zz_deflate", "cd src && 7zz a -tzip -mm=Deflate ../a.zip .", nullptr, "Deflate"},
    {"7zz_deflate64", "cd src && 7zz a -tzip -mm=Deflate64 -mx=9 ../a.zip .", nullptr, "Deflate64"},
    {"7zz_bzip2", "cd src && 7zz a -tzip -mm=BZip2 ../a.zip .", nullptr, "BZip2"},
    {"7zz_lzma", "cd src && 7zz a -tzip -mm=LZMA ../a.zip .", nullptr, "LZMA"},
    {"7zz_xz", "cd src && 7zz a -tzip -mm=XZ ../a.zip .", nullptr, "XZ"},
    {"7zz_zipcrypto", "cd src && 7zz a -tzip -psecret -mem=ZipCrypto ../a.zip .", "secret", "Deflate"},
    {"7zz_aes256", "cd src && 7zz a -tzip -psecret -mem=AES256 ../a.zip .", "secret", "Deflate"},
    {"7zz_aes128_lzma", "cd src && 7zz a -tzip -psecret -mem=AES128 -mm=LZMA ../a.zip .", "secret", "LZMA"},
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

class ToolArchives : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolArchives, ReadToIdenticalBytes) {
  const ToolCase& c = GetParam();
  ScratchDir dir;
  auto tree = sample_tree();
  write_tree(dir / "src", tree);
  ASSERT_EQ(run_in(dir.path(), std::string("export LC_ALL=C.UTF-8; ") + c.command), 0) << c.command;
  auto reader = ZipReader::open(dir / "a.zip");
  std::optional<std::string_view> pw;
  if (c.password) pw = c.password;
  auto got = read_archive(*reader, pw);
  for (const auto& [name, data] : tree) {
    ASSERT_TRUE(got.count(name)) << name;
    EXPECT_TRUE(got[name] == data) << name;
  }
  EXPECT_EQ(got.size(), tree.size());
  for (size_t i = 0; i < reader->size(); ++i) {
    const ZipEntryInfo& e = reader->entry(i);
    if (e.is_dir()) continue;
    if (c.method && e.uncompressed_size > 0 && e.name != "noise.bin") {
      EXPECT_EQ(method_name(e.method), c.method) << e.name;
    }
    EXPECT_EQ(e.encrypted(), c.password != nullptr) << e.name;
    EXPECT_TRUE(e.mtime_ns.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolArchives, ::testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Fixtures shared by the failure tests: one archive per encryption kind.
struct Made {
  ScratchDir dir;
  std::vector<uint8_t> bytes;
};

Made make_with(const std::string& command) {
  Made m;
  write_file(m.dir / "t.txt", sample_data(100'000, 9));
  EXPECT_EQ(run_in(m.dir.path(), command), 0) << command;
  m.bytes = read_file(m.dir / "a.zip");
  return m;
}

// Offset of the first entry's data in an archive that has one entry.
size_t first_data_offset(const std::vector<uint8_t>& z) {
  return kLocalHeaderSize + base::load_le16(&z[26]) + base::load_le16(&z[28]);
}

TEST(ZipPasswords, MissingAndWrongPasswords) {
  struct Case {
    const char* command;
  } cases[] = {{"zip -q -P right a.zip t.txt"},
               {"7zz a -tzip -pright -mem=AES256 a.zip t.txt"},
               {"7zz a -tzip -pright -mem=AES128 a.zip t.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Made m = make_with(c.command);
    ZipReader r(memory_source(m.bytes));
    try {
      r.open_entry(0);
      ADD_FAILURE() << "opened without a password";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), Kind::PasswordRequired);
      EXPECT_STREQ(e.what(), "unsupported Zip archive: Password required to decrypt file");
    }
    // ZipCrypto's one-byte check passes about 1 wrong password in 256; the
    // CRC catches those. Either way nothing wrong comes out as success.
    for (const char* wrong : {"wrong", "Right", "", "right "}) {
      try {
        auto s = r.open_entry(0, wrong);
        read_all(*s);
        ADD_FAILURE() << "accepted " << wrong;
      } catch (const FormatError& e) {
        EXPECT_TRUE(e.kind() == Kind::WrongPassword || e.kind() == Kind::Corrupt) << e.what();
      }
    }
    auto s = r.open_entry(0, "right");
    EXPECT_EQ(read_all(*s), sample_data(100'000, 9));
  }
}

// Names and types come from the directory, which no password locks: a wrong
// password lists every entry (a link among them, whose target is data) and
// is told only when an entry's data is read.
TEST(ZipPasswords, WrongPasswordStillLists) {
  struct Case {
    const char* command;
  } cases[] = {{"cd src && zip -q -y -P right -r ../a.zip ."},
               {"cd src && 7zz a -tzip -snl -pright -mem=AES256 ../a.zip . >/dev/null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ScratchDir dir;
    write_tree(dir / "src", {{"t.txt", sample_data(1000, 2)}, {"sub/u.txt", sample_data(10, 3)}});
    ASSERT_EQ(run_in(dir.path(), std::string("cd src && ln -s t.txt link && cd .. && ") + c.command), 0);
    auto r = ZipReader::open(dir / "a.zip");
    r->set_password("wrong");
    std::set<std::string> names;
    Entry e;
    bool refused = false;
    while (r->next_entry(e)) {
      names.insert(e.path);
      if (e.type != EntryType::Symlink) continue;
      EXPECT_TRUE(e.encrypted);
      try {
        uint8_t buf[64];
        while (r->read_data(buf)) {
        }
      } catch (const FormatError& err) {
        refused = err.kind() == Kind::WrongPassword || err.kind() == Kind::Corrupt;
      }
    }
    EXPECT_TRUE(names.count("link") && names.count("t.txt") && names.count("sub/u.txt")) << names.size();
    EXPECT_TRUE(refused) << "the link's data came out under a wrong password";
  }
}

TEST(ZipDamage, CorruptedDataIsReported) {
  // Flip bytes inside the entry data; the codec, the CRC or the AES code
  // must catch it, with the words callers sort errors by.
  struct Case {
    const char* command;
    const char* password;
    const char* words;
  } cases[] = {{"zip -q -0 a.zip t.txt", nullptr, "checksum"},
               {"zip -q a.zip t.txt", nullptr, nullptr},
               {"zip -q -Z bzip2 a.zip t.txt", nullptr, nullptr},
               {"7zz a -tzip -mm=LZMA a.zip t.txt", nullptr, nullptr},
               {"7zz a -tzip -mm=Deflate64 a.zip t.txt", nullptr, nullptr},
               {"7zz a -tzip -mm=XZ a.zip t.txt", nullptr, nullptr},
               {"7zz a -tzip -pk -mem=AES256 a.zip t.txt", "k", "password"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Made m = make_with(c.command);
    size_t at = first_data_offset(m.bytes) + 2000;
    ASSERT_LT(at, m.bytes.size());
    m.bytes[at] ^= 0x55;
    m.bytes[at + 1] ^= 0x0F;
    ZipReader r(memory_source(m.bytes));
    std::optional<std::string_view> pw;
    if (c.password) pw = c.password;
    try {
      auto s = r.open_entry(0, pw);
      read_all(*s);
      ADD_FAILURE() << "damage not detected";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), Kind::Corrupt) << e.what();
      if (c.words) {
        EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
      }
    }
  }
}

TEST(ZipDamage, LargeEntriesReadWholeOrDamaged) {
  // Entries around the sizes where reading changes road: whole in heap
  // memory, whole in memory of their own, streamed. Each reads back as
  // stored, and damage in its middle is found on each road.
  for (size_t size : {size_t(4) << 20, size_t(6) << 20, size_t(65) << 20}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const std::vector<uint8_t> data = sample_data(size, 11);
    write_file(dir / "big.bin", data);
    ASSERT_EQ(run_in(dir.path(), "zip -q a.zip big.bin"), 0);
    std::vector<uint8_t> z = read_file(dir / "a.zip");
    {
      ZipReader r(memory_source(z));
      EXPECT_TRUE(read_all(*r.open_entry(0)) == data);
    }
    const size_t at = first_data_offset(z) + (z.size() - first_data_offset(z)) / 2;
    z[at] ^= 0x55;
    z[at + 1] ^= 0x0F;
    ZipReader r(memory_source(z));
    try {
      read_all(*r.open_entry(0));
      ADD_FAILURE() << "damage not detected";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), Kind::Corrupt) << e.what();
    }
  }
}

TEST(ZipDamage, WrongCrcFailsAfterAllBytes) {
  auto content = sample_data(20'000, 2);
  RawEntry e = stored_entry("x.txt", content);
  e.crc ^= 1;
  auto z = build_zip({e});
  ZipReader r(memory_source(z));
  auto s = r.open_entry(0);
  std::vector<uint8_t> got(content.size());
  s->read_exact(got.data(), got.size());
  EXPECT_EQ(got, content);  // every byte first, then the verdict
  uint8_t b;
  try {
    s->read_some(&b, 1);
    ADD_FAILURE();
  } catch (const FormatError& err) {
    EXPECT_STREQ(err.what(), "Invalid checksum");
  }
}

TEST(ZipDamage, TruncatedArchives) {
  Made m = make_with("zip -q a.zip t.txt");
  for (size_t keep : {size_t(0), size_t(10), m.bytes.size() / 2, m.bytes.size() - 30, m.bytes.size() - 1}) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> cut(m.bytes.begin(), m.bytes.begin() + keep);
    EXPECT_THROW(ZipReader(memory_source(cut)), FormatError);
  }
  // A directory that points past a cut-off data area.
  auto z = build_zip({stored_entry("a", sample_data(5000))});
  std::vector<uint8_t> cd_only(z.begin(), z.begin() + 40);
  std::vector<uint8_t> tail(z.begin() + kLocalHeaderSize + 1 + 5000, z.end());
  cd_only.insert(cd_only.end(), tail.begin(), tail.end());
  try {
    ZipReader r(memory_source(cd_only));
    auto s = r.open_entry(0);
    read_all(*s);
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), Kind::Corrupt) << e.what();
  }
}

TEST(ZipLimits, DeclaredCountsAndSizesAreCapped) {
  auto entry = stored_entry("a.txt", sample_data(100));
  struct Case {
    std::vector<uint8_t> zip;
    Kind kind;
  } cases[] = {
      {build_zip({entry}, uint16_t(60000)), Kind::Corrupt},         // more entries than the directory holds
      {build_zip({entry}, {}, uint32_t(0xF0000000)), Kind::Limit},  // directory size beyond the cap
  };
  for (auto& c : cases) {
    try {
      ZipReader r(memory_source(c.zip));
      ADD_FAILURE();
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

// Crafted archives that broke the reader once (kept with the fuzzer's
// regression inputs): each ends in a clear error or the right result.
TEST(ZipHostile, CraftedArchives) {
  const fs::path dir = fs::path(MORVANE_SOURCE_DIR) / "fuzz/regression/zip_fuzz";
  struct Case {
    const char* file;
    std::optional<Kind> kind;  // none: the archive reads
  } cases[] = {
      {"zip-aes-strength-stack-overflow.zip", Kind::Unsupported},  // strength 7 would size a salt of 32
      {"zip-zip64-record-without-signature-accepted.zip",
       Kind::Corrupt},                                      // a Zip64 record is trusted only with its signature
      {"zip-ntfs-time-signed-overflow.zip", std::nullopt},  // the time beyond range is left out
  };
  for (const auto& c : cases) {
    auto bytes = read_file(dir / c.file);
    try {
      ZipReader r(memory_source(bytes));
      r.set_password("pw");
      Entry e;
      while (r.next_entry(e)) {
        uint8_t buf[4096];
        while (r.read_data(buf) > 0) {
        }
        if (e.mtime_ns) {
          EXPECT_LT(*e.mtime_ns / 1'000'000'000, int64_t(1) << 34) << c.file;
        }
      }
      EXPECT_FALSE(c.kind) << c.file;
    } catch (const FormatError& e) {
      ASSERT_TRUE(c.kind) << c.file << ": " << e.what();
      EXPECT_EQ(e.kind(), *c.kind) << c.file << ": " << e.what();
    }
  }
}

// Two entries that share one compressed stream (the shape of a zip bomb)
// are refused, as the standard tools refuse them.
TEST(ZipHostile, OverlappingEntriesAreRefused) {
  auto zip = build_zip({stored_entry("a.txt", sample_data(100)), stored_entry("b.txt", sample_data(100))});
  const size_t eocd = zip.size() - kEndSize;
  const size_t cd = base::load_le32(&zip[eocd + 16]);
  const size_t second = cd + kCentralHeaderSize + base::load_le16(&zip[cd + 28]);
  ASSERT_EQ(base::load_le32(&zip[second]), kCentralHeaderSig);
  for (size_t i = 0; i < 4; ++i) zip[second + 42 + i] = 0;  // b.txt's local header: a.txt's
  try {
    ZipReader r(memory_source(zip));
    ADD_FAILURE() << "an overlapping archive was opened";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), Kind::Corrupt);
    EXPECT_NE(std::string(e.what()).find("overlap"), std::string::npos) << e.what();
  }
  // The untouched archive still reads.
  auto fine = build_zip({stored_entry("a.txt", sample_data(100)), stored_entry("b.txt", sample_data(100))});
  ZipReader r(memory_source(fine));
  EXPECT_EQ(r.size(), 2u);
}

TEST(ZipNames, ReaderDecoding) {
  const std::string cafe_cp437 = "caf\x82";  // é in code page 437
  auto unicode_field = [&](std::string_view stored, std::string_view utf8) {
    std::vector<uint8_t> x;
    base::put_le16(x, kExtraUnicodePath);
    base::put_le16(x, uint16_t(5 + utf8.size()));
    x.push_back(1);
    base::put_le32(x, libdeflate_crc32(0, stored.data(), stored.size()));
    x.insert(x.end(), utf8.begin(), utf8.end());
    return x;
  };
  std::vector<RawEntry> entries = {
      stored_entry(cafe_cp437, {}),
      stored_entry("caf\xC3\xA9", {}, kFlagUtf8),
      stored_entry("bad\xFF", {}, kFlagUtf8),
      stored_entry(cafe_cp437, {}),
      stored_entry("ren"
                   "amed",
                   {}),
  };
  entries[3].name = "x" + cafe_cp437;
  entries[3].extra = unicode_field(entries[3].name, "\xE2\x9C\x93.txt");
  entries[4].extra = unicode_field("other", "ignored");  // stale: the name changed after
  auto z = build_zip(entries);
  ZipReader r(memory_source(z));
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r.entry(0).name, "caf\xC3\xA9");
  EXPECT_EQ(r.entry(1).name, "caf\xC3\xA9");
  EXPECT_EQ(r.entry(2).name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(r.entry(3).name, "\xE2\x9C\x93.txt");
  EXPECT_EQ(r.entry(4).name, "renamed");
  EXPECT_EQ(r.entry(0).raw_name, cafe_cp437);
}

TEST(ZipNames, Cp437MatchesIconv) {
  ScratchDir dir;
  std::vector<uint8_t> all;
  for (int b = 0x80; b < 0x100; ++b) all.push_back(uint8_t(b));
  write_file(dir / "in", all);
  ASSERT_EQ(run_in(dir.path(), "iconv -f CP437 -t UTF-8 in > out"), 0);
  auto expect = read_file(dir / "out");
  EXPECT_EQ(cp437_to_utf8(std::string(all.begin(), all.end())), std::string(expect.begin(), expect.end()));
}

TEST(ZipNames, GuessingDecoder) {
  struct Case {
    std::string raw, text;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xEF\xBB\xBF"
       "abc",
       "\xEF\xBB\xBF"
       "abc"},  // valid UTF-8 keeps its mark
      {"\xEF\xBB\xBF"
       "a\xFF",
       "a\xEF\xBF\xBD"},
      {"caf\xE9", "caf\xC3\xA9"},
      {std::string("\xFF\xFE\x41\x00", 4), "A"},
      {std::string("\xFE\xFF\x00\x41", 4), "A"},
      {std::string("\xFF\xFE\x41", 3), "\xEF\xBF\xBD"},
      {"\x80\x81\x9F", "\xE2\x82\xAC\xC2\x81\xC5\xB8"},
      {"dir\\file.txt", "dir\\file.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_zip_entry_name(c.raw), c.text) << c.raw;
}

TEST(ZipMethods, ZstandardEntries) {
  // 7zz does not write Zstandard into ZIP; the frame comes from libzstd and
  // the container from the builder.
  auto content = sample_data(200'000, 5);
  std::vector<uint8_t> frame(ZSTD_compressBound(content.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 5));
  RawEntry e = stored_entry("z.bin", content);
  e.data = frame;
  e.method = uint16_t(Method::Zstd);
  auto z = build_zip({e});
  ZipReader r(memory_source(z));
  EXPECT_EQ(method_name(r.entry(0).method), "Zstandard");
  auto s = r.open_entry(0);
  EXPECT_EQ(read_all(*s), content);
}

TEST(ZipMethods, UnsupportedMethodIsNamed) {
  RawEntry e = stored_entry("p.bin", sample_data(10));
  e.method = 98;  // PPMd
  auto z = build_zip({e});
  ZipReader r(memory_source(z));
  try {
    r.open_entry(0);
    ADD_FAILURE();
  } catch (const FormatError& err) {
    EXPECT_EQ(err.kind(), Kind::Unsupported);
    EXPECT_NE(std::string(err.what()).find("PPMd"), std::string::npos) << err.what();
  }
}

TEST(ZipMethods, LzmaEntryShorterThanItsHeaderIsDamage) {
  // The LZMA header is 9 bytes (versions, properties length, properties):
  // an entry that ends inside it is a damaged entry, never a disk failure.
  for (size_t stored : {0u, 4u, 8u}) {
    SCOPED_TRACE(stored);
    RawEntry e = stored_entry("l.bin", sample_data(100));
    e.data = {9, 20, 5, 0, 0x5D, 0, 0, 1, 0};
    e.data.resize(stored);
    e.method = uint16_t(Method::Lzma);
    auto z = build_zip({e});
    ZipReader r(memory_source(z));
    try {
      auto s = r.open_entry(0);
      read_all(*s);
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& err) {
      EXPECT_EQ(err.kind(), Kind::Corrupt);
      EXPECT_NE(std::string(err.what()).find("ends inside its LZMA header"), std::string::npos) << err.what();
    }
  }
}

TEST(ZipStructure, ExtendedTimestampsAfter2038) {
  // zip stores the time in its "UT" field as 32 unsigned bits; read signed,
  // 2040 became 1904 and 2100 became 1963.
  const std::pair<const char*, int64_t> cases[] = {{"2030-01-01 00:00:00 UTC", 1893456000},
                                                   {"2040-06-01 00:00:00 UTC", 2222121600},
                                                   {"2100-01-01 00:00:00 UTC", 4102444800}};
  for (const auto& [when, seconds] : cases) {
    SCOPED_TRACE(when);
    Made m = make_with(std::string("touch -d '") + when + "' t.txt && zip -q a.zip t.txt");
    ZipReader r(memory_source(m.bytes));
    ASSERT_TRUE(r.entry(0).mtime_ns);
    EXPECT_EQ(*r.entry(0).mtime_ns, seconds * 1'000'000'000);
  }
}

TEST(ZipStructure, PrefixedArchiveAndStdinEntry) {
  ScratchDir dir;
  auto text = sample_data(70'000, 6);
  write_file(dir / "t.txt", text);
  // Streamed input: sizes in a data descriptor, Zip64 because the size was
  // unknown; then a stub in front, as in a self-extractor.
  ASSERT_EQ(run_in(dir.path(), "cat t.txt | zip -q a.zip - && head -c 3000 /dev/urandom > s.zip && cat a.zip >> s.zip"),
            0);
  for (const char* name : {"a.zip", "s.zip"}) {
    auto r = ZipReader::open(dir / name);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->entry(0).name, "-");
    auto s = r->open_entry(0);
    EXPECT_EQ(read_all(*s), text);
  }
  EXPECT_EQ(ZipReader::open(dir / "s.zip")->prefix_size(), 3000u);
}

TEST(ZipStructure, DosFolderAttributeMarksAFolder) {
  // As some Windows tools write folders: the attribute, no trailing '/'.
  RawEntry folder = stored_entry("docs", {});
  folder.external_attributes = kDosDirectory;
  RawEntry inside = stored_entry("docs/a.txt", sample_data(100, 2));
  RawEntry with_data = stored_entry("odd", sample_data(50, 3));  // data wins over the attribute
  with_data.external_attributes = kDosDirectory;
  RawEntry plain = stored_entry("empty", {});
  auto z = build_zip({folder, inside, with_data, plain});

  ScratchDir dir;
  write_file(dir / "a.zip", z);
  auto r = ZipReader::open(dir / "a.zip");
  base::OutputFolder out(dir / "out");
  auto result = extract_archive(*r, out);
  EXPECT_EQ(result.folders, 1u);
  EXPECT_EQ(result.files, 3u);
  EXPECT_TRUE(fs::is_directory(dir / "out/docs"));
  EXPECT_EQ(read_file(dir / "out/docs/a.txt"), sample_data(100, 2));
  EXPECT_EQ(read_file(dir / "out/odd"), sample_data(50, 3));
  EXPECT_TRUE(fs::is_regular_file(dir / "out/empty"));
}

TEST(ZipStructure, SharedReaderInterface) {
  ScratchDir dir;
  write_tree(dir / "src", sample_tree());
  ASSERT_EQ(run_in(dir.path(), "cd src && ln -s text.txt link && zip -q -y -r ../a.zip ."), 0);
  auto r = ZipReader::open(dir / "a.zip");
  Entry e;
  std::map<std::string, EntryType> types;
  while (r->next_entry(e)) {
    types[e.path] = e.type;
    if (e.type == EntryType::Symlink) {
      EXPECT_EQ(e.link_target, "text.txt");
    }
    if (e.path == "text.txt") {
      std::vector<uint8_t> got;
      uint8_t buf[1000];
      while (size_t k = r->read_data(buf)) got.insert(got.end(), buf, buf + k);
      EXPECT_EQ(got, sample_data(300'000, 1));
    }
  }
  EXPECT_EQ(types["sub/"], EntryType::Directory);
  EXPECT_EQ(types["link"], EntryType::Symlink);
  EXPECT_EQ(types["noise.bin"], EntryType::File);
}

}  // namespace
}  // namespace morvane::formats::zip
