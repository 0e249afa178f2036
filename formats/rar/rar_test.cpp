// RAR archives made at test time by `rar`, read through our library layer.
#include "formats/rar/rar.h"
#include "base/error.h"
#include "formats/rar/rar_reader.h"
#include "formats/rar/volumes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "base/le.h"
#include "formats/test_support.h"

namespace morvane::formats::rar {
namespace {

using namespace morvane::formats::testing;

// Reads in this process through RarArchive, with no child, so the first failing entry throws out
// of the whole read and nothing gathered so far is returned. Directories become "<dir>", the form
// the tests compare against.
std::map<std::string, std::string> read_rar(const fs::path& archive, std::optional<std::string> password = {}) {
  RarArchive a(archive, RarArchive::Mode::Extract, std::move(password));
  std::map<std::string, std::string> out;
  Entry e;
  while (a.next_entry(e)) {
    if (e.is_dir()) {
      out[e.path] = "<dir>";
      a.skip();
      continue;
    }
    std::string data;
    a.test([&](std::span<const uint8_t> s) { data.append(reinterpret_cast<const char*>(s.data()), s.size()); });
    out[e.path] = data;
  }
  return out;
}

std::map<std::string, std::string> make_sample(const fs::path& root) {
  // Random bytes don't compress, so with -v50k this file alone needs three volumes whatever the
  // method. The other files add compressible text, nested directories, an empty file and a name
  // outside ASCII.
  write_text(root / "random.bin", random_bytes(150000, 11));
  write_text(root / "text.txt", text_bytes(200000));
  write_text(root / "dir/sub/deep.txt", "deep\n");
  write_text(root / "dir/empty.txt", "");
  write_text(root / "caf\xc3\xa9 \xe2\x9c\x93.txt", "unicode name\n");
  return tree(root);
}

// Packs from inside src so that the stored paths are relative to it, and writes the archive beside
// src so that it can't pack itself. An a.rar left by an earlier call would be added to, so a
// caller that packs twice in one directory must remove it first.
fs::path make_rar(const ScratchDir& dir, const std::string& switches) {
  const fs::path archive = dir / "a.rar";
  EXPECT_EQ(run("cd " + quote((dir / "src").string()) + " && rar a -idq -r " + switches + " " +
                quote(archive.string()) + " ."),
            0);
  // With a -v switch `rar` numbers its output and leaves no a.rar, so the missing file is what
  // tells a volume set from a single archive.
  if (fs::exists(archive)) return archive;
  return dir / "a.part1.rar";  // volumes
}

// The password appears twice because `switches` goes through the shell and needs quoting there,
// while `password` holds the bare bytes given to the library. A null `password` means none is
// passed.
struct MadeByRar {
  const char* name;
  const char* switches;
  const char* password;
};

class RarReadTest : public ::testing::TestWithParam<MadeByRar> {};

// Runs both modes over the same archive: Extract must give back every byte, List must give the
// same names and sizes with the data passed over.
TEST_P(RarReadTest, ListsAndTestsWhatRarWrote) {
  ScratchDir dir;
  auto expected = make_sample(dir / "src");
  auto archive = make_rar(dir, GetParam().switches);
  std::optional<std::string> pw;
  if (GetParam().password) pw = GetParam().password;
  EXPECT_EQ(read_rar(archive, pw), expected);

  // Listing reads headers only.
  RarArchive list(archive, RarArchive::Mode::List, pw);
  Entry e;
  size_t n = 0;
  while (list.next_entry(e)) {
    ++n;
    ASSERT_TRUE(expected.count(e.path)) << e.path;
    if (!e.is_dir()) {
      EXPECT_EQ(e.size, expected[e.path].size());
    }
    list.skip();
  }
  // Each path was found in `expected` above, so a smaller count means a lost entry and a larger
  // one an entry listed twice, for instance a file split across volumes.
  EXPECT_EQ(n, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Archives, RarReadTest,
                         ::testing::Values(MadeByRar{"Rar5", "-ma5", nullptr}, MadeByRar{"Solid", "-s", nullptr},
                                           MadeByRar{"Volumes", "-v50k", nullptr},
                                           MadeByRar{"EncryptedData", "'-ppa\xc3\x9f wort'", "pa\xc3\x9f wort"},
                                           MadeByRar{"EncryptedHeaders", "'-hppa\xc3\x9f wort'", "pa\xc3\x9f wort"},
                                           MadeByRar{"EncryptedHeaderVolumes", "-hpsecret -v50k", "secret"}),
                         [](const auto& info) { return std::string(info.param.name); });

// `rar` 7 no longer writes the RAR 4 format, so this builds a small RAR 4
// archive (stored entries) from the published RAR 4 block layout. Data
// "<link>target" makes a Unix symbolic link, whose data is its target.
std::string rar4_stored(const std::vector<std::pair<std::string, std::string>>& files, uint16_t main_flags = 0,
                        uint16_t end_flags = 0) {
  // The checksum is the low 16 bits of the CRC-32 over everything after the checksum itself. The
  // size field inside a body still counts those two bytes, so it is always the body's length plus
  // 2.
  auto block = [](std::string body) {  // body starts at the type byte
    uint16_t crc = uint16_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    std::string b;
    base::put_le16(b, crc);
    return b + body;
  };
  // The length is given because the mark ends in a zero byte, which a plain C string would lose.
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string main{'\x73'};
  base::put_le16(main, main_flags);
  // 13 is 2 bytes of checksum, 1 of type, 2 of flags, 2 of size and the 6 zero bytes appended
  // next.
  base::put_le16(main, 13);
  main.append(6, '\0');
  out += block(main);
  // Taken by value, since the "<link>" marker is cut from `data` before its size and checksum are
  // computed.
  for (auto [name, data] : files) {
    const bool dir = data == "<dir>";
    const bool link = data.starts_with("<link>");
    if (link) data.erase(0, 6);
    std::string h{'\x74'};
    base::put_le16(h, uint16_t(0x8000 | (dir ? 0x00E0 : 0)));
    // 32 is the fixed part, checksum included, up to and including the 4 mode bytes; the name
    // follows it. For "b.txt" the header is 37 bytes. Adding a field below means raising this
    // number too.
    base::put_le16(h, uint16_t(32 + name.size()));
    // Packed and unpacked size, equal because the data is stored. A directory has neither size nor
    // checksum.
    base::put_le32(h, dir ? 0 : uint32_t(data.size()));
    base::put_le32(h, dir ? 0 : uint32_t(data.size()));
    h += '\x03';  // Unix
    base::put_le32(h, dir ? 0 : uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))));
    // An MS-DOS time stamp: years count from 1980, so 46 gives 2026, and the low 16 bits, the time
    // of day, stay zero for midnight.
    base::put_le32(h, (46u << 25) | (6u << 21) | (15u << 16));  // 2026-06-15 00:00:00
    h += char(20);                                              // version needed: 2.0
    h += '\x30';                                                // stored
    base::put_le16(h, uint16_t(name.size()));
    // Unix modes in octal. This field alone marks an entry as a link, as the rest of its header is
    // built like a plain file's.
    base::put_le32(h, dir ? 040755 : link ? 0120777 : 0100644);
    h += name;
    out += block(h);
    // The data follows its header outside the header's checksum, and only the CRC-32 written in
    // the header covers it. A test can therefore damage data and leave the header valid.
    if (!dir) out += data;
  }
  std::string end{'\x7B'};
  base::put_le16(end, uint16_t(0x4000 | end_flags));
  // The end block has no fields of its own: 2 bytes of checksum, 1 of type, 2 of flags and 2 of
  // size make 7.
  base::put_le16(end, 7);
  out += block(end);
  return out;
}

TEST(RarRead, Rar4SymbolicLinkReadsAsItsTarget) {
  // RAR 4 keeps a link's target as its data, not in the header as RAR 5.
  ScratchDir dir;
  // The target "../../etc" leaves the archive's root on purpose: this layer must report a link's
  // text unchanged, and nothing is written to disk here.
  write_text(dir / "a.rar", rar4_stored({{"b.txt", "hello\n"}, {"link", "<link>b.txt"}, {"up", "<link>../../etc"}}));
  RarArchive a(dir / "a.rar", RarArchive::Mode::Extract, std::nullopt);
  Entry e;
  std::map<std::string, std::pair<EntryType, std::string>> got;
  while (a.next_entry(e)) {
    std::string data;
    a.test([&](std::span<const uint8_t> d) { data.append(d.begin(), d.end()); });
    // The size announced in the header must match what is delivered, for links as well: 5 bytes
    // for "b.txt".
    EXPECT_EQ(data.size(), e.size) << e.path;
    got[e.path] = {e.type, data};
  }
  EXPECT_EQ(got["b.txt"], std::make_pair(EntryType::File, std::string("hello\n")));
  EXPECT_EQ(got["link"], std::make_pair(EntryType::Symlink, std::string("b.txt")));
  EXPECT_EQ(got["up"], std::make_pair(EntryType::Symlink, std::string("../../etc")));
}

TEST(RarRead, Rar4VolumeSetWithLinksLosesNoEntry) {
  // Each volume holds whole entries, links among them: every link reads as
  // its target and every entry after a link is still read.
  ScratchDir dir;
  // The first three are flags of the main header and kNextVolume is one of the end block, so
  // kVolume and kNextVolume can share the value 1 without a clash.
  constexpr uint16_t kVolume = 0x01, kNewNumbering = 0x10, kFirstVolume = 0x100, kNextVolume = 0x01;
  const std::string data = random_bytes(5000, 9);
  write_text(dir / "a.part1.rar", rar4_stored({{"b.txt", "hello\n"}, {"link", "<link>b.txt"}, {"c.bin", data}},
                                              kVolume | kNewNumbering | kFirstVolume, kNextVolume));
  write_text(dir / "a.part2.rar", rar4_stored({{"d.txt", "world\n"}, {"up", "<link>../d.txt"}, {"e.txt", "last\n"}},
                                              kVolume | kNewNumbering));
  const std::map<std::string, std::string> want{{"b.txt", "hello\n"}, {"link", "b.txt"},  {"c.bin", data},
                                                {"d.txt", "world\n"}, {"up", "../d.txt"}, {"e.txt", "last\n"}};
  EXPECT_EQ(read_rar(dir / "a.part1.rar"), want);
  // The same set again through RarReader, where headers and data cross from the child process, so
  // both ways of reading must agree.
  RarReader reader(dir / "a.part1.rar", std::nullopt);
  EXPECT_EQ(read_all(reader), want);
}

// The files a read takes in, by the main header's word on numbering, from
// whichever volume is named; a lone archive is itself alone, whatever
// stands beside it under a volume's name.
TEST(RarVolumes, ASetIsEveryVolumeTheLibraryWouldOpen) {
  ScratchDir dir;
  constexpr uint16_t kVolume = 0x01, kNewNumbering = 0x10, kFirstVolume = 0x100, kNextVolume = 0x01;
  // Writes one volume holding a single entry; `main` carries the volume and numbering flags, `end`
  // says whether another volume follows.
  const auto put = [&](const char* name, uint16_t main, uint16_t end) {
    write_text(dir / name, rar4_stored({{std::string(name) + ".txt", "data\n"}}, main, end));
  };
  put("old.rar", kVolume | kFirstVolume, kNextVolume);
  put("old.r00", kVolume, kNextVolume);
  put("old.r01", kVolume, 0);
  put("new.part1.rar", kVolume | kNewNumbering | kFirstVolume, kNextVolume);
  put("new.part2.rar", kVolume | kNewNumbering, 0);
  put("lone.rar", 0, 0);
  // A decoy: by its name it would follow lone.rar, but lone.rar's main header doesn't call itself
  // a volume, so the set must stop at one file.
  put("lone.r00", kVolume, 0);
  struct Case {
    const char* named;
    std::vector<std::string> set;
  } cases[] = {
      {"old.rar", {"old.rar", "old.r00", "old.r01"}},
      {"old.r01", {"old.rar", "old.r00", "old.r01"}},
      {"new.part2.rar", {"new.part1.rar", "new.part2.rar"}},
      {"lone.rar", {"lone.rar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> got;
    for (const auto& p : set_volumes(dir / c.named)) got.push_back(p.filename().string());
    // Compared as vectors, so the order counts too: first volume first, even when a later one was
    // named.
    EXPECT_EQ(got, c.set);
  }
}

TEST(RarSalvage, SetWithAVolumeMissingGivesEveryEntryWhollyInTheOthers) {
  // Which entries the missing volume touches, the standard tool tells from
  // that volume alone, before it goes: every other entry must read whole.
  for (const char* switches : {"-m0 -v40k", "-m3 -v20k"}) {
    ScratchDir dir;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      // Six random files of 12000 bytes and six texts of about 40000. Stored, that is some 312000
      // bytes, or 8 volumes of 40k; compressed, the random 72000 bytes alone still need 4 volumes
      // of 20k. Hence the minimum of 4 asserted below.
      files[name] = i % 2 ? random_bytes(12000, uint32_t(i)) : text_bytes(40000 + size_t(i));
      write_text(dir / "src" / name, files[name]);
    }
    ASSERT_EQ(run("cd " + quote((dir / "src").string()) + " && rar a -idq " + switches + " " +
                  quote((dir / "a.rar").string()) + " ."),
              0);
    std::vector<fs::path> volumes;
    for (const auto& f : fs::directory_iterator(dir.path()))
      if (f.path().extension() == ".rar") volumes.push_back(f.path());
    // Directory iteration has no set order, while the code below needs the first volume in front
    // and a middle one at the centre.
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 4u) << switches;
    // With at least 4 volumes this is neither the first nor the last: of 4 it takes the third, of
    // 8 the fifth. The first must stay, as the set can't be opened without it.
    const fs::path gone = volumes[volumes.size() / 2];
    std::set<std::string> touched;
    std::istringstream listing(capture("unrar lt " + quote(gone.string())));
    for (std::string line; std::getline(listing, line);) {
      // The name is everything after the 6 characters of "Name: ", so one with spaces is kept
      // whole.
      const size_t at = line.find("Name: ");
      if (at != std::string::npos) touched.insert(line.substr(at + 6));
    }
    ASSERT_FALSE(touched.empty());
    fs::remove(gone);

    std::map<std::string, std::string> whole;
    for (const auto& [name, data] : files)
      if (!touched.count(name)) whole[name] = data;
    // RarReader and not read_rar(), because the walk has to go on past entries that fail.
    RarReader r(volumes.front(), std::nullopt);
    std::map<std::string, std::string> read;
    std::set<std::string> failed;
    std::string end_error;
    Entry e;
    // Twelve files need far fewer steps; the bound keeps a reader that never reaches its end from
    // hanging the test.
    for (int steps = 0; steps < 100; ++steps) {
      try {
        if (!r.next_entry(e)) break;
      } catch (const FormatError& x) {
        // An error from next_entry() ends the walk and one from read_to() only fails its entry, so
        // the two are kept apart.
        end_error = x.what();
        break;
      }
      try {
        std::string data;
        r.read_to([&](std::span<const uint8_t> d) { data.append(d.begin(), d.end()); });
        read[e.path] = data;
      } catch (const FormatError& x) {
        EXPECT_EQ(x.kind(), FormatError::Kind::Corrupt) << x.what();
        failed.insert(e.path);
      }
    }
    // Equality works both ways: an untouched file that was lost fails it, and so does a touched
    // file that read without an error, since `whole` doesn't hold it.
    EXPECT_EQ(read, whole) << switches;
    // What the gap touched is reported, never passed for whole.
    for (const std::string& name : failed) EXPECT_TRUE(touched.count(name)) << name;
    // The walk may not simply end at the gap: its error must name the missing volume.
    EXPECT_NE(end_error.find(gone.filename().string()), std::string::npos) << end_error;
  }
}

TEST(RarRead, Rar4Format) {
  ScratchDir dir;
  std::string data = random_bytes(30000, 5);
  write_text(dir / "a.rar", rar4_stored({{"docs", "<dir>"}, {"docs/a.bin", data}, {"b.txt", "hello\n"}}));
  EXPECT_EQ(read_rar(dir / "a.rar"),
            (std::map<std::string, std::string>{{"docs", "<dir>"}, {"docs/a.bin", data}, {"b.txt", "hello\n"}}));
  // The library's own CRC check catches damage in stored data.
  std::string bytes = read_text(dir / "a.rar");
  // Lands in the data of docs/a.bin. Behind that data come only the 37-byte header of b.txt, its 6
  // bytes of data and the 7-byte end block, 50 in all, so 200 from the end is 150 bytes inside.
  // All headers stay valid.
  bytes[bytes.size() - 200] ^= 0x10;
  write_text(dir / "a.rar", bytes);
  EXPECT_THROW(read_rar(dir / "a.rar"), FormatError);
}

// Gives the kind of the FormatError that `f` throws; any other exception passes through and fails
// the test.
FormatError::Kind error_kind(const std::function<void()>& f) {
  try {
    f();
  } catch (const FormatError& e) {
    return e.kind();
  }
  // ADD_FAILURE and not FAIL, which returns without a value and so can't be used here. The Io
  // below only satisfies the return type, as the failure is already recorded.
  ADD_FAILURE() << "no error";
  return FormatError::Kind::Io;
}

TEST(RarRead, Failures) {
  struct Case {
    const char* name;
    const char* switches;
    // Run on the finished archive before it is read; null leaves the archive as `rar` wrote it.
    // For a volume set it receives the first volume.
    std::function<void(const fs::path& archive)> damage;
    std::optional<std::string> password;
    FormatError::Kind kind;
  } cases[] = {
      {"headers, no password", "-hpsecret", nullptr, std::nullopt, FormatError::Kind::PasswordRequired},
      {"headers, wrong password", "-hpsecret", nullptr, "wrong", FormatError::Kind::WrongPassword},
      {"data, no password", "-psecret", nullptr, std::nullopt, FormatError::Kind::PasswordRequired},
      {"data, wrong password", "-psecret", nullptr, "wrong", FormatError::Kind::WrongPassword},
      {"damaged data", "-m0",
       [](const fs::path& a) {
         // With -m0 the two large files lie stored, 150000 and 200000 bytes in some order, so the
         // middle of the archive falls inside the data of one of them and not in a header.
         std::string b = read_text(a);
         b[b.size() / 2] ^= 0x01;
         write_text(a, b);
       },
       std::nullopt, FormatError::Kind::Corrupt},
      // Read as far as the volumes present go; the gap is damage of the set.
      {"missing volume", "-v50k", [](const fs::path& a) { fs::remove(a.parent_path() / "a.part2.rar"); }, std::nullopt,
       FormatError::Kind::Corrupt},
      {"not a RAR archive", "", [](const fs::path& a) { write_text(a, "not a rar archive at all"); }, std::nullopt,
       FormatError::Kind::Corrupt},
  };
  for (auto& c : cases) {
    ScratchDir dir;
    make_sample(dir / "src");
    auto archive = make_rar(dir, c.switches);
    if (c.damage) c.damage(archive);
    EXPECT_EQ(error_kind([&] { read_rar(archive, c.password); }), c.kind) << c.name;
  }
}

TEST(RarRead, SinkFailureIsNotAPasswordError) {
  // A full disk while writing an encrypted entry must surface as itself.
  ScratchDir dir;
  make_sample(dir / "src");
  auto archive = make_rar(dir, "-psecret");
  RarArchive a(archive, RarArchive::Mode::Extract, "secret");
  Entry e;
  while (a.next_entry(e) && (e.is_dir() || e.size == 0)) a.skip();
  // Only an encrypted entry can have its failure mistaken for a wrong password, so the test would
  // prove nothing without this.
  ASSERT_TRUE(e.encrypted);
  try {
    a.test([](std::span<const uint8_t>) {
      throw base::ArchiveError::io(base::IoKind::StorageFull, "No space left on device");
    });
    FAIL() << "no error";
  } catch (const base::ArchiveError& err) {
    // The sink's own exception has to come out of test() with its type and its I/O kind intact.
    EXPECT_TRUE(err.is_io(base::IoKind::StorageFull));
  }
}

TEST(RarRead, SetIsReadFromItsFirstVolumeWhicheverIsNamed) {
  ScratchDir dir;
  auto expected = make_sample(dir / "src");
  auto first = make_rar(dir, "-m0 -v50k");
  // Makes sure the set has a third volume to name below.
  ASSERT_TRUE(fs::exists(dir / "a.part3.rar"));
  EXPECT_EQ(read_rar(dir / "a.part2.rar"), expected);
  EXPECT_EQ(read_rar(dir / "a.part3.rar"), expected);
  // Passing over a file split across volumes passes over all its parts: a
  // listing shows it once.
  for (auto mode : {RarArchive::Mode::List, RarArchive::Mode::Extract}) {
    RarArchive a(dir / "a.part2.rar", mode);
    std::map<std::string, int> seen;
    Entry e;
    while (a.next_entry(e)) {
      // A file continued in later volumes has a header in each of them, so a skip that passed over
      // one part only would show up here as a count of 2 or more.
      ++seen[e.path];
      a.skip();
    }
    EXPECT_EQ(seen.size(), expected.size());
    for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
  }

  fs::remove(first);
  try {
    read_rar(dir / "a.part2.rar");
    ADD_FAILURE() << "no error";
  } catch (const FormatError& e) {
    // A missing first volume is an Io error that names the file, because reading can't begin. A
    // gap further on is Corrupt, as in the Failures test.
    EXPECT_EQ(e.kind(), FormatError::Kind::Io);
    EXPECT_NE(std::string(e.what()).find("a.part1.rar"), std::string::npos) << e.what();
  }
}

TEST(RarVolumes, Names) {
  // The cases hold the edges of numbering: zero padding is kept (09 to 10, first 01), the number
  // grows when its digits run out (99 to 100), dots elsewhere in the name don't count, and in the
  // old scheme .rar comes before .r00 and .r99 rolls over to .s00.
  struct Case {
    const char* name;
    bool new_numbering;
    const char* first;
    const char* next;
  } cases[] = {
      {"a.part2.rar", true, "a.part1.rar", "a.part3.rar"},
      {"a.part09.rar", true, "a.part01.rar", "a.part10.rar"},
      {"a.part99.rar", true, "a.part01.rar", "a.part100.rar"},
      {"v1.2.part3.rar", true, "v1.2.part1.rar", "v1.2.part4.rar"},
      {"a.rar", false, "a.rar", "a.r00"},
      {"a.r00", false, "a.rar", "a.r01"},
      {"a.r99", false, "a.rar", "a.s00"},
  };
  for (const Case& c : cases) {
    // No file is created, so the answer has to come from the name and the flag alone, and the
    // directory must be kept.
    EXPECT_EQ(first_volume_name(fs::path("d") / c.name, c.new_numbering), fs::path("d") / c.first) << c.name;
    EXPECT_EQ(next_volume_name(fs::path("d") / c.name, c.new_numbering), fs::path("d") / c.next) << c.name;
  }
}

TEST(RarRead, LinksReadAsTheirContent) {
  // A symbolic link reads as its target's name (as in ZIP and 7z); a hard
  // link and a file copy as the content of the file they name.
  ScratchDir dir;
  const std::string data = random_bytes(70000, 3);
  write_text(dir / "src/d/a.bin", data);
  write_text(dir / "src/copy.bin", data);
  fs::create_hard_link(dir / "src/d/a.bin", dir / "src/hard.bin");
  // The target is stored as text relative to the link's own place, and exactly these 7 characters
  // are expected back as the entry's data.
  fs::create_symlink("d/a.bin", dir / "src/link");
  struct Case {
    const char* switches;
    int hard_links;  // entries stored as hard links (one of the two names)
  } cases[] = {
      {"-ol -oh", 1},
      {"-ol -oh -s", 1},
      // File copies: every later file with the same content refers to the
      // first, and stays a file.
      {"-ol -oi:100", 0},
  };
  for (const Case& c : cases) {
    // `rar a` adds to an archive that exists, so entries of the previous case would stay in it.
    fs::remove(dir / "a.rar");
    auto archive = make_rar(dir, c.switches);
    std::map<std::string, std::string> want{
        {"d", "<dir>"}, {"d/a.bin", data}, {"hard.bin", data}, {"copy.bin", data}, {"link", "d/a.bin"}};
    EXPECT_EQ(read_rar(archive), want) << c.switches;

    RarArchive list(archive, RarArchive::Mode::List);
    Entry e;
    std::map<std::string, EntryType> types;
    while (list.next_entry(e)) {
      if (!e.is_dir()) {
        // A link or file copy must already list the size of what reading it delivers: 70000 for
        // the hard link and the copy, 7 for the symbolic link.
        EXPECT_EQ(e.size, want[e.path].size()) << e.path;
      }
      types[e.path] = e.type;
      list.skip();
    }
    EXPECT_EQ(types["link"], EntryType::Symlink) << c.switches;
    // Whichever of the two names is packed first is kept as the file and the other becomes the
    // link. The sum accepts either order.
    EXPECT_EQ(int(types["d/a.bin"] == EntryType::Hardlink) + int(types["hard.bin"] == EntryType::Hardlink),
              c.hard_links)
        << c.switches;
    EXPECT_EQ(types["copy.bin"], EntryType::File) << c.switches;
  }
}

// RAR 5 blocks written from the published layout, for headers `rar` never
// writes.
std::string vint(uint64_t v) {
  std::string out;
  // Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
  // The loop tests at its end so that 0 still gives one byte.
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out += char(v ? b | 0x80 : b);
  } while (v);
  return out;
}
std::string rar5_block(uint64_t type, uint64_t flags, const std::string& body, const std::string& extra = {}) {
  // Bit 0 of the flags announces an extra area, whose size then stands before the body. It is set
  // here, so callers leave it out of `flags`.
  std::string inner = vint(type) + vint(flags | (extra.empty() ? 0 : 1));
  if (!extra.empty()) inner += vint(extra.size());
  inner += body + extra;
  // The size counts from the type onward, and the checksum covers the size field too. An end block
  // with type 5, flags 0 and body 0 becomes 03 05 00 00 behind its 4 checksum bytes.
  std::string h = vint(inner.size()) + inner;
  std::string out;
  base::put_le32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(h.data()), uInt(h.size()))));
  return out + h;
}
std::string rar5_record(uint64_t type, const std::string& data) {
  // The size counts the type and the data but not itself: type 2 with data 01 00 gives 03 02 01
  // 00.
  std::string r = vint(type) + data;
  return vint(r.size()) + r;
}
const std::string kRar5Mark("Rar!\x1a\x07\x01\x00", 8);
// A main header whose metadata record names the archive with `name`.
std::string main_with_name(const std::string& name) {
  // The 1 says that a name is present, then come its length and its bytes. An empty `name` thus
  // gives a record that promises a name of length 0.
  return rar5_block(1, 0, vint(0), rar5_record(2, vint(1) + vint(name.size()) + name));
}

TEST(RarHostile, HeadersTheLibraryMishandlesAreRefused) {
  const std::string end = rar5_block(5, 0, vint(0));
  const std::string plain_main = rar5_block(1, 0, vint(0));
  struct Case {
    const char* name;
    // The refused cases are well formed apart from the one field under test, with correct
    // checksums from rar5_block(), so a refusal can't come from a bad checksum. Some put that
    // field behind other blocks or 100000 foreign bytes, which a check of the first header alone
    // would miss.
    std::string bytes;
    bool refused;
  } cases[] = {
      {"empty name in the metadata record", kRar5Mark + main_with_name("") + end, true},
      {"a name longer than its metadata record",
       kRar5Mark + rar5_block(1, 0, vint(0), rar5_record(2, vint(1) + vint(40) + "abc")) + end, true},
      {"a name size cut off by the record's end",
       kRar5Mark + rar5_block(1, 0, vint(0), rar5_record(2, vint(1) + "\xff\xff\xff")) + end, true},
      {"after a self-extractor's program", std::string(100000, 'x') + kRar5Mark + main_with_name("") + end, true},
      {"a second main header later on", kRar5Mark + plain_main + plain_main + main_with_name("") + end, true},
      {"2^25 key derivation rounds for a file",
       kRar5Mark + plain_main +
           rar5_block(2, 0, vint(0) + vint(0) + vint(0) + vint(0) + vint(1) + vint(1) + "a",
                      rar5_record(1, vint(0) + vint(0) + char(25) + std::string(32, 's'))) +
           end,
       true},
      {"2^25 key derivation rounds for the headers",
       kRar5Mark + rar5_block(4, 0, vint(0) + vint(0) + char(25) + std::string(16, 's')) + end, true},
      {"a named archive", kRar5Mark + main_with_name("abc") + end, false},
      {"no metadata", kRar5Mark + plain_main + end, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_text(dir / "a.rar", c.bytes);
    if (c.refused) {
      // Only the constructor runs, so the refusal has to come on opening, before any entry is
      // asked for.
      EXPECT_EQ(error_kind([&] { RarArchive a(dir / "a.rar", RarArchive::Mode::Extract); }), FormatError::Kind::Corrupt)
          << c.name;
    } else {
      // The counterpart: harmless headers of the same shape must still open, here as archives
      // without entries.
      EXPECT_EQ(read_rar(dir / "a.rar").size(), 0u) << c.name;
    }
  }
}

TEST(RarHostile, LaterVolumeIsCheckedBeforeTheLibraryOpensIt) {
  ScratchDir dir;
  make_sample(dir / "src");
  make_rar(dir, "-m0 -v50k");
  // part2's main header gains the record the library mishandles.
  const fs::path part2 = dir / "a.part2.rar";
  std::string bytes = read_text(part2);
  ASSERT_EQ(bytes.substr(0, 8), kRar5Mark);
  // After the 8-byte mark come 4 checksum bytes, then the header size at offset 12 and the type at
  // 13. The size counts from the type, so the header ends at 13 + header_size, where the copied
  // remainder starts below.
  const size_t header_size = uint8_t(bytes[12]);  // under 128: one byte
  ASSERT_EQ(bytes[13], '\x01');                   // a main header
  // Archive flags: a volume, with its number (1: the second).
  std::string rebuilt = rar5_block(1, 0, vint(0x03) + vint(1), rar5_record(2, vint(1) + vint(0)));
  write_text(part2, kRar5Mark + rebuilt + bytes.substr(13 + header_size));
  // Reading starts at part1, which is untouched, so the error can only come from checking part2
  // when the set reaches it.
  EXPECT_EQ(error_kind([&] { read_rar(dir / "a.part1.rar"); }), FormatError::Kind::Corrupt);
}

}  // namespace
}  // namespace morvane::formats::rar
