#include "formats/zip/writer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "formats/times.h"
#include "formats/zip/reader.h"
#include "formats/zip/zip_test_support.h"

namespace morvane::formats::zip {
namespace {

using namespace testing;

struct WriteCase {
  const char* label;
  ZipEntryOptions options;
};

ZipEntryOptions with(Method m, int level, const char* password = nullptr, bool large = false) {
  ZipEntryOptions o;
  o.method = m;
  o.level = level;
  if (password) o.password = password;
  o.large_file = large;
  return o;
}

const WriteCase kWriteCases[] = {
    {"deflate6", with(Method::Deflate, 6)},
    {"deflate9", with(Method::Deflate, 9)},
    {"deflate1", with(Method::Deflate, 1)},
    {"store", with(Method::Store, 0)},
    {"aes_deflate", with(Method::Deflate, 9, "p\xC3\xA4ss word")},
    {"aes_store", with(Method::Store, 0, "p\xC3\xA4ss word")},
    {"large_file", with(Method::Deflate, 6, nullptr, true)},
    {"large_file_aes", with(Method::Store, 0, "k", true)},
};

void write_archive(const fs::path& out, const std::map<std::string, std::vector<uint8_t>>& tree,
                   const ZipEntryOptions& o) {
  vault::File f = vault::File::create(out, false);
  ZipWriter w(f);
  w.add_directory("sub", o);
  w.add_directory("empty dir/", o);
  for (const auto& [name, data] : tree) {
    w.start_file(name, o);
    // uneven pieces, as callers copy files
    for (size_t at = 0; at < data.size(); at += 7001)
      w.write({data.data() + at, std::min<size_t>(7001, data.size() - at)});
    w.finish_file();
  }
  w.finish();
}

std::map<std::string, std::vector<uint8_t>> files_below(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
  return out;
}

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class WrittenArchives : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WrittenArchives, StandardToolsAcceptAndExtract) {
  const WriteCase& c = GetParam();
  ScratchDir dir;
  auto tree = sample_tree();
  write_archive(dir / "a.zip", tree, c.options);
  std::string pw = c.options.password ? " '-p" + *c.options.password + "'" : "";
  const std::string utf8 = "export LC_ALL=C.UTF-8; ";
  EXPECT_EQ(run_in(dir.path(), utf8 + "7zz t a.zip" + pw), 0);
  EXPECT_EQ(run_in(dir.path(), utf8 + "bsdtar -tf a.zip"), 0);
  ASSERT_EQ(run_in(dir.path(), utf8 + "7zz x -oout7 a.zip" + pw), 0);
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
    EXPECT_EQ(e.encrypted(), c.options.password && !e.is_dir()) << e.name;
    EXPECT_EQ(e.unix_mode().value_or(0), e.is_dir() ? 040755u : 0100644u) << e.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Options, WrittenArchives, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipWriterLimits, ManyEntriesUseZip64EndRecords) {
  ScratchDir dir;
  const size_t n = 70'000;  // beyond the classic 16-bit count
  {
    vault::File f = vault::File::create(dir / "many.zip", false);
    ZipWriter w(f);
    ZipEntryOptions o = with(Method::Store, 0);
    for (size_t i = 0; i < n; ++i) {
      w.start_file("f" + std::to_string(i), o);
      uint8_t b = uint8_t(i);
      w.write({&b, 1});
      w.finish_file();
    }
    w.finish();
  }
  EXPECT_EQ(run_in(dir.path(), "unzip -tq many.zip"), 0);
  EXPECT_EQ(run_in(dir.path(), "7zz t many.zip"), 0);
  EXPECT_EQ(run_in(dir.path(), "test $(bsdtar -tf many.zip | wc -l) = 70000"), 0);
  auto r = ZipReader::open(dir / "many.zip");
  ASSERT_EQ(r->size(), n);
  auto s = r->open_entry(n - 1);
  EXPECT_EQ(read_all(*s), std::vector<uint8_t>{uint8_t(n - 1)});
}

TEST(ZipWriterLimits, RefusesWhatToolsWouldReject) {
  ScratchDir dir;
  vault::File f = vault::File::create(dir / "a.zip", false);
  ZipWriter w(f);
  w.start_file("a.txt", {});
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
  w.finish();
  auto r = ZipReader::open(dir / "a.zip");
  EXPECT_EQ(r->size(), 1u);
}

TEST(ZipWriterLimits, EmptyArchive) {
  ScratchDir dir;
  {
    vault::File f = vault::File::create(dir / "e.zip", false);
    ZipWriter w(f);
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
    return duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  };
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
    vault::File f = vault::File::create(dir / "i.zip", false);
    ZipWriter w(f);
    ArchiveWriter& aw = w;
    Entry d;
    d.path = "docs";
    d.type = EntryType::Directory;
    aw.begin_entry(d);
    aw.end_entry();
    Entry file;
    file.path = "docs/a.txt";
    file.mode = 0600;
    file.mtime_ns = int64_t(1'700'000'000) * 1'000'000'000;
    aw.begin_entry(file);
    auto data = sample_data(3000);
    aw.write_data(data);
    aw.end_entry();
    Entry link;
    link.path = "docs/l";
    link.type = EntryType::Symlink;
    link.link_target = "a.txt";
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
  std::map<std::string, std::vector<uint8_t>> out;
  for (size_t i = 0; i < r.size(); ++i) {
    std::vector<uint8_t> bytes;
    r.read_raw_entry(i, [&](std::span<const uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); });
    out[r.entry(i).name] = std::move(bytes);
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
    vault::File f = vault::File::create(dir / "out.zip", false);
    ZipWriter w(f);
    w.set_comment("new \xE9 comment");  // bytes, not text: kept as they are
    for (size_t i = 0; i < src->size(); ++i) w.copy_raw_entry(*src, i);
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
  EXPECT_EQ(read_archive(*copy, pw), read_archive(*src, pw));
  std::string p = c.password ? std::string(" -p") + c.password : "";
  EXPECT_EQ(run_in(dir.path(), "7zz t out.zip" + p), 0);
  if (std::string(c.label) != "aes") {  // Info-ZIP unzip has no AES
    std::string unzip_pw = c.password ? std::string(" -P ") + c.password : "";
    EXPECT_EQ(run_in(dir.path(), "unzip -tq" + unzip_pw + " out.zip"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, RawCopy, ::testing::ValuesIn(kRawCopyCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RawCopy, CopiedNamesCountAsTakenAndCommentIsBounded) {
  ScratchDir dir;
  {
    vault::File f = vault::File::create(dir / "in.zip", false);
    ZipWriter w(f);
    w.start_file("a.txt", {});
    w.write({reinterpret_cast<const uint8_t*>("abc"), 3});
    w.finish();
  }
  auto src = ZipReader::open(dir / "in.zip");
  vault::File f = vault::File::create(dir / "out.zip", false);
  ZipWriter w(f);
  w.copy_raw_entry(*src, 0);
  EXPECT_THROW(w.start_file("a.txt", {}), FormatError);
  EXPECT_THROW(w.set_comment(std::string(65536, 'x')), FormatError);
  w.set_comment(std::string(65535, 'x'));
  w.finish();
  EXPECT_EQ(ZipReader::open(dir / "out.zip")->comment().size(), 65535u);
}

}  // namespace
}  // namespace morvane::formats::zip
