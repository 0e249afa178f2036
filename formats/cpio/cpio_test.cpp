/*
 * Tests the cpio reader on archives packed byte by byte in memory and on ones written by the cpio
 * and bsdtar commands, which must be installed. The in-memory cases concatenate hand-built members
 * and usually a trailer, then read everything into a map keyed by entry name. Refusals surface as
 * a FormatError from the walk, and the tests compare its text, its kind or both.
 */
#include "formats/cpio/cpio.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "formats/test_support.h"

namespace morvane::formats::cpio {
namespace {

namespace fs = std::filesystem;
using testing::quote;
using testing::read_text;
using testing::run_in;
using testing::sample_data;
using testing::ScratchDir;
using testing::Seen;
using testing::write_text;

// One newc (or crc) member, built by hand so tests can bend each field.
std::string member(const std::string& name, uint32_t mode, const std::string& data, const char* magic = "070701",
                   std::optional<uint32_t> check = std::nullopt, std::optional<uint32_t> namesize = std::nullopt) {
  // Summed as unsigned bytes, as the reader does; a signed char would subtract for bytes above
  // 0x7F.
  uint32_t sum = 0;
  for (unsigned char c : data) sum += c;
  // 6 magic characters plus 13 fields of 8 digits make 110, and snprintf adds a NUL.
  char h[111];
  // Every member gets inode 1 on device 0, so the link count must stay 1: with more, the reader
  // would take separate members for hard links of one file. Overriding namesize or check changes
  // only the header field, not the bytes that follow.
  std::snprintf(h, sizeof h, "%s%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", magic, 1u, mode, 0u, 0u, 1u,
                1700000000u, unsigned(data.size()), 0u, 0u, 0u, 0u, namesize.value_or(uint32_t(name.size() + 1)),
                check.value_or(std::string_view(magic) == "070702" ? sum : 0));
  std::string out(h, 110);
  // Padding is counted from the member's own start. That also holds inside an archive, because
  // each member ends on a multiple of 4. For the name "f", 110 + 2 = 112 needs no padding.
  out += name;
  out += '\0';
  while (out.size() % 4) out += '\0';
  out += data;
  while (out.size() % 4) out += '\0';
  return out;
}

// Mode 0 is harmless, since the reader recognises the trailer by name before it looks at the mode.
std::string trailer(const char* magic = "070701") { return member("TRAILER!!!", 0, "", magic); }

std::map<std::string, Seen> read_all(ArchiveReader& r) { return testing::read_entries_by_name(r); }

// A FormatError from any entry passes through to the caller, which the refusal tests rely on.
std::map<std::string, Seen> read_bytes(const std::string& bytes) {
  base::MemoryReader in({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  CpioReader r(in);
  return read_all(r);
}

// A tree with the cases that matter to cpio: nested and empty folders, data
// lengths around the 4-byte padding, a UTF-8 name and a symlink.
void make_tree(const fs::path& d) {
  fs::create_directories(d / "sub/empty");
  // 70,001 leaves a remainder of 1 when divided by 4, so three padding bytes follow the data.
  write_text(d / "a.txt", std::string(reinterpret_cast<const char*>(sample_data(70'001, 3).data()), 70'001));
  // Lengths 1, 2, 3 and 0 here and below need 3, 2, 1 and 0 bytes of padding.
  write_text(d / "sub/one", "x");
  write_text(d / "sub/two", "xy");
  write_text(d / "sub/three", "xyz");
  write_text(d / "sub/zero", "");
  write_text(d / "caf\xc3\xa9.txt", "accent");
  fs::create_symlink("a.txt", d / "link");
}

TEST(CpioReader, ReadsWhatTheStandardToolsWrite) {
  const std::pair<const char*, const char*> tools[] = {
      {"newc", "find d | sort | cpio -o -H newc > out"},
      {"crc", "find d | sort | cpio -o -H crc > out"},
      {"bsdtar_newc", "bsdtar --format newc -cf out d"},
  };
  ScratchDir dir;
  make_tree(dir / "d");
  for (auto [name, command] : tools) {
    SCOPED_TRACE(name);
    // Each pass must read its own tool's output, never an archive left by the one before.
    fs::remove(dir / "out");
    ASSERT_EQ(run_in(dir.path(), command), 0);
    auto got = read_all(*open_cpio(dir / "out"));
    // Three folders, six files and the symlink; the trailer is not counted.
    ASSERT_EQ(got.size(), 10u);
    for (const char* f : {"d/a.txt", "d/sub/one", "d/sub/two", "d/sub/three", "d/sub/zero", "d/caf\xc3\xa9.txt"}) {
      EXPECT_EQ(got[f].type, EntryType::File) << f;
      EXPECT_EQ(got[f].data, read_text(dir / f)) << f;
    }
    for (const char* f : {"d", "d/sub", "d/sub/empty"}) EXPECT_EQ(got[f].type, EntryType::Directory) << f;
    EXPECT_EQ(got["d/link"].type, EntryType::Symlink);
    EXPECT_EQ(got["d/link"].link, "a.txt");
    EXPECT_EQ(got["d/link"].data, "a.txt");
  }
}

TEST(CpioReader, OldAsciiAndBinaryLayoutsAreRefused) {
  ScratchDir dir;
  write_text(dir / "f", "hello");
  for (const char* format : {"odc", "bin"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(run_in(dir.path(), std::string("echo f | cpio -o -H ") + format + " > out"), 0);
    auto r = open_cpio(dir / "out");
    Entry e;
    try {
      r->next_entry(e);
      FAIL() << "accepted";
    } catch (const FormatError& err) {
      EXPECT_STREQ(err.what(), "Invalid magic number");
      EXPECT_EQ(err.kind(), FormatError::Kind::Corrupt);
    }
  }
}

TEST(CpioReader, NothingAfterTheTrailerIsRead) {
  // Reading on would fail on the garbage with "Invalid magic number", so a normal return proves
  // the stop.
  auto got = read_bytes(member("hello.txt", 0100644, "hello") + trailer() + "garbage that is no header");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got["hello.txt"].data, "hello");
}

TEST(CpioReader, UnreadDataIsSkipped) {
  std::string bytes = member("a", 0100644, std::string(5000, 'a')) + member("b", 0100644, "bee") + trailer();
  base::MemoryReader in({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  CpioReader r(in);
  Entry e;
  ASSERT_TRUE(r.next_entry(e));
  uint8_t buf[10];
  // Leaves 4,990 bytes, which the next next_entry() must pass over to land on b's header.
  EXPECT_EQ(r.read_data(buf), 10u);  // then abandoned
  ASSERT_TRUE(r.next_entry(e));
  EXPECT_EQ(e.path, "b");
  // The buffer holds 10, but a read stops at the entry's declared size, short of the padding byte.
  EXPECT_EQ(r.read_data(buf), 3u);
  EXPECT_FALSE(r.next_entry(e));
}

TEST(CpioReader, TypesComeFromTheModeAndNamesStayAsStored) {
  // "docs/" has a regular file's mode, so its trailing slash must not make it a folder. Mode
  // 010644 has the FIFO type bits, which the reader maps to Other.
  auto got =
      read_bytes(member("docs", 040755, "") + member("docs/", 0100644, "") + member("sub\\file.txt", 0100644, "x") +
                 member("/etc/passwd", 0100644, "root") + member("fifo", 010644, "") + trailer());
  EXPECT_EQ(got["docs"].type, EntryType::Directory);
  EXPECT_EQ(got["docs/"].type, EntryType::File);
  EXPECT_EQ(got["sub\\file.txt"].data, "x");
  EXPECT_EQ(got["/etc/passwd"].data, "root");
  EXPECT_EQ(got["fifo"].type, EntryType::Other);
}

TEST(CpioReader, ChecksumOfTheCrcLayoutIsVerified) {
  auto good = member("f", 0100644, "payload", "070702") + trailer("070702");
  EXPECT_EQ(read_bytes(good)["f"].data, "payload");
  // The bytes of "payload" add up to 746, not 12345. The mismatch is thrown by the read_data()
  // call that takes the last byte.
  auto bad = member("f", 0100644, "payload", "070702", 12345) + trailer("070702");
  try {
    read_bytes(bad);
    FAIL() << "accepted";
  } catch (const FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("checksum"), std::string::npos);
  }
  // The newc layout carries no sum: its check field is not consulted.
  EXPECT_EQ(read_bytes(member("f", 0100644, "payload", "070701", 999) + trailer())["f"].data, "payload");
}

TEST(CpioReader, HostileHeadersFailWithTheirOwnText) {
  // The header ends at 110, the name with its NUL at 112 and the data at 122. Cutting at 111
  // therefore loses the NUL, and cutting at 120 loses the last two data bytes.
  std::string cut = member("f", 0100644, "0123456789") + trailer();
  // A declared size of 3 covers "abc" but not the NUL after it.
  std::string no_nul = member("abc", 0100644, "", "070701", std::nullopt, 3);
  std::string bad_hex = member("f", 0100644, "x");
  // Offset 20 falls in the mode field, which spans bytes 14 to 21.
  bad_hex[20] = 'G';
  const std::pair<std::string, const char*> cases[] = {
      {"070707" + std::string(200, '0'), "Invalid magic number"},
      {"", "Truncated cpio archive"},
      {member("f", 0100644, "x"), "Truncated cpio archive"},  // no trailer
      {cut.substr(0, 111), "Truncated entry name"},
      {cut.substr(0, 120), "Truncated cpio archive"},
      {no_nul, "Entry name was not NUL-terminated"},
      {member("", 0100644, "", "070701", std::nullopt, 0), "Entry name was not NUL-terminated"},
      {member("bad\xff", 0100644, "") + trailer(), "Entry name was not valid UTF-8"},
      {bad_hex, "Invalid header field in cpio archive"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    try {
      read_bytes(bytes);
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), text);
      EXPECT_EQ(e.kind(), FormatError::Kind::Corrupt);
    }
  }
}

TEST(CpioReader, DeclaredSizesBeyondTheCapsAreRefused) {
  // The size is refused before the name is read, so no long name has to follow.
  std::string huge_name = member("f", 0100644, "", "070701", std::nullopt, kMaxNameSize + 1);
  // member() takes the file size from the data, so exceeding the link cap needs real bytes. Mode
  // 0120777 marks a symlink.
  std::string huge_link = member("l", 0120777, std::string(kMaxLinkSize + 1, 'x')) + trailer();
  for (const auto& bytes : {huge_name, huge_link}) {
    try {
      read_bytes(bytes);
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), FormatError::Kind::Limit);
    }
  }
}

TEST(CpioReader, SniffTakesOnlyTheNewLayouts) {
  auto s = [](std::string_view t) { return sniff_cpio({reinterpret_cast<const uint8_t*>(t.data()), t.size()}); };
  EXPECT_TRUE(s("070701000"));
  EXPECT_TRUE(s("070702000"));
  EXPECT_FALSE(s("070707000"));
  // Shorter than the 6-byte magic, so the length test must reject it before any comparison.
  EXPECT_FALSE(s("0707"));
}

}  // namespace
}  // namespace morvane::formats::cpio
