/*
 * Checks ArReader against archives made by the system's own tools and against bytes built by hand.
 * The tool tests run shell commands in a scratch directory and compare each member with the file
 * it came from, so they need cc, ar, bsdtar and dpkg-deb to be installed. The others join header()
 * and member() strings after the global header and read them from memory. Both paths meet in
 * read_all(), which drains the members and checks each one's size and type.
 */
#include "formats/ar/ar.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "formats/test_support.h"

namespace morvane::formats::ar {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_in;
using testing::sample_data;
using testing::ScratchDir;
using testing::write_text;

// The fields add up to 60 bytes (16+12+6+6+8+10+2), and h has one more for the terminating NUL,
// which is not returned. The widths are minimums, so a name over 16 characters would shift the
// later fields. Passing another end breaks the terminator.
std::string header(const std::string& name, uint64_t size, const char* end = "`\n") {
  char h[61];
  std::snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10llu%s", name.c_str(), "1700000000", "0", "0", "100644",
                static_cast<unsigned long long>(size), end);
  return std::string(h, 60);
}

std::string member(const std::string& name, const std::string& data) {
  std::string out = header(name, data.size()) + data;
  // The header is 60 bytes, so the total is odd exactly when the data is.
  if (out.size() % 2) out += '\n';
  return out;
}

// Members in archive order (a name may repeat), each read to its end.
std::vector<std::pair<std::string, std::string>> read_all(ArchiveReader& r) {
  std::vector<std::pair<std::string, std::string>> out;
  Entry e;
  while (r.next_entry(e)) {
    std::string data;
    // Smaller than some test members, so their data has to be joined from several reads: 4097
    // bytes take at least six.
    uint8_t buf[777];
    for (size_t n; (n = r.read_data(buf)) > 0;) data.append(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(data.size(), e.size) << e.path;
    EXPECT_EQ(e.type, EntryType::File);
    out.emplace_back(e.path, data);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> read_bytes(const std::string& bytes) {
  // Takes the length from size(), as the archives may hold NUL bytes.
  base::MemoryReader in({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ArReader r(in);
  return read_all(r);
}

std::string blob(size_t n, uint32_t seed) {
  auto d = sample_data(n, seed);
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

TEST(ArReader, ReadsWhatTheStandardToolsWrite) {
  ScratchDir dir;
  write_text(dir / "f.c", "int answer(void) { return 42; }\n");
  ASSERT_EQ(run_in(dir.path(), "cc -c f.c -o f.o"), 0);
  // The inputs cover the layout's edges: odd sizes (4097, 333 and 1) that need padding, an empty
  // member, and a 35-character name that cannot fit the 16-byte field.
  write_text(dir / "short.txt", blob(4097, 1));
  write_text(dir / "a_member_name_well_over_sixteen.bin", blob(333, 2));
  write_text(dir / "empty", "");
  write_text(dir / "odd", "x");
  const std::pair<const char*, const char*> tools[] = {
      {"gnu_ar_with_symbols", "ar rcs out f.o short.txt a_member_name_well_over_sixteen.bin empty odd"},
      // bsdtar's GNU variant cannot write a long name from the command line
      // (it has no name table to put it in), so only its BSD variant is here.
      {"bsdtar_bsd", "bsdtar --format arbsd -cf out f.o short.txt a_member_name_well_over_sixteen.bin empty odd"},
  };
  for (auto [name, command] : tools) {
    SCOPED_TRACE(name);
    // Keeps one tool's archive from being updated by, or mistaken for, the output of the next.
    fs::remove(dir / "out");
    ASSERT_EQ(run_in(dir.path(), command), 0);
    auto got = read_all(*open_ar(dir / "out"));
    // Just the five files: the symbol table that "ar rcs" writes for f.o and the GNU name table
    // must not show up.
    ASSERT_EQ(got.size(), 5u);
    for (auto& [path, data] : got) EXPECT_EQ(data, read_text(dir / path)) << path;
    EXPECT_EQ(got[1].first, "short.txt");
    EXPECT_EQ(got[2].first, "a_member_name_well_over_sixteen.bin");
  }
}

TEST(ArReader, DebianPackageYieldsItsThreeMembersPacked) {
  ScratchDir dir;
  write_text(dir / "pkg/DEBIAN/control",
             "Package: morvane-test\nVersion: 1.0\nArchitecture: all\nMaintainer: T <t@example.org>\n"
             "Description: test\n");
  write_text(dir / "pkg/usr/share/doc/morvane-test/README", blob(5000, 3));
  ASSERT_EQ(run_in(dir.path(), "dpkg-deb --root-owner-group --build pkg out.deb"), 0);
  // Unpacks the package with the system's ar to get reference copies of the still compressed
  // members.
  ASSERT_EQ(run_in(dir.path(), "mkdir x && cd x && ar x ../out.deb"), 0);
  auto got = read_all(*open_ar(dir / "out.deb"));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, "debian-binary");
  EXPECT_EQ(got[0].second, "2.0\n");
  for (auto& [path, data] : got) EXPECT_EQ(data, read_text(dir / "x" / path)) << path;
}

TEST(ArReader, NamesFollowTheGnuAndBsdRules) {
  std::string table = "a_very_long_member_name.o/\n../up/\n";
  // The first table line is 25 characters plus "/\n", so the second name starts at offset 27.
  // "#1/12" is an 8-character name with 4 NULs, which leaves "data" as the content; the explicit
  // length 12 keeps those NULs in the string.
  std::string bytes = "!<arch>\n" + member("//", table) + member("/0", "long") + member("/27", "up") +
                      member("hello.o/", "gnu") + member("#1/12", std::string("bsd_name\0\0\0\0", 12) + "data") +
                      member("#1/9", "__.SYMDEFsymbols") + member("   /", "blank") + member("////", "slashes") +
                      member("dup", "first") + member("dup", "second");
  auto got = read_bytes(bytes);
  // "#1/9" is missing as a symbol table, "   /" and "////" because nothing is left of their names.
  // Both "dup" members stay, in archive order.
  std::vector<std::pair<std::string, std::string>> want = {{"a_very_long_member_name.o", "long"},
                                                           {"../up", "up"},
                                                           {"hello.o", "gnu"},
                                                           {"bsd_name", "data"},
                                                           {"dup", "first"},
                                                           {"dup", "second"}};
  EXPECT_EQ(got, want);
}

TEST(ArReader, OddMembersArePaddedAndTheLastPadMayBeMissing) {
  // "b" is built without member(), which would add the padding byte this case leaves out.
  std::string bytes = "!<arch>\n" + member("a", "1") + header("b", 3) + "bee";
  auto got = read_bytes(bytes);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].second, "bee");
  // An unread member is passed over.
  base::MemoryReader in({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ArReader r(in);
  Entry e;
  ASSERT_TRUE(r.next_entry(e));
  ASSERT_TRUE(r.next_entry(e));
  EXPECT_EQ(e.path, "b");
  // Skips the unread "bee", finds no padding byte and still ends without an error.
  EXPECT_FALSE(r.next_entry(e));
}

TEST(ArReader, HostileArchivesFail) {
  // The two Limit cases carry a header and no data: they pass only if the caps are checked before
  // anything more is read, as a read would fail with Corrupt first. "/5" has no name table at all,
  // while "/99" points past a 3-byte one. The member "short" declares 10 bytes but has 5, so it
  // fails in read_data(), after next_entry() has accepted it.
  const std::tuple<std::string, FormatError::Kind, const char*> cases[] = {
      {"", FormatError::Kind::Corrupt, "Not an ar archive (bad global header)"},
      {"!<arcx>\n", FormatError::Kind::Corrupt, "Not an ar archive (bad global header)"},
      {"!<thin>\n", FormatError::Kind::Unsupported, "Thin ar archives are not supported"},
      {"!<arch>\n" + header("a", 1).substr(0, 30), FormatError::Kind::Corrupt, "Truncated ar member header"},
      {"!<arch>\n" + header("a", 1, "xx") + "1\n", FormatError::Kind::Corrupt, "Invalid ar member header"},
      {"!<arch>\n" + header("a", 10) + "short", FormatError::Kind::Corrupt, "Truncated ar archive"},
      {"!<arch>\n" + member("//", "x/\n") + member("/99", "d"), FormatError::Kind::Corrupt,
       "ar long name reference is outside the name table"},
      {"!<arch>\n" + member("/5", "d"), FormatError::Kind::Corrupt, "ar long name reference is outside the name table"},
      {"!<arch>\n" + member("#1/20", "tiny"), FormatError::Kind::Corrupt, "ar member name is longer than its member"},
      {"!<arch>\n" + header("#1/999999", 1000000), FormatError::Kind::Limit, "ar member name is too long"},
      {"!<arch>\n" + header("//", kMaxNameTable + 1), FormatError::Kind::Limit, "ar name table is too large"},
  };
  for (const auto& [bytes, kind, text] : cases) {
    SCOPED_TRACE(text);
    try {
      read_bytes(bytes);
      // FAIL() returns from the test, so the first accepted case stops the loop, while the EXPECT
      // checks below let it go on.
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), text);
      EXPECT_EQ(e.kind(), kind);
    }
  }
}

}  // namespace
}  // namespace morvane::formats::ar
