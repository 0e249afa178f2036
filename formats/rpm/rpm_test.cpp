/*
 * Runs the reader on two kinds of package: ones built by rpmbuild, whose files are compared with
 * what rpm2cpio and cpio unpack, and ones assembled byte by byte so that sizes, magics and
 * payloads can be bent. Damaged packages are walked through read_all, because the reader compares
 * digests only after the cpio trailer. The first kind needs rpmbuild, rpm2cpio and cpio on the
 * machine.
 */
#include "formats/rpm/rpm.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "formats/streams/streams.h"
#include "formats/test_support.h"

namespace morvane::formats::rpm {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_in;
using testing::ScratchDir;
using testing::Seen;
using testing::write_text;

std::map<std::string, Seen> read_all(ArchiveReader& r) { return testing::read_entries_by_name(r); }

// The package owns seven entries: three folders, two files and a link under morvtest, plus
// /etc/empty.conf. /etc is not listed under %files, so no entry is expected for it. %files must
// stay the last section: a test adds a file by appending its path to this text.
const char kSpec[] = R"(Name: morvtest
Version: 1.0
Release: 1
Summary: test
License: MIT
BuildArch: noarch
%description
test
%install
mkdir -p %{buildroot}/usr/share/morvtest/sub %{buildroot}/usr/share/morvtest/empty %{buildroot}/etc
printf 'hello\n' > %{buildroot}/usr/share/morvtest/a.txt
seq 1 30000 > %{buildroot}/usr/share/morvtest/sub/b.txt
: > %{buildroot}/etc/empty.conf
ln -s a.txt %{buildroot}/usr/share/morvtest/link
%files
/usr/share/morvtest
/etc/empty.conf
)";

// Builds the test package with `payload` ("w9.gzdio"...) and unpacks it with
// rpm2cpio and cpio into x/; returns the package path.
fs::path build_rpm(const ScratchDir& dir, const std::string& payload) {
  write_text(dir / "SPECS/t.spec", kSpec);
  // One test calls this repeatedly in the same folder: a leftover x would make mkdir fail, and a
  // leftover package could pass for the new one, since a failed EXPECT does not stop the function.
  fs::remove_all(dir / "RPMS");
  fs::remove_all(dir / "x");
  // Emptying __os_install_post keeps rpmbuild's post-install scripts from altering the files.
  // ASSERT cannot be used here, as the function returns a value.
  EXPECT_EQ(run_in(dir.path(), "rpmbuild --define \"_topdir $PWD\" --define \"_binary_payload " + payload +
                                   "\" --define '__os_install_post %{nil}' --nodeps -bb SPECS/t.spec"),
            0);
  fs::path rpm = dir / "RPMS/noarch/morvtest-1.0-1.noarch.rpm";
  EXPECT_EQ(run_in(dir.path(), "mkdir x && cd x && rpm2cpio ../RPMS/noarch/morvtest-1.0-1.noarch.rpm | cpio -idm"), 0);
  return rpm;
}

TEST(RpmReader, ReadsPackagesOfEveryPayloadCompression) {
  ScratchDir dir;
  for (const char* payload : {"w9.gzdio", "w6.xzdio", "w19.zstdio", "w9.bzdio"}) {
    SCOPED_TRACE(payload);
    fs::path rpm = build_rpm(dir, payload);
    auto got = read_all(*open_rpm(rpm));
    // Must come before the lookups below, because got[f] adds an empty entry for a name that is
    // missing.
    ASSERT_EQ(got.size(), 7u);
    for (const char* f : {"usr/share/morvtest/a.txt", "usr/share/morvtest/sub/b.txt", "etc/empty.conf"}) {
      EXPECT_EQ(got[f].type, EntryType::File) << f;
      EXPECT_EQ(got[f].data, read_text(dir / "x" / f)) << f;
    }
    for (const char* f : {"usr/share/morvtest", "usr/share/morvtest/sub", "usr/share/morvtest/empty"})
      EXPECT_EQ(got[f].type, EntryType::Directory) << f;
    EXPECT_EQ(got["usr/share/morvtest/link"].type, EntryType::Symlink);
    EXPECT_EQ(got["usr/share/morvtest/link"].data, "a.txt");
  }
}

TEST(RpmReader, DamagedPayloadIsAnError) {
  ScratchDir dir;
  fs::path rpm = build_rpm(dir, "w9.gzdio");
  uint64_t at;
  {
    // Used only to learn where the payload starts, and destroyed before the package is rewritten.
    RpmReader r(rpm);
    at = r.payload_offset();
  }
  auto bytes = testing::read_file(rpm);
  // Halfway into the payload: were it to start at 1000 in a file of 5000 bytes, byte 3000 would
  // change. The decoder, the cpio reader or a digest may notice first, so only the exception's
  // type is checked.
  bytes[at + (bytes.size() - at) / 2] ^= 0x55;
  testing::write_file(rpm, bytes);
  EXPECT_THROW(read_all(*open_rpm(rpm)), FormatError);
}

// The digests the package records are checked: its main header's SHA-256,
// its payload's SHA-256 and the MD5 of both. A Zstandard payload keeps no
// checksum of its own, so a byte flipped in data it stores as it is comes
// out altered unless those are read.
TEST(RpmReader, RecordedDigestsAreChecked) {
  ScratchDir dir;
  // Replacing zero characters inserts the line before "ln -s", inside %install. Random bytes do
  // not compress, so the encoder is expected to store them unchanged. build_rpm cannot be used, as
  // it writes kSpec itself.
  const std::string spec = std::string(kSpec).replace(std::string(kSpec).find("ln -s"), 0,
                                                      "head -c 20000 /dev/urandom > %{buildroot}/etc/noise\n");
  write_text(dir / "SPECS/t.spec", spec + "/etc/noise\n");
  ASSERT_EQ(run_in(dir.path(),
                   "rpmbuild --define \"_topdir $PWD\" --define \"_binary_payload w19.zstdio\" "
                   "--define '__os_install_post %{nil}' --nodeps -bb SPECS/t.spec"),
            0);
  const fs::path rpm = dir / "RPMS/noarch/morvtest-1.0-1.noarch.rpm";
  ASSERT_EQ(run_in(dir.path(), "mkdir x && cd x && rpm2cpio " + rpm.string() + " | cpio -idm"), 0);
  const auto good = testing::read_file(rpm);
  const std::string text(good.begin(), good.end());
  const std::string noise = read_text(dir / "x/etc/noise");
  // Finding 64 bytes from the middle of the noise in the package proves they are stored raw, and
  // gives an offset whose change leaves the compressed stream decodable.
  const size_t in_payload = text.find(noise.substr(10000, 64));
  ASSERT_NE(in_payload, std::string::npos) << "the noise is not stored as it is";
  // The source package's name is a string value in the main header's store, so changing a letter
  // leaves the counts and sizes that locate the payload intact.
  const size_t in_header = text.find("morvtest-1.0-1.src.rpm");
  ASSERT_NE(in_header, std::string::npos);
  // The untouched package must pass first, so that the errors below can only come from the changed
  // byte.
  EXPECT_NO_THROW(read_all(*open_rpm(rpm)));
  struct Case {
    const char* name;
    size_t at;
    const char* message;
  };
  // Either change would also alter the MD5 over header and payload. The SHA-256 messages are
  // expected because check_digests compares the MD5 last.
  const Case cases[] = {
      {"a byte of the main header", in_header, "RPM digest mismatch: the header's SHA-256 checksum differs"},
      {"a byte the payload stores as it is", in_payload, "RPM digest mismatch: the payload's SHA-256 checksum differs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    bytes[c.at] ^= 0x01;
    testing::write_file(dir / "d.rpm", bytes);
    try {
      read_all(*open_rpm(dir / "d.rpm"));
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.what(), std::string(c.message));
      EXPECT_EQ(e.kind(), FormatError::Kind::Corrupt);
    }
  }
}

// A package built by hand: the lead, two headers and a payload, so each
// field can be bent.
struct Handmade {
  std::string lead = std::string("\xED\xAB\xEE\xDB", 4) + std::string(92, '\0');
  std::optional<uint32_t> sig_hsize = 5;   // no value: no header magic at 96
  std::optional<uint32_t> main_hsize = 3;  // no value: no header magic at S
  std::string payload;

  // Builds a header with one index record and a store of hsize bytes. The index record is filled
  // with 'i', a tag that matches no digest, so handmade packages record none and their payloads
  // can be changed freely.
  static std::string record(uint32_t hsize) {
    std::string r("\x8E\xAD\xE8\x01\0\0\0\0", 8);
    r += std::string("\0\0\0\1", 4);  // one index record
    // Big-endian, as the reader expects: 5 becomes 00 00 00 05.
    for (int shift = 24; shift >= 0; shift -= 8) r += char(hsize >> shift);
    // A store beyond 1 MiB is declared but left out, as in a cut file.
    return r + std::string(16, 'i') + std::string(hsize < (1u << 20) ? hsize : 0, 'h');
  }
  std::string bytes() const {
    std::string out = lead;
    if (sig_hsize) {
      // Only the signature header is padded to a multiple of 8. With sizes 5 and 3 it ends at 96 +
      // 32 + 5 = 133, the main header starts at 136 and the payload at 136 + 32 + 3 = 171,
      // unaligned.
      out += record(*sig_hsize);
      while (out.size() % 8) out += '\0';
      if (main_hsize) out += record(*main_hsize);
    }
    return out + payload;
  }
};

std::string cpio_member(const std::string& name, uint32_t mode, const std::string& data) {
  // 6 magic characters and 13 fields of 8 hex digits make 110, plus the terminator snprintf
  // writes.
  char h[111];
  std::snprintf(h, sizeof h, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", 1u, mode, 0u, 0u, 1u, 0u,
                unsigned(data.size()), 0u, 0u, 0u, 0u, unsigned(name.size() + 1), 0u);
  // The stored name size counts the closing NUL. Name and data are each padded to a multiple of 4
  // from the member's start; this holds in a joined archive because every member's length is
  // itself such a multiple.
  std::string out = std::string(h, 110) + name + '\0';
  while (out.size() % 4) out += '\0';
  out += data;
  while (out.size() % 4) out += '\0';
  return out;
}

std::string gzip(const std::string& s) {
  std::vector<uint8_t> out;
  base::VectorWriter w(out);
  auto enc = streams::make_encoder(streams::StreamKind::Gzip, w);
  enc->write(s.data(), s.size());
  // Must precede the copy below, as the stream is complete only once finished.
  enc->finish();
  return {out.begin(), out.end()};
}

// Yields three entries: "././etc/conf" loses both prefixes, "." is passed over as the package
// root, and the trailer ends the walk.
const std::string kCpio = cpio_member("./usr/bin/tool", 0100755, "#!/bin/sh\n") +
                          cpio_member("././etc/conf", 0100644, "k=v\n") + cpio_member(".", 040755, "") +
                          cpio_member("./usr/share/doc/pkg", 040755, "") + cpio_member("TRAILER!!!", 0, "");

TEST(RpmReader, HeadersArePassedOverByTheirDeclaredSizes) {
  ScratchDir dir;
  // 5 needs three bytes of padding after the signature header, while 8 and 0 end it on a multiple
  // of 8 (136 and 128) and need none.
  for (auto [sig, main] : {std::pair<uint32_t, uint32_t>{5, 3}, {8, 8}, {0, 1}}) {
    Handmade h;
    h.sig_hsize = sig;
    h.main_hsize = main;
    h.payload = gzip(kCpio);
    write_text(dir / "p.rpm", h.bytes());
    auto got = read_all(*open_rpm(dir / "p.rpm"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got["usr/bin/tool"].data, "#!/bin/sh\n");
    EXPECT_EQ(got["etc/conf"].data, "k=v\n");
    EXPECT_EQ(got["usr/share/doc/pkg"].type, EntryType::Directory);
  }
  // Without header magic the payload is looked for where the header was.
  Handmade bare;
  // This drops the main header too, since bytes() writes it only after a signature header; the
  // payload then starts at 96.
  bare.sig_hsize.reset();
  bare.payload = gzip(kCpio);
  write_text(dir / "p.rpm", bare.bytes());
  EXPECT_EQ(read_all(*open_rpm(dir / "p.rpm")).size(), 3u);
}

TEST(RpmReader, BrokenPackagesFailWithTheirOwnText) {
  ScratchDir dir;
  Handmade stored, lzma, no_payload, huge;
  stored.payload = kCpio;
  lzma.payload = std::string("\x5D\0\0\x80\0", 5) + std::string(20, '\xff');
  // The end of this header, 96 + 32 + 0xFFFFFFF0, is 4294967408 and lies past the file. In 32 bits
  // the sum would wrap to 112 and be accepted.
  huge.sig_hsize = 0xFFFFFFF0u;
  Handmade wrong;
  wrong.lead[0] = 'x';
  // In order: a file of 50 bytes, shorter than the lead; a wrong first byte; a header record cut
  // after 2 bytes; a store past the end; a file ending at 171, exactly where the payload should
  // start; and two payloads whose first bytes match no known compression.
  const std::tuple<std::string, FormatError::Kind, std::string> cases[] = {
      {std::string("\xED\xAB\xEE\xDB", 4) + std::string(46, '\0'), FormatError::Kind::Corrupt,
       "Invalid RPM file: failed to fill whole buffer"},
      {wrong.bytes(), FormatError::Kind::Corrupt, "Not a valid RPM package (missing RPM magic)"},
      {wrong.lead.substr(0, 96).replace(0, 1, "\xED") + "\x8E\xAD", FormatError::Kind::Corrupt,
       "Invalid RPM header: failed to fill whole buffer"},
      {huge.bytes(), FormatError::Kind::Corrupt, "Invalid RPM header: failed to fill whole buffer"},
      {no_payload.bytes(), FormatError::Kind::Corrupt, "Missing RPM payload: failed to fill whole buffer"},
      {stored.bytes(), FormatError::Kind::Unsupported, "Unsupported RPM payload compression format"},
      {lzma.bytes(), FormatError::Kind::Unsupported, "Unsupported RPM payload compression format"},
  };
  for (const auto& [bytes, kind, text] : cases) {
    SCOPED_TRACE(text);
    write_text(dir / "p.rpm", bytes);
    try {
      // These failures arise while the package is being opened, before any entry is read.
      read_all(*open_rpm(dir / "p.rpm"));
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.what(), text);
      EXPECT_EQ(e.kind(), kind);
    }
  }
}

}  // namespace
}  // namespace morvane::formats::rpm
