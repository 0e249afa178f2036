// Archives made by 7zz at test time, read by our reader.
#include "formats/sevenzip/reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "formats/loops.h"
#include "formats/sevenzip/format.h"
#include "formats/test_bounds.h"
#include "formats/test_support.h"

namespace morvane::formats::sevenzip {
namespace {

using namespace morvane::formats::testing;

// A sample tree with what the coders must get right: compressible text,
// random bytes, x86 code (for the branch filters), empty files and folders,
// a non-ASCII name.
std::map<std::string, std::string> make_sample(const fs::path& root) {
  write_text(root / "text.txt", text_bytes(300000));
  write_text(root / "random.bin", random_bytes(70000, 7));
  write_text(root / "code.bin", read_text("/usr/bin/7zz").substr(0, 400000));
  write_text(root / "dir/sub/deep.txt", "deep\n");
  write_text(root / "dir/empty.txt", "");
  write_text(root / "caf\xc3\xa9 \xe2\x9c\x93.txt", "unicode name\n");
  fs::create_directories(root / "emptydir");
  return tree(root);
}

struct MadeBy7zz {
  const char* name;
  const char* switches;
};

class SevenZipReadTest : public ::testing::TestWithParam<MadeBy7zz> {};

TEST_P(SevenZipReadTest, ReadsWhat7zzWrote) {
  ScratchDir dir;
  auto expected = make_sample(dir / "src");
  const fs::path archive = dir / "a.7z";
  ASSERT_EQ(run("cd " + quote((dir / "src").string()) + " && 7zz a " + GetParam().switches + " " +
                quote(archive.string()) + " ."),
            0);
  const bool encrypted = std::string(GetParam().switches).find("-p") != std::string::npos;
  SevenZipReader reader(archive, encrypted ? std::optional<std::string>("pa\xc3\x9f wort") : std::nullopt);
  EXPECT_EQ(read_all(reader), expected);
  EXPECT_EQ(reader.encrypted(), encrypted);
  // The listing comes from the header alone and matches the tree's sizes.
  for (size_t i = 0; i < *reader.entry_count(); ++i) {
    const Entry e = reader.entry(i);
    ASSERT_TRUE(expected.count(e.path)) << e.path;
    if (!e.is_dir()) {
      EXPECT_EQ(e.size, expected[e.path].size()) << e.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SevenZipReadTest,
    ::testing::Values(MadeBy7zz{"Lzma2Solid", "-m0=LZMA2 -ms=on"}, MadeBy7zz{"Lzma2NonSolid", "-m0=LZMA2 -ms=off"},
                      MadeBy7zz{"LzmaSolid", "-m0=LZMA -ms=on"}, MadeBy7zz{"LzmaNonSolid", "-m0=LZMA -ms=off"},
                      MadeBy7zz{"Bcj", "-m0=BCJ -m1=LZMA -ms=on"}, MadeBy7zz{"Bcj2", "-mf=BCJ2 -m0=LZMA2"},
                      MadeBy7zz{"Bcj2Lzma", "-mf=BCJ2 -m0=LZMA -ms=off"}, MadeBy7zz{"Deflate", "-m0=Deflate"},
                      MadeBy7zz{"Deflate64", "-m0=Deflate64 -mx=9"}, MadeBy7zz{"Bzip2", "-m0=BZip2"},
                      MadeBy7zz{"Copy", "-m0=Copy"}, MadeBy7zz{"DeltaLzma2", "-m0=Delta:4 -m1=LZMA2"},
                      MadeBy7zz{"BcjOverBzip2", "-m0=BCJ -m1=BZip2"},
                      MadeBy7zz{"ArmOverDeflate", "-m0=ARM -m1=Deflate"}, MadeBy7zz{"Arm64", "-m0=ARM64 -m1=LZMA2"},
                      MadeBy7zz{"ArmThumb", "-m0=ARMT -m1=LZMA2"}, MadeBy7zz{"Ppc", "-m0=PPC -m1=LZMA"},
                      MadeBy7zz{"Sparc", "-m0=SPARC -m1=LZMA"}, MadeBy7zz{"Ia64", "-m0=IA64 -m1=LZMA2"},
                      MadeBy7zz{"PlainHeader", "-mhc=off"}, MadeBy7zz{"Aes", "-m0=LZMA2 '-ppa\xc3\x9f wort'"},
                      MadeBy7zz{"AesNonSolid", "-m0=LZMA -ms=off '-ppa\xc3\x9f wort'"},
                      MadeBy7zz{"AesEncryptedHeader", "-mhe=on '-ppa\xc3\x9f wort'"},
                      MadeBy7zz{"AesBcj2EncryptedHeader", "-mf=BCJ2 -mhe=on '-ppa\xc3\x9f wort'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes one small archive from a two-file tree with the given switches.
fs::path make_archive(const ScratchDir& dir, const std::string& switches) {
  write_text(dir / "src/one.txt", text_bytes(50000));
  write_text(dir / "src/two.txt", text_bytes(20000));
  const fs::path archive = dir / "a.7z";
  EXPECT_EQ(run("cd " + quote((dir / "src").string()) + " && 7zz a " + switches + " " + quote(archive.string()) + " ."),
            0);
  return archive;
}

FormatError::Kind read_error(const fs::path& archive, std::optional<std::string> password) {
  try {
    SevenZipReader reader(archive, std::move(password));
    read_all(reader);
  } catch (const FormatError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  return FormatError::Kind::Io;
}

TEST(SevenZipRead, PasswordErrors) {
  struct Case {
    const char* switches;
    std::optional<std::string> password;
    FormatError::Kind kind;
  } cases[] = {
      {"-psecret", std::nullopt, FormatError::Kind::PasswordRequired},
      {"-psecret", "wrong", FormatError::Kind::WrongPassword},
      {"-psecret -mhe=on", std::nullopt, FormatError::Kind::PasswordRequired},
      {"-psecret -mhe=on", "wrong", FormatError::Kind::WrongPassword},
      {"-psecret -ms=off -m0=Copy", "wrong", FormatError::Kind::WrongPassword},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    EXPECT_EQ(read_error(make_archive(dir, c.switches), c.password), c.kind) << c.switches;
  }
}

TEST(SevenZipRead, EncryptedHeaderHidesNamesUntilOpened) {
  ScratchDir dir;
  auto archive = make_archive(dir, "-psecret -mhe=on");
  SevenZipReader reader(archive, "secret");
  EXPECT_TRUE(reader.header_encrypted());
  ASSERT_EQ(*reader.entry_count(), 2u);
}

TEST(SevenZipRead, DamageIsNeverSuccess) {
  // Each case damages a copy of the archive; every read must fail, never
  // yield wrong data quietly.
  struct Case {
    const char* name;
    const char* switches;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"flipped data byte", "-m0=LZMA2 -mhc=off", [](std::string& a) { a[40] ^= 0x55; }},
      {"flipped stored byte", "-m0=Copy -mhc=off", [](std::string& a) { a[100] ^= 0x01; }},
      {"flipped header byte", "-m0=LZMA2", [](std::string& a) { a[a.size() - 10] ^= 0x20; }},
      {"flipped start header", "", [](std::string& a) { a[20] ^= 0x01; }},
      {"truncated", "", [](std::string& a) { a.resize(a.size() / 2); }},
      {"bad signature", "", [](std::string& a) { a[0] = 'X'; }},
  };
  for (auto& c : cases) {
    ScratchDir dir;
    auto archive = make_archive(dir, c.switches);
    std::string bytes = read_text(archive);
    c.damage(bytes);
    write_text(archive, bytes);
    EXPECT_EQ(read_error(archive, std::nullopt), FormatError::Kind::Corrupt) << c.name;
  }
}

TEST(SevenZipRead, LargeBlockDecodedAheadOfItsReader) {
  // A solid block large enough to be decoded on a thread of its own: read
  // whole it gives every file as stored; left after its first bytes, or
  // damaged in its middle, it ends as a short block would.
  ScratchDir dir;
  write_text(dir / "src/a.txt", text_bytes(6 << 20));
  write_text(dir / "src/b.bin", random_bytes(3 << 20, 5));
  write_text(dir / "src/c.txt", text_bytes(5 << 20));
  const auto expected = tree(dir / "src");
  const fs::path archive = dir / "a.7z";
  ASSERT_EQ(run("cd " + quote((dir / "src").string()) + " && 7zz a -m0=LZMA2 -ms=on " + quote(archive.string()) + " ."),
            0);
  {
    SevenZipReader reader(archive, std::nullopt);
    EXPECT_EQ(read_all(reader), expected);
  }
  {
    SevenZipReader reader(archive, std::nullopt);
    Entry e;
    while (reader.next_entry(e) && e.is_dir()) {
    }
    uint8_t some[4096];
    EXPECT_GT(reader.read_data(some), 0u);
  }  // closed while the block is still being decoded
  std::string bytes = read_text(archive);
  bytes[bytes.size() / 2] ^= 0x55;
  write_text(archive, bytes);
  EXPECT_EQ(read_error(archive, std::nullopt), FormatError::Kind::Corrupt);
}

TEST(SevenZipRead, UnsupportedMethodIsNamed) {
  ScratchDir dir;
  auto archive = make_archive(dir, "-m0=PPMd");
  SevenZipReader reader(archive);
  Entry e;
  while (reader.next_entry(e) && e.size == 0) {
  }
  EXPECT_EQ(e.method, "PPMD");
  try {
    uint8_t buf[64];
    reader.read_data(buf);
    ADD_FAILURE() << "no error";
  } catch (const FormatError& err) {
    EXPECT_EQ(err.kind(), FormatError::Kind::Unsupported);
    EXPECT_NE(std::string(err.what()).find("PPMD"), std::string::npos) << err.what();
  }
  EXPECT_EQ(method_name(0x7F7F7F), "0x7F7F7F");
}

TEST(SevenZipRead, EmptyArchiveAndSkippedEntries) {
  ScratchDir dir;
  fs::create_directories(dir / "empty");
  ASSERT_EQ(run("cd " + quote((dir / "empty").string()) + " && 7zz a " + quote((dir / "e.7z").string()) + " ."), 0);
  SevenZipReader empty(dir / "e.7z");
  Entry e;
  EXPECT_FALSE(empty.next_entry(e));

  // Skipping entries of a solid block still hands the next ones their own data.
  auto archive = make_archive(dir, "-ms=on");
  SevenZipReader reader(archive);
  ASSERT_TRUE(reader.next_entry(e));
  ASSERT_TRUE(reader.next_entry(e));
  std::string data;
  uint8_t buf[4096];
  for (size_t n; (n = reader.read_data(buf)) > 0;) data.append(reinterpret_cast<char*>(buf), n);
  EXPECT_EQ(data, read_text(dir / "src" / e.path));
  EXPECT_FALSE(reader.next_entry(e));
}

TEST(SevenZipRead, SymlinkTargetAndMode) {
  ScratchDir dir;
  write_text(dir / "src/target.txt", "t\n");
  fs::permissions(dir / "src/target.txt", fs::perms(0640));
  fs::create_symlink("target.txt", dir / "src/link");
  ASSERT_EQ(run("cd " + quote((dir / "src").string()) + " && 7zz a -snl " + quote((dir / "a.7z").string()) + " ."), 0);
  SevenZipReader reader(dir / "a.7z");
  Entry e;
  std::map<std::string, Entry> seen;
  std::map<std::string, std::string> data;
  while (reader.next_entry(e)) {
    seen[e.path] = e;
    reader.read_to([&](std::span<const uint8_t> d) { data[e.path].append(d.begin(), d.end()); });
  }
  ASSERT_TRUE(seen.count("link"));
  EXPECT_EQ(seen["link"].type, EntryType::Symlink);
  EXPECT_EQ(data["link"], "target.txt");  // the target is the link's data, read only when asked for
  EXPECT_EQ(seen["target.txt"].mode, 0640u);
}

// Walking the entries reads no data: an archive whose names are not
// encrypted lists without its password, and damage in the data does not
// stop the listing (it is found when that entry is read).
TEST(SevenZipRead, ListingReadsHeadersOnly) {
  ScratchDir dir;
  write_text(dir / "src/a.txt", std::string(20000, 'a'));
  write_text(dir / "src/b.txt", std::string(20000, 'b'));
  write_text(dir / "src/c.txt", "c");
  ASSERT_EQ(run("cd " + quote((dir / "src").string()) + " && 7zz a -ppw " + quote((dir / "enc.7z").string()) +
                " a.txt b.txt c.txt >/dev/null && 7zz a -ms=off " + quote((dir / "plain.7z").string()) +
                " a.txt b.txt c.txt >/dev/null"),
            0);
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  const auto list = [](ArchiveReader& r) {
    std::vector<std::string> got;
    list_archive(r, [&](const Entry& e, uint64_t) { got.push_back(e.path); });
    return got;
  };
  {
    SevenZipReader reader(dir / "enc.7z");
    EXPECT_EQ(list(reader), names);
    SevenZipReader again(dir / "enc.7z");
    Entry e;
    ASSERT_TRUE(again.next_entry(e));
    EXPECT_THROW(again.read_to([](std::span<const uint8_t>) {}), FormatError);  // the data still needs it
  }
  auto bytes = testing::read_file(dir / "plain.7z");
  bytes[32 + 100] ^= 0xFF;  // inside the first entry's data
  testing::write_file(dir / "damaged.7z", bytes);
  SevenZipReader damaged(dir / "damaged.7z");
  EXPECT_EQ(list(damaged), names);
  SevenZipReader tested(dir / "damaged.7z");
  EXPECT_THROW(test_archive(tested), FormatError);
}

fs::path regression(const char* name) { return fs::path(MORVANE_SOURCE_DIR) / "fuzz/regression/sevenzip_fuzz" / name; }

// Reads every entry, going on after a failed one as the programs do; the
// errors are counted, the entries that read whole are returned.
struct Walked {
  std::vector<Entry> whole;
  int errors = 0;
};
Walked walk_all(SevenZipReader& r) {
  Walked w;
  for (int guard = 0; guard < 1000; ++guard) {
    Entry e;
    try {
      if (!r.next_entry(e)) break;
      uint8_t buf[8192];
      while (r.read_data(buf) > 0) {
      }
      w.whole.push_back(e);
    } catch (const FormatError&) {
      ++w.errors;
    }
  }
  return w;
}

// Crafted archives that broke the reader once (kept with the fuzzer's
// regression inputs): each ends in a clear error or the right result.
TEST(SevenZipHostile, FilterChainWithoutCoderIsRefused) {
  SevenZipReader r(regression("7z-four-filter-chain-stack-overflow.7z"));
  auto w = walk_all(r);
  EXPECT_GT(w.errors, 0);
  EXPECT_TRUE(w.whole.empty());
}

TEST(SevenZipHostile, EntriesAfterAFailedFolderEachFail) {
  SevenZipReader r(regression("7z-next-entry-after-failed-folder-null-deref.7z"));
  auto w = walk_all(r);
  EXPECT_GT(w.errors, 0);
  for (const Entry& e : w.whole) EXPECT_EQ(e.size, 0u) << e.path;
}

TEST(SevenZipHostile, DeclaredHeaderSizeAllocatesNothingByItself) {
  try {
    SevenZipReader r(regression("7z-74-byte-header-256MB-alloc.7z"));
    ADD_FAILURE() << "the damaged header was accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Corrupt) << e.what();
  }
}

// Millions of entries from a few hundred bytes: the tables stay within
// their memory budget, and a smaller budget is refused by name.
TEST(SevenZipHostile, EntryTablesStayWithinTheirBudget) {
  for (const char* name : {"7z-312-byte-header-927MB-rss.7z", "7z-424-byte-1M-entries-785MB-rss.7z"}) {
    ReaderLimits tight;
    tight.max_table_memory = 8 << 20;
    try {
      SevenZipReader r(regression(name), std::nullopt, tight);
      ADD_FAILURE() << name << " fitted a budget of 8 MiB";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), FormatError::Kind::Limit) << name << ": " << e.what();
    }
    try {
      SevenZipReader r(regression(name));
      EXPECT_GE(*r.entry_count(), 1u << 20) << name;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), FormatError::Kind::Corrupt) << name << ": " << e.what();
    }
  }
}

TEST(SevenZipHostile, TimeBeyondRangeIsLeftOut) {
  SevenZipReader r(regression("7z-mtime-signed-overflow.7z"));
  for (size_t i = 0; i < *r.entry_count(); ++i) EXPECT_FALSE(r.entry(i).mtime_ns) << r.entry(i).path;
}

// A deletion marker of an update is no file: it is neither listed nor
// extracted (as an empty file, before).
TEST(SevenZipHostile, AntiItemIsNoEntry) {
  SevenZipReader r(regression("7z-anti-item-extracted-as-file.7z"));
  for (size_t i = 0; i < *r.entry_count(); ++i) ADD_FAILURE() << "listed " << r.entry(i).path;
  EXPECT_TRUE(walk_all(r).whole.empty());
}

// The same two through the programs' loops: millions of entries take less
// than twice what 7zz takes to list them (88 MB for the first) to list, to
// test and to extract, where the name plan kept a path per entry before
// (583 MiB to test the first). Testing and extracting millions of entries
// is real work (creating millions of empty files): a cancel pressed at the
// 20,000th entry must end each, with no entry started and no file created
// after it beyond those threads already held.
TEST(SevenZipHostile, MillionsOfEntriesStayWithinTwiceWhat7zzTakes) {
  for (const char* name : {"7z-312-byte-header-927MB-rss.7z", "7z-424-byte-1M-entries-785MB-rss.7z"}) {
    SCOPED_TRACE(name);
    testing::expect_bounded(regression(name), {.valid = true, .memory = 176 << 20, .cancel_at_entry = 20'000});
  }
}

}  // namespace
}  // namespace morvane::formats::sevenzip
