/*
 * Builds archives with ZipWriter in scratch directories and checks them from two sides:
 * command-line tools (7zz, unzip, bsdtar) must accept them, and ZipReader must give back the
 * contents that went in. Tables of cases drive the parameterised suites, while single tests pin
 * down Zip64 placement, refused input, DOS times and use through ArchiveWriter. An archive is
 * readable only after finish(), since the writer's destructor writes nothing. Many tests therefore
 * keep the file and its writer in an inner scope that ends before a tool or reader opens the
 * result. The tools run through the shell inside the scratch directory, so they must be installed.
 */
#include "formats/zip/writer.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <zlib.h>

#include <chrono>

#include "formats/times.h"
#include "formats/zip/reader.h"
#include "formats/zip/tree.h"
#include "formats/zip/zip_test_support.h"

namespace morvane::formats::zip {
namespace {

using namespace testing;

struct WriteCase {
  // Becomes the suffix of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores, as gtest demands.
  const char* label;
  ZipEntryOptions options;
  bool sizes_known = true;  // else the entries are started without a length
};

// A null password leaves the option unset, and begin() encrypts only where it is set. The level
// matters to Deflate alone, for the flag bits and the encoder, so Store cases can pass 0.
ZipEntryOptions with(Method m, int level, const char* password = nullptr) {
  ZipEntryOptions o;
  o.method = m;
  o.level = level;
  if (password) o.password = password;
  return o;
}

// Levels 6, 9 and 1 reach three outcomes of the level flags (0, 0x2 and 0x6). The password mixes a
// space with a two-byte UTF-8 character. Rows of unknown size force a Zip64 field into each file's
// local header, and the last row puts the AES field right behind it.
const WriteCase kWriteCases[] = {
    {"deflate6", with(Method::Deflate, 6)},
    {"deflate9", with(Method::Deflate, 9)},
    {"deflate1", with(Method::Deflate, 1)},
    {"store", with(Method::Store, 0)},
    {"aes_deflate", with(Method::Deflate, 9, "p\xC3\xA4ss word")},
    {"aes_store", with(Method::Store, 0, "p\xC3\xA4ss word")},
    {"unknown_sizes", with(Method::Deflate, 6), false},
    {"unknown_sizes_aes", with(Method::Store, 0, "k"), false},
};

// One directory is named without its trailing slash and one with it, so both paths through
// add_directory() run. Files are cut into 7001-byte writes: 15,000 bytes would go as 7001, 7001
// and 998. An empty file gets no write() at all and is just started and finished.
void write_archive(const fs::path& out, const std::map<std::string, std::vector<uint8_t>>& tree,
                   const ZipEntryOptions& options, bool sizes_known = true) {
  base::File f = base::File::create(out, false);
  ZipWriter w(f);
  w.add_directory("sub", options);
  w.add_directory("empty dir/", options);
  for (const auto& [name, data] : tree) {
    ZipEntryOptions o = options;
    if (sizes_known) o.size = data.size();
    w.start_file(name, o);
    // uneven pieces, as callers copy files
    for (size_t at = 0; at < data.size(); at += 7001)
      w.write({data.data() + at, std::min<size_t>(7001, data.size() - at)});
    // Has to come before the next start_file(), which throws while an entry is still open.
    w.finish_file();
  }
  w.finish();
}

// Keys are paths relative to `root`, so the result compares directly with the tree that was
// archived. Directories leave no trace here, and a lost empty one has to be checked for
// separately.
std::map<std::string, std::vector<uint8_t>> files_below(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
  return out;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of WriteCase;
// failures then show the label and not a dump of the struct's bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

// The extra-field block of an entry's local header.
std::string local_extra(const std::vector<uint8_t>& archive, const ZipEntryInfo& e) {
  const uint8_t* h = archive.data() + e.local_header_offset;
  // Offsets follow the order begin() writes in: signature (4), five 16-bit fields (10), CRC and
  // two sizes (12) put the name length at 26 and the extra length at 28. The name starts at 30,
  // with the extra block behind it.
  size_t name = base::load_le16(h + 26), extra = base::load_le16(h + 28);
  return {reinterpret_cast<const char*>(h) + kLocalHeaderSize + name, extra};
}

bool has_zip64_field(std::string_view extra) {
  // Once set it stays set, so a field that follows the Zip64 one, such as the AES field, cannot
  // clear the answer.
  bool found = false;
  for_each_extra({reinterpret_cast<const uint8_t*>(extra.data()), extra.size()},
                 [&](uint16_t id, auto) { found = found || id == kExtraZip64; });
  return found;
}

// Scans for the signature of the Zip64 end record anywhere in the bytes and parses nothing, so the
// same four bytes in a name or in entry data would count as well.
bool has_zip64_end(const std::vector<uint8_t>& archive) {
  const uint8_t sig[4] = {'P', 'K', 6, 6};
  return std::search(archive.begin(), archive.end(), sig, sig + 4) != archive.end();
}

class WrittenArchives : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WrittenArchives, StandardToolsAcceptAndExtract) {
  const WriteCase& c = GetParam();
  ScratchDir dir;
  auto tree = sample_tree();
  write_archive(dir / "a.zip", tree, c.options, c.sizes_known);
  // The quotes keep the space in the password from splitting the shell argument; a password in the
  // table must not hold a single quote itself.
  std::string pw = c.options.password ? " '-p" + *c.options.password + "'" : "";
  // Tools decode their arguments by the locale. Under another one the non-ASCII password could
  // turn into different bytes, and so into a different key.
  const std::string utf8 = "export LC_ALL=C.UTF-8; ";
  EXPECT_EQ(run_in(dir.path(), utf8 + "7zz t a.zip" + pw), 0);
  // Listing needs no password even for AES entries: only the data is encrypted, while names stand
  // in the clear in the directory.
  EXPECT_EQ(run_in(dir.path(), utf8 + "bsdtar -tf a.zip"), 0);
  ASSERT_EQ(run_in(dir.path(), utf8 + "7zz x -oout7 a.zip" + pw), 0);
  // files_below() sees regular files only, so this is the check that the entry for an empty
  // directory was extracted.
  EXPECT_TRUE(fs::is_directory(dir / "out7/empty dir"));
  EXPECT_EQ(files_below(dir / "out7"), tree);
  if (!c.options.password) {  // Info-ZIP unzip has no AES
    EXPECT_EQ(run_in(dir.path(), utf8 + "unzip -tq a.zip"), 0);
    ASSERT_EQ(run_in(dir.path(), utf8 + "unzip -q a.zip -d outu"), 0);
    EXPECT_EQ(files_below(dir / "outu"), tree);
    ASSERT_EQ(run_in(dir.path(), utf8 + "mkdir outb && bsdtar -xf a.zip -C outb"), 0);
    EXPECT_EQ(files_below(dir / "outb"), tree);
  }
  auto r = ZipReader::open(dir / "a.zip");
  std::optional<std::string_view> p;
  if (c.options.password) p = *c.options.password;
  EXPECT_EQ(read_archive(*r, p), tree);
  for (size_t i = 0; i < r->size(); ++i) {
    const ZipEntryInfo& e = r->entry(i);
    // A password in the options does not reach directories: begin() turns AES off for them, as
    // they have no data.
    EXPECT_EQ(e.encrypted(), c.options.password && !e.is_dir()) << e.name;
    // The file type comes from S_IFDIR or S_IFREG, which the writer adds to the default
    // permissions. A missing mode reads as 0 and fails the comparison.
    EXPECT_EQ(e.unix_mode().value_or(0), e.is_dir() ? 040755u : 0100644u) << e.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Options, WrittenArchives, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipWriterLimits, ManyEntriesUseZip64EndRecords) {
  ScratchDir dir;
  const size_t n = 70'000;  // beyond the classic 16-bit count
  {
    base::File f = base::File::create(dir / "many.zip", false);
    ZipWriter w(f);
    ZipEntryOptions o = with(Method::Store, 0);
    // Without an announced length each local header would get a Zip64 field, and the check on the
    // first entry below would fail.
    o.size = 1;
    for (size_t i = 0; i < n; ++i) {
      w.start_file("f" + std::to_string(i), o);
      // Wraps every 256 entries; the last one, 69,999, holds 69,999 - 273 * 256 = 111.
      uint8_t b = uint8_t(i);
      w.write({&b, 1});
      w.finish_file();
    }
    w.finish();
  }
  EXPECT_EQ(run_in(dir.path(), "unzip -tq many.zip"), 0);
  EXPECT_EQ(run_in(dir.path(), "7zz t many.zip"), 0);
  // Counts the names themselves, which exposes a reader that trusts the 16-bit count, capped at
  // 65,535 in the classic end record.
  EXPECT_EQ(run_in(dir.path(), "test $(bsdtar -tf many.zip | wc -l) = 70000"), 0);
  auto r = ZipReader::open(dir / "many.zip");
  ASSERT_EQ(r->size(), n);
  auto s = r->open_entry(n - 1);
  EXPECT_EQ(read_all(*s), std::vector<uint8_t>{uint8_t(n - 1)});
  // Only the count outgrew its field: no entry carries a Zip64 field.
  auto bytes = read_file(dir / "many.zip");
  EXPECT_FALSE(has_zip64_field(local_extra(bytes, r->entry(0))));
  EXPECT_FALSE(has_zip64_field(r->entry(n - 1).central_extra));
}

// A local header gets a Zip64 field only where the length announced leaves
// room to outgrow the classic fields; the central records and the end of
// the archive only where a value really did.
TEST(ZipWriterZip64, LocalHeadersOnlyWhereTheSizeMayReach4GiB) {
  // Each entry really holds 3 bytes; only the announcement differs, and the writer does not
  // compare the two. The limit is kMax32 less 4 MiB of slack, 4,290,772,991: the row 64 MiB below
  // kMax32 (4,227,858,431) stays classic, while kMax32 itself crosses it.
  struct Case {
    const char* name;
    std::optional<uint64_t> size;
    bool local_zip64;
  } cases[] = {
      {"known", 3, false},
      {"unknown", std::nullopt, true},
      {"announced_4gib", kMax32, true},
      {"just_below_4gib", kMax32 - (64 << 20), false},
      {"beyond_4gib", 5ull << 30, true},
  };
  ScratchDir dir;
  {
    base::File f = base::File::create(dir / "z.zip", false);
    ZipWriter w(f);
    for (const auto& c : cases) {
      ZipEntryOptions o = with(Method::Deflate, 6);
      o.size = c.size;
      w.start_file(c.name, o);
      w.write({reinterpret_cast<const uint8_t*>("abc"), 3});
      w.finish_file();
    }
    w.finish();
  }
  EXPECT_EQ(run_in(dir.path(), "7zz t z.zip"), 0);
  EXPECT_EQ(run_in(dir.path(), "unzip -tq z.zip"), 0);
  // Extracts all five entries to one stream without separators, giving "abc" five times on one
  // line; grep succeeds only if that whole run is there.
  EXPECT_EQ(run_in(dir.path(), "bsdtar -xOf z.zip | grep -c abcabcabcabcabc"), 0);
  auto bytes = read_file(dir / "z.zip");
  EXPECT_FALSE(has_zip64_end(bytes));
  auto r = ZipReader::open(dir / "z.zip");
  ASSERT_EQ(r->size(), std::size(cases));
  for (size_t i = 0; i < r->size(); ++i) {
    const ZipEntryInfo& e = r->entry(i);
    EXPECT_EQ(has_zip64_field(local_extra(bytes, e)), cases[i].local_zip64) << e.name;
    EXPECT_FALSE(has_zip64_field(e.central_extra)) << e.name;
    // The version is fixed together with the local header and carried into the central record, so
    // it stays at the Zip64 level although the central record has no such field.
    EXPECT_EQ(e.version_needed, cases[i].local_zip64 ? kVersionZip64 : kVersionDefault) << e.name;
    EXPECT_EQ(read_all(*r->open_entry(i)), (std::vector<uint8_t>{'a', 'b', 'c'})) << e.name;
  }
}

// Readers look for a Zip64 locator right before the end record; a last name
// that ends in such bytes must not be taken for one.
TEST(ZipWriterZip64, ADirectoryEndingLikeALocatorStillOpens) {
  struct Case {
    const char* label;
    bool prefix_only;  // no entries: the bytes in front end like a locator
  } cases[] = {{"last_name", false}, {"prefix", true}};
  // Signature plus 16 filler bytes makes 20, the length of a real locator. The last central record
  // has no extra data or comment, so it ends with the name and the writer's tail_ holds exactly
  // these bytes when finish() looks at it.
  std::string lookalike = std::string("PK\x06\x07", 4) + std::string(16, '\x01');
  for (const auto& c : cases) {
    ScratchDir dir;
    {
      base::File f = base::File::create(dir / "l.zip", false);
      ZipWriter w(f);
      if (c.prefix_only) {
        std::string prefix = "MZ program " + lookalike;
        // Prefix bytes pass through out() like any others and so fill tail_ too. Being counted,
        // they leave the origin at 0, and the empty directory is recorded at offset 31 (11 bytes
        // of text and the 20 of the lookalike).
        w.write_prefix({reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()}, true);
      } else {
        ZipEntryOptions o = with(Method::Store, 0);
        o.size = 1;
        w.start_file("n" + lookalike, o);
        w.write({reinterpret_cast<const uint8_t*>("x"), 1});
        w.finish_file();
      }
      w.finish();
    }
    auto r = ZipReader::open(dir / "l.zip");
    EXPECT_EQ(r->size(), c.prefix_only ? 0u : 1u) << c.label;
    EXPECT_EQ(run_in(dir.path(), "bsdtar -tf l.zip"), 0) << c.label;
    if (!c.prefix_only) {  // neither opens an empty archive behind a program
      EXPECT_EQ(run_in(dir.path(), "7zz t l.zip"), 0) << c.label;
      EXPECT_EQ(run_in(dir.path(), "unzip -tq l.zip"), 0) << c.label;
    }
  }
}

// A file that grows past 4 GiB after it was announced smaller cannot be
// stored in the classic header it started with: the entry fails, naming
// it, instead of wrapping its sizes around.
TEST(ZipWriterZip64, AnEntryOutgrowingItsAnnouncedSizeFails) {
  ScratchDir dir;
  base::File f = base::File::create(dir / "g.zip", false);
  ZipWriter w(f);
  ZipEntryOptions o = with(Method::Store, 0);
  // Small enough for a classic local header, which has no room for larger sizes later.
  o.size = 100;
  w.start_file("grows.log", o);
  w.write(std::vector<uint8_t>(100));
  // The rest of the file as one piece that crosses 4 GiB: pages of zeros
  // that are never touched, since the entry fails before its bytes are used.
  const size_t rest = kMax32;
  void* pages = ::mmap(nullptr, rest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  try {
    // write() adds the length before it reads any data: 100 + 4,294,967,295 = 4,294,967,395 is
    // past the limit, so check_growth() throws ahead of the CRC, which would walk through every
    // page.
    w.write({static_cast<const uint8_t*>(pages), rest});
    ADD_FAILURE() << "an entry past 4 GiB went into a classic header";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Limit);
    EXPECT_NE(std::string(e.what()).find("grows.log"), std::string::npos) << e.what();
  }
  ::munmap(pages, rest);
}

// A sparse file of 4.6 GiB through the compress path, then a small file.
// Stored, its sizes and the small file's offset outgrow 32 bits, and so does
// the directory's offset; deflated (it is all zeros), only its size does.
// Slow (minutes under the sanitizers, most of it in the readers): run by
// hand with --gtest_also_run_disabled_tests.
struct LargeCase {
  const char* label;
  const char* name;  // the extension picks Store or Deflate
  // The expected outcome and not an instruction to the writer: it also decides below whether the
  // second entry's offset and the end of the archive must need Zip64.
  bool stored;
};

class LargeEntries : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeEntries, DISABLED_OutgrowTheClassicFieldsExactlyWhereNeeded) {
  const LargeCase& c = GetParam();
  constexpr uint64_t kBig = 4'939'212'390;  // 4.6 GiB
  ScratchDir dir;
  fs::path big = dir / c.name, small = dir / "small.txt";
  base::File::create(big, false);
  fs::resize_file(big, kBig);
  write_file(small, sample_data(1000));
  write_zip_archive({big, small}, dir / "big.zip");

  EXPECT_EQ(run_in(dir.path(), "7zz t big.zip >/dev/null"), 0);
  EXPECT_EQ(run_in(dir.path(), "unzip -tq big.zip"), 0);
  auto r = ZipReader::open(dir / "big.zip");
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->entry(0).uncompressed_size, kBig);
  EXPECT_EQ(r->entry(0).method, uint16_t(c.stored ? Method::Store : Method::Deflate));
  uint64_t got = 0;
  auto s = r->open_entry(0);
  std::vector<uint8_t> buf(1 << 20);
  while (size_t k = s->read_some(buf.data(), buf.size())) got += k;  // the CRC is checked at the end
  EXPECT_EQ(got, kBig);
  EXPECT_EQ(read_all(*r->open_entry(1)), sample_data(1000));
  EXPECT_TRUE(has_zip64_field(r->entry(0).central_extra));
  EXPECT_EQ(has_zip64_field(r->entry(1).central_extra), c.stored);  // its offset
  base::File f = base::File::open_read(dir / "big.zip");
  // Enough for the end of an archive without a comment: Zip64 record (56), locator (20) and end
  // record (22) make 98 bytes. Reading only this avoids loading a file of several GiB.
  std::vector<uint8_t> tail(200);
  f.pread_exact(tail.data(), tail.size(), f.size() - tail.size());
  EXPECT_EQ(has_zip64_end(tail), c.stored);
}

// The same size in seconds: 1 MiB pieces of zeros deflated once and fed
// 4,711 times as one entry's stream, so only the size outgrows its field.
TEST(ZipWriterZip64, AnEntryOf4_6GiBFromPrecompressedPieces) {
  ScratchDir dir;
  std::vector<uint8_t> zeros(1 << 20), piece(4096), last(4096);
  // Returns void because the ASSERT macros inside expand to a plain return; a failure leaves only
  // the lambda, and the test carries on. 4096 bytes of output suffice, as 1 MiB of zeros deflates
  // to about 1 KiB.
  auto deflate_zeros = [&](std::vector<uint8_t>& out, int flush) {
    z_stream z{};
    // Negative window bits select raw Deflate without the zlib header and trailer, the form an
    // entry's data must have.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = zeros.data();
    z.avail_in = uInt(zeros.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    ASSERT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    ASSERT_EQ(z.avail_in, 0u);
    out.erase(out.begin() + std::ptrdiff_t(z.total_out), out.end());
    deflateEnd(&z);
  };
  // A sync flush ends on a byte boundary without a final block, so copies can be laid end to end
  // as one stream. The piece refers to no data before itself, which lets the same bytes repeat.
  deflate_zeros(piece, Z_SYNC_FLUSH);
  // Carries the final-block mark that ends the stream; it may stand only at the very end, since a
  // decoder stops there.
  deflate_zeros(last, Z_FINISH);
  const uint32_t crc = uint32_t(crc32(0, zeros.data(), uInt(zeros.size())));
  constexpr int kPieces = 4711;  // 4.6 GiB
  {
    base::File f = base::File::create(dir / "z.zip", false);
    ZipWriter w(f);
    ZipEntryOptions o = with(Method::Deflate, 6);
    // The cast comes first because 4711 << 20 (4,939,841,536) does not fit an int. Announcing the
    // full size also matters: with a classic header, write_file_data() would throw at piece 4096,
    // where the total reaches 4 GiB.
    o.size = uint64_t(kPieces) << 20;
    w.start_file_data("zeros.img", o);
    for (int i = 0; i < kPieces; ++i) w.write_file_data(i + 1 < kPieces ? piece : last, crc, zeros.size());
    w.finish_file();
    w.finish();
  }
  EXPECT_EQ(run_in(dir.path(), "7zz t z.zip >/dev/null"), 0);
  auto r = ZipReader::open(dir / "z.zip");
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->entry(0).uncompressed_size, uint64_t(kPieces) << 20);
  EXPECT_LT(r->entry(0).compressed_size, kMax32);
  // Only the size went to the Zip64 field: 8 bytes of values.
  EXPECT_EQ(r->entry(0).central_extra.size(), 4u + 8u);
  EXPECT_TRUE(has_zip64_field(r->entry(0).central_extra));
  EXPECT_FALSE(has_zip64_end(read_file(dir / "z.zip")));
}

INSTANTIATE_TEST_SUITE_P(Files, LargeEntries,
                         ::testing::Values(LargeCase{"stored", "big.mp4", true},
                                           LargeCase{"deflated", "big.bin", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipWriterLimits, RefusesWhatToolsWouldReject) {
  ScratchDir dir;
  base::File f = base::File::create(dir / "a.zip", false);
  ZipWriter w(f);
  w.start_file("a.txt", {});
  // An entry left open would make the cases below fail for that reason, as check_name() tests for
  // it before it looks at the name.
  w.finish_file();
  struct Case {
    std::string name;
    const char* message;
  } cases[] = {{"a.txt", "invalid Zip archive: Duplicate filename"},
               {"", "invalid Zip archive: Empty filename"},
               {std::string(70'000, 'x'), "invalid Zip archive: Filename too long"}};
  for (const auto& c : cases) {
    try {
      w.start_file(c.name, {});
      ADD_FAILURE() << c.message;
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The refused names threw before a header or a directory record was written, so the writer is
  // still usable and the archive holds just the first entry.
  w.finish();
  auto r = ZipReader::open(dir / "a.zip");
  EXPECT_EQ(r->size(), 1u);
}

TEST(ZipWriterLimits, EmptyArchive) {
  ScratchDir dir;
  {
    base::File f = base::File::create(dir / "e.zip", false);
    ZipWriter w(f);
    // With no entries the output is the 22-byte end record alone. Fewer than 20 bytes precede it,
    // so the locator check is skipped.
    w.finish();
  }
  EXPECT_EQ(run_in(dir.path(), "7zz t e.zip"), 0);
  EXPECT_EQ(run_in(dir.path(), "bsdtar -tf e.zip"), 0);
  EXPECT_EQ(ZipReader::open(dir / "e.zip")->size(), 0u);
}

TEST(ZipWriterTimes, DosTimeConversion) {
  auto ns = [](int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    auto tp = sys_days(year_month_day{year{y}, month{mo}, day{d}}) + hours(h) + minutes(mi) + seconds(s);
    // A 64-bit count of nanoseconds reaches the year 2262, so the dates after 2107 in the table do
    // not overflow.
    return duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  };
  // Time packs hour << 11, minute << 5 and seconds halved, so 59 becomes 29; date packs years
  // since 1980 << 9, month << 5 and day, so 2024 gives 44. 2107 gives 127, the most seven bits
  // hold. Times outside the range become 1980-01-01 at midnight, whose date is 1 << 5 | 1 = 0x21.
  struct Case {
    int64_t t;
    uint16_t time, date;
  } cases[] = {
      {ns(1980, 1, 1, 0, 0, 0), 0, 0x21},
      {ns(2024, 2, 29, 13, 45, 59), uint16_t(13 << 11 | 45 << 5 | 29), uint16_t(44 << 9 | 2 << 5 | 29)},
      {ns(2107, 12, 31, 23, 59, 58), uint16_t(23 << 11 | 59 << 5 | 29), uint16_t(127 << 9 | 12 << 5 | 31)},
      {ns(1979, 12, 31, 23, 59, 59), 0, 0x21},
      {ns(2108, 1, 1, 0, 0, 0), 0, 0x21},
      {-1, 0, 0x21},
  };
  for (const auto& c : cases) {
    auto [time, date] = ns_to_dos_time(c.t);
    EXPECT_EQ(time, c.time) << c.t;
    EXPECT_EQ(date, c.date) << c.t;
  }
}

TEST(ZipWriterInterface, SharedWriterRoundTrip) {
  ScratchDir dir;
  {
    base::File f = base::File::create(dir / "i.zip", false);
    ZipWriter w(f);
    ArchiveWriter& aw = w;
    Entry d;
    d.path = "docs";
    d.type = EntryType::Directory;
    aw.begin_entry(d);
    // Nothing is open after a directory, so this only clears the flag that keeps end_entry() from
    // calling finish_file().
    aw.end_entry();
    Entry file;
    file.path = "docs/a.txt";
    file.mode = 0600;
    // An even number of seconds, because DOS time keeps two-second steps: an odd one would come
    // back a second earlier and fail the equality below.
    file.mtime_ns = int64_t(1'700'000'000) * 1'000'000'000;
    aw.begin_entry(file);
    auto data = sample_data(3000);
    aw.write_data(data);
    aw.end_entry();
    Entry link;
    link.path = "docs/l";
    link.type = EntryType::Symlink;
    link.link_target = "a.txt";
    // Writes the link's target as the entry's data by itself, which is why no write_data()
    // follows.
    aw.begin_entry(link);
    aw.end_entry();
    aw.finish();
  }
  EXPECT_EQ(run_in(dir.path(), "unzip -tq i.zip"), 0);
  auto r = ZipReader::open(dir / "i.zip");
  Entry e;
  std::vector<Entry> got;
  while (r->next_entry(e)) got.push_back(e);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, EntryType::Directory);
  EXPECT_EQ(got[1].mode, 0600u);
  EXPECT_EQ(got[1].mtime_ns, int64_t(1'700'000'000) * 1'000'000'000);
  EXPECT_EQ(got[2].type, EntryType::Symlink);
  EXPECT_EQ(got[2].link_target, "a.txt");
}

}  // namespace
}  // namespace morvane::formats::zip

namespace morvane::formats::zip {
namespace {

using namespace testing;

// The stored bytes of every entry, by name.
std::map<std::string, std::vector<uint8_t>> stored_bytes(const ZipReader& r) {
  // Raw entries include the local header and any data descriptor, so comparing two of these maps
  // covers more than the compressed data. Entries that share a name would overwrite each other.
  std::map<std::string, std::vector<uint8_t>> out;
  for (size_t i = 0; i < r.size(); ++i) {
    out[r.entry(i).name] = read_all(*r.open_raw_entry(i));
  }
  return out;
}

struct RawCopyCase {
  const char* label;
  const char* make;      // shell command that writes in.zip from the folder "t"
  const char* password;  // for reading back
};

// Archives the standard tools write: streamed entries with data
// descriptors, ZipCrypto, AES, Zip64 fields, per-entry comments.
const RawCopyCase kRawCopyCases[] = {
    {"info_zip", "cd t && zip -qr ../in.zip . && printf 'old comment' | zip -qz ../in.zip", nullptr},
    {"info_zip_streamed", "(cd t && zip -qr - .) > in.zip", nullptr},
    {"zipcrypto", "cd t && zip -qr -P secret ../in.zip .", "secret"},
    {"aes", "7zz a -tzip -psecret -mem=AES256 in.zip ./t/*", "secret"},
    {"zip64_fields", "cd t && zip -qr -fz ../in.zip .", nullptr},
};

class RawCopy : public ::testing::TestWithParam<RawCopyCase> {};

TEST_P(RawCopy, KeepsStoredBytesAndOpensInStandardTools) {
  const RawCopyCase& c = GetParam();
  ScratchDir dir;
  auto tree = sample_tree();
  write_tree(dir / "t", tree);
  ASSERT_EQ(run_in(dir.path(), c.make), 0);
  auto src = ZipReader::open(dir / "in.zip");
  {
    base::File f = base::File::create(dir / "out.zip", false);
    ZipWriter w(f);
    w.set_comment("new \xE9 comment");  // bytes, not text: kept as they are
    // The comment was set before any entry, which is fine: the writer holds it until finish() puts
    // it behind the end record.
    for (size_t i = 0; i < src->size(); ++i) w.copy_raw_entry(src->entry(i), *src->open_raw_entry(i));
    w.finish();
  }
  auto copy = ZipReader::open(dir / "out.zip");
  EXPECT_EQ(copy->comment(), "new \xE9 comment");
  EXPECT_EQ(stored_bytes(*copy), stored_bytes(*src));
  for (size_t i = 0; i < src->size(); ++i) {
    EXPECT_EQ(copy->entry(i).comment, src->entry(i).comment);
    EXPECT_EQ(copy->entry(i).external_attributes, src->entry(i).external_attributes);
  }
  std::optional<std::string_view> pw;
  if (c.password) pw = c.password;
  // Equal stored bytes do not prove the new directory right; decoding both sides also tests the
  // copied method, flags, CRC and sizes.
  EXPECT_EQ(read_archive(*copy, pw), read_archive(*src, pw));
  std::string p = c.password ? std::string(" -p") + c.password : "";
  EXPECT_EQ(run_in(dir.path(), "7zz t out.zip" + p), 0);
  if (std::string(c.label) != "aes") {  // Info-ZIP unzip has no AES
    // unzip takes the password as a separate argument, while 7zz wants it joined to its switch.
    std::string unzip_pw = c.password ? std::string(" -P ") + c.password : "";
    EXPECT_EQ(run_in(dir.path(), "unzip -tq" + unzip_pw + " out.zip"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, RawCopy, ::testing::ValuesIn(kRawCopyCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RawCopy, CopiedNamesCountAsTakenAndCommentIsBounded) {
  ScratchDir dir;
  {
    base::File f = base::File::create(dir / "in.zip", false);
    ZipWriter w(f);
    w.start_file("a.txt", {});
    w.write({reinterpret_cast<const uint8_t*>("abc"), 3});
    // The entry is still open here; finish() ends it first, filling in its CRC and sizes.
    w.finish();
  }
  auto src = ZipReader::open(dir / "in.zip");
  base::File f = base::File::create(dir / "out.zip", false);
  ZipWriter w(f);
  w.copy_raw_entry(src->entry(0), *src->open_raw_entry(0));
  // copy_raw_entry() skips the name checks but records the name, so the copy goes through and the
  // new entry is refused. Nothing has been written at that point, and the writer can go on.
  EXPECT_THROW(w.start_file("a.txt", {}), FormatError);
  EXPECT_THROW(w.set_comment(std::string(65536, 'x')), FormatError);
  // The end record's signature anywhere in the comment would hide the
  // directory from every reader; its parts alone are harmless.
  for (std::string_view refused : {std::string_view("PK\x05\x06", 4), std::string_view("note PK\x05\x06 end", 13)}) {
    try {
      w.set_comment(std::string(refused));
      ADD_FAILURE() << "accepted a comment holding the end signature";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), base::ErrorKind::Unsupported);
      EXPECT_NE(std::string(e.what()).find("PK\\x05\\x06"), std::string::npos) << e.what();
    }
  }
  // Holds "PK\x05" and "PK\x06\x05" but never the four signature bytes in a row. The explicit
  // length must match the eight bytes of the literal.
  w.set_comment(std::string("PK\x05 PK\x06\x05", 8));
  // Exactly the most a 16-bit length can state, one byte less than the comment refused above; it
  // replaces the one set just before.
  w.set_comment(std::string(65535, 'x'));
  w.finish();
  EXPECT_EQ(ZipReader::open(dir / "out.zip")->comment().size(), 65535u);
}

}  // namespace
}  // namespace morvane::formats::zip
