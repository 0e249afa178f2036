#include "formats/iso/iso.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "base/output.h"
#include "formats/loops.h"
#include "formats/test_bounds.h"
#include "formats/test_support.h"

namespace morvane::formats::iso {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_in;
using testing::ScratchDir;
using testing::Seen;
using testing::write_text;

std::vector<std::pair<std::string, Seen>> read_all(ArchiveReader& r) { return testing::read_entries(r); }

std::map<std::string, Seen> as_map(const std::vector<std::pair<std::string, Seen>>& v) { return {v.begin(), v.end()}; }

std::string blob(size_t n, uint32_t seed) {
  auto d = testing::sample_data(n, seed);
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

void make_tree(const fs::path& d) {
  fs::create_directories(d / "docs/deep/er");
  fs::create_directories(d / "empty");
  write_text(d / "docs/readme.txt", "read me\n");
  write_text(d / "docs/deep/er/big.bin", blob(300'001, 1));
  write_text(d / "Makefile", "all:\n");
  write_text(d / "zero", "");
  write_text(d / "a long mixed-Case name \xc3\xa9.text", "unicode");
  fs::create_symlink("docs/readme.txt", d / "link");
}

TEST(IsoReader, ReadsWhatXorrisoWritesAsBsdtarExtractsIt) {
  struct Case {
    const char* name;
    const char* options;
    NameSource source;
  };
  const Case cases[] = {
      {"rock_ridge_and_joliet", "-rockridge on -joliet on", NameSource::RockRidge},
      {"joliet", "-rockridge off -joliet on", NameSource::Joliet},
      {"rock_ridge", "-rockridge on", NameSource::RockRidge},
  };
  ScratchDir dir;
  make_tree(dir / "d");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "x");
    fs::remove(dir / "out.iso");
    ASSERT_EQ(run_in(dir.path(), std::string("xorriso -outdev out.iso ") + c.options + " -map d /"), 0);
    ASSERT_EQ(run_in(dir.path(), "mkdir x && bsdtar -xf out.iso -C x"), 0);
    IsoReader r(dir / "out.iso");
    EXPECT_EQ(r.name_source(), c.source);
    auto got = as_map(read_all(r));
    auto want = testing::tree(dir / "x");
    for (auto& [path, content] : want) {
      if (fs::is_symlink(dir / "x" / path)) continue;
      ASSERT_TRUE(got.count(path)) << path;
      if (content == "<dir>")
        EXPECT_EQ(got[path].type, EntryType::Directory) << path;
      else
        EXPECT_EQ(got[path].data, content) << path;
    }
    if (c.source == NameSource::RockRidge) {
      EXPECT_EQ(got["link"].type, EntryType::Symlink);
      EXPECT_EQ(got["link"].link, "docs/readme.txt");
      EXPECT_EQ(got["link"].data, "docs/readme.txt");  // extracted as a small file naming its target
      EXPECT_EQ(got["docs/deep/er/big.bin"].data, read_text(dir / "d/docs/deep/er/big.bin"));
    }
  }
}

TEST(IsoReader, PlainNamesLoseTheirVersionAndTrailingDot) {
  ScratchDir dir;
  make_tree(dir / "d");
  ASSERT_EQ(run_in(dir.path(), "xorriso -outdev out.iso -rockridge off -map d /"), 0);
  IsoReader r(dir / "out.iso");
  EXPECT_EQ(r.name_source(), NameSource::Plain);
  auto got = read_all(r);
  auto m = as_map(got);
  EXPECT_EQ(m["DOCS/README.TXT"].data, "read me\n");
  EXPECT_EQ(m["MAKEFILE"].data, "all:\n");
  EXPECT_EQ(m["ZERO"].data, "");
  // Depth first: everything under DOCS comes before what follows DOCS.
  auto at = [&](const std::string& p) {
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i].first == p) return i;
    return got.size();
  };
  EXPECT_LT(at("DOCS"), at("DOCS/DEEP/ER/BIG.BIN"));
  EXPECT_LT(at("DOCS/README.TXT"), at("EMPTY"));
}

// A minimal image built by hand: primary descriptor at 16, terminator at 17,
// the root directory at 18 (over `root_sectors` sectors; its "." record
// carries `root_use` in its System Use area) and whatever the test places
// after it.
class MiniIso {
 public:
  explicit MiniIso(size_t sectors = 24, uint32_t root_sectors = 1, const std::string& root_use = "")
      : img_(sectors * 2048, 0) {
    uint8_t* p = sector(16);
    p[0] = 1;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    p[128] = 0x00;
    p[129] = 0x08;  // block size 2048
    put_record(p + 156, 18, root_sectors * 2048, 0x02, std::string(1, '\0'));
    p = sector(17);
    p[0] = 255;
    std::memcpy(p + 1, "CD001", 5);
    add(18, 18, root_sectors * 2048, 0x02, std::string(1, '\0'), root_use);
    add(18, 18, root_sectors * 2048, 0x02, std::string(1, '\1'));
  }
  uint8_t* sector(size_t n) { return img_.data() + n * 2048; }
  size_t size() const { return img_.size(); }
  // Appends a record to the directory sector `dir`.
  void add(uint32_t dir, uint32_t lba, uint32_t size, uint8_t flags, const std::string& name,
           const std::string& system_use = "") {
    size_t& used = fill_[dir];
    size_t len = 33 + name.size() + (name.size() % 2 == 0) + system_use.size();
    ASSERT_LE(len, 255u);
    ASSERT_LE(used + len, 2048u);
    last_ = sector(dir) + used;
    put_record(last_, lba, size, flags, name, system_use);
    used += len;
  }
  // The record added last, to bend further.
  uint8_t* last() const { return last_; }
  void block_size(uint16_t b) {
    sector(16)[128] = uint8_t(b);
    sector(16)[129] = uint8_t(b >> 8);
  }
  void write(const fs::path& p) const { write_text(p, std::string(img_.begin(), img_.end())); }

 private:
  static void put_record(uint8_t* r, uint32_t lba, uint32_t size, uint8_t flags, const std::string& name,
                         const std::string& system_use = "") {
    size_t pad = name.size() % 2 == 0;
    size_t len = 33 + name.size() + pad + system_use.size();
    std::memcpy(r + 33 + name.size() + pad, system_use.data(), system_use.size());
    r[0] = uint8_t(len);
    for (int i = 0; i < 4; ++i) {
      r[2 + i] = uint8_t(lba >> (8 * i));
      r[9 - i] = uint8_t(lba >> (8 * i));
      r[10 + i] = uint8_t(size >> (8 * i));
      r[17 - i] = uint8_t(size >> (8 * i));
    }
    r[18] = 120;
    r[19] = 1;
    r[20] = 1;
    r[25] = flags;
    r[32] = uint8_t(name.size());
    std::memcpy(r + 33, name.data(), name.size());
  }
  std::vector<uint8_t> img_;
  std::map<uint32_t, size_t> fill_;
  uint8_t* last_ = nullptr;
};

TEST(IsoReader, FileInSeveralExtentsIsOneEntry) {
  MiniIso iso;
  std::memset(iso.sector(20), 'a', 2048);
  std::memset(iso.sector(21), 'b', 100);
  iso.add(18, 20, 2048, 0x80, "BIG.BIN;1");
  iso.add(18, 21, 100, 0x00, "BIG.BIN;1");
  ScratchDir dir;
  iso.write(dir / "m.iso");
  auto got = read_all(*open_iso(dir / "m.iso"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "BIG.BIN");
  EXPECT_EQ(got[0].second.data, std::string(2048, 'a') + std::string(100, 'b'));
}

TEST(IsoReader, HostileImagesFail) {
  struct Case {
    const char* name;
    void (*bend)(MiniIso&);
    FormatError::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"loop to the root", [](MiniIso& m) { m.add(18, 18, 2048, 0x02, "LOOP"); }, FormatError::Kind::Corrupt,
       "ISO 9660 directory tree loops back on itself"},
      {"loop to a parent",
       [](MiniIso& m) {
         m.add(18, 19, 2048, 0x02, "A");
         m.add(19, 19, 2048, 0x02, std::string(1, '\0'));
         m.add(19, 18, 2048, 0x02, std::string(1, '\1'));
         m.add(19, 19, 2048, 0x02, "SELF");
       },
       FormatError::Kind::Corrupt, "ISO 9660 directory tree loops back on itself"},
      {"data past the end", [](MiniIso& m) { m.add(18, 23, 4096, 0, "F;1"); }, FormatError::Kind::Corrupt,
       "ISO 9660 file data lies outside the image: F"},
      {"directory past the end", [](MiniIso& m) { m.add(18, 500, 2048, 0x02, "D"); }, FormatError::Kind::Corrupt,
       "ISO 9660 directory lies outside the image"},
      {"short record",
       [](MiniIso& m) {
         m.add(18, 20, 1, 0, "F;1");
         m.sector(18)[68] = 20;
       },
       FormatError::Kind::Corrupt, "ISO 9660 directory record is damaged"},
      {"block size", [](MiniIso& m) { m.block_size(512); }, FormatError::Kind::Unsupported,
       "ISO 9660 logical block size is not 2048"},
      {"no primary descriptor", [](MiniIso& m) { m.sector(16)[0] = 2; }, FormatError::Kind::Corrupt,
       "Not an ISO 9660 image (no primary volume descriptor)"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MiniIso iso;
    c.bend(iso);
    iso.write(dir / "m.iso");
    try {
      read_all(*open_iso(dir / "m.iso"));
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
}

// A file whose data runs past the end of the image is listed, fails alone
// when read, and the file after it still reads.
TEST(IsoReader, DataPastTheEndIsDamageOfThatFileAlone) {
  MiniIso iso;
  std::memcpy(iso.sector(20), "hello", 5);
  iso.add(18, 23, 4096, 0, "F;1");
  iso.add(18, 20, 5, 0, "G;1");
  ScratchDir dir;
  iso.write(dir / "m.iso");
  auto r = open_iso(dir / "m.iso");
  Entry e;
  ASSERT_TRUE(r->next_entry(e));
  EXPECT_EQ(e.path, "F");
  uint8_t buf[16];
  try {
    r->read_data(buf);
    FAIL() << "read as sound";
  } catch (const FormatError& x) {
    EXPECT_STREQ(x.what(), "ISO 9660 file data lies outside the image: F");
  }
  ASSERT_TRUE(r->next_entry(e));
  EXPECT_EQ(e.path, "G");
  ASSERT_EQ(r->read_data(buf), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  EXPECT_FALSE(r->next_entry(e));
}

TEST(IsoReader, DeepTreesStopAtTheDepthCap) {
  // Each directory sector holds ".", ".." and one child in the next sector.
  size_t levels = kMaxDepth + 2;
  MiniIso iso(20 + levels);
  for (size_t i = 0; i < levels; ++i) {
    uint32_t here = uint32_t(18 + i), child = uint32_t(19 + i);
    if (i > 0) {
      iso.add(here, here, 2048, 0x02, std::string(1, '\0'));
      iso.add(here, here - 1, 2048, 0x02, std::string(1, '\1'));
    }
    iso.add(here, child, 2048, 0x02, "D");
  }
  ScratchDir dir;
  iso.write(dir / "m.iso");
  try {
    read_all(*open_iso(dir / "m.iso"));
    FAIL() << "accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Limit);
  }
}

// Rock Ridge entries for hand-built images.
std::string both_endian(uint32_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = s[size_t(7 - i)] = char(uint8_t(v >> (8 * i)));
  return s;
}
const std::string kSharingProtocol("SP\x07\x01\xBE\xEF\x00", 7);
std::string rr_name(const std::string& part, bool continues) {
  return std::string("NM") + char(5 + part.size()) + '\x01' + char(continues ? 1 : 0) + part;
}
std::string rr_continuation(uint32_t lba, uint32_t length) {
  return std::string("CE\x1C\x01", 4) + both_endian(lba) + both_endian(0) + both_endian(length);
}

// Rock Ridge's PX: the 36 bytes of 1.10, the 44 of 1.12 with a serial number.
std::string rr_attributes(uint32_t mode, uint32_t links, std::optional<uint32_t> serial = std::nullopt) {
  std::string px = std::string("PX") + char(serial ? 44 : 36) + '\x01' + both_endian(mode) + both_endian(links) +
                   both_endian(0) + both_endian(0);
  return serial ? px + both_endian(*serial) : px;
}

// Two names, A and B, are one file only where they read the same bytes and
// nothing recorded tells them apart; then B is a link to A, and an
// extraction makes one file of them. Anything else stays two files, each
// with its own data: a serial number shared by files of other data, files
// that share data but say they are files of their own, empty files.
TEST(IsoReader, NamesAreOneFileOnlyWhereNothingTellsThemApart) {
  struct Record {
    uint32_t lba;
    uint32_t size;
    std::string use = {};                   // System Use
    uint8_t day = 1;                        // of the recording date
    std::optional<uint32_t> next_lba = {};  // a second extent of 100 bytes, the first then whole sectors
  };
  struct Case {
    const char* name;
    bool rock_ridge;
    Record a, b;
    bool linked;
  };
  const std::string linked2 = rr_attributes(0100644, 2), single = rr_attributes(0100644, 1);
  const std::string serial7 = rr_attributes(0100644, 2, 7), serial8 = rr_attributes(0100644, 2, 8);
  const Case cases[] = {
      {"plain names of one extent", false, {20, 100}, {20, 100}, true},
      {"one extent, other sizes", false, {20, 100}, {20, 50}, false},
      {"one extent, other recording dates", false, {20, 100}, {20, 100, "", 2}, false},
      {"empty files of one extent", false, {20, 0}, {20, 0}, false},
      {"Rock Ridge link count of 2", true, {20, 100, linked2}, {20, 100, linked2}, true},
      {"Rock Ridge link count of 1: data stored once", true, {20, 100, single}, {20, 100, single}, false},
      {"Rock Ridge, other modes", true, {20, 100, linked2}, {20, 100, rr_attributes(0100600, 2)}, false},
      {"one serial number, one extent", true, {20, 100, serial7}, {20, 100, serial7}, true},
      {"other serial numbers, one extent", true, {20, 100, serial7}, {20, 100, serial8}, false},
      {"one serial number, other extents", true, {20, 100, serial7}, {21, 100, serial7}, false},
      {"several extents in one run", false, {20, 2048, "", 1, 21}, {20, 2048, "", 1, 21}, true},
      {"several extents apart, one first extent and size", false, {20, 2048, "", 1, 21}, {20, 2048, "", 1, 22}, false},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MiniIso iso(24, 1, c.rock_ridge ? kSharingProtocol : "");
    std::memset(iso.sector(20), 'x', 2048);
    std::memset(iso.sector(21), 'y', 2048);
    std::memset(iso.sector(22), 'z', 2048);
    const auto data_of = [&](const Record& r) {
      std::string d(reinterpret_cast<const char*>(iso.sector(r.lba)), r.size);
      if (r.next_lba) d.append(reinterpret_cast<const char*>(iso.sector(*r.next_lba)), 100);
      return d;
    };
    for (const auto& [name, r] : {std::pair{"A;1", c.a}, std::pair{"B;1", c.b}}) {
      iso.add(18, r.lba, r.size, r.next_lba ? 0x80 : 0, name, r.use);
      iso.last()[20] = r.day;
      if (r.next_lba) iso.add(18, *r.next_lba, 100, 0, name, r.use);
    }
    iso.write(dir / "m.iso");

    auto got = read_all(*open_iso(dir / "m.iso"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second.type, EntryType::File);
    EXPECT_EQ(got[0].second.data, data_of(c.a));
    EXPECT_EQ(got[1].first, "B");
    EXPECT_EQ(got[1].second.type, c.linked ? EntryType::Hardlink : EntryType::File);
    EXPECT_EQ(got[1].second.link, c.linked ? "A" : "");
    EXPECT_EQ(got[1].second.data, data_of(c.b));  // a link reads whole too

    fs::remove_all(dir / "out");
    {
      auto reader = open_iso(dir / "m.iso");
      base::OutputFolder out(dir / "out", dir / "m.iso");
      const ExtractResult x = extract_archive(*reader, out);
      EXPECT_EQ(x.files, 2u);
      EXPECT_EQ(x.links_saved.count, 0u);
    }
    EXPECT_EQ(read_text(dir / "out/A"), data_of(c.a));
    EXPECT_EQ(read_text(dir / "out/B"), data_of(c.b));
    EXPECT_EQ(fs::equivalent(dir / "out/A", dir / "out/B"), c.linked);
  }
}

// Crafted images whose walk once took memory, disk or time without bound,
// each listed, tested and extracted within the common bounds.
struct CraftedIso {
  const char* name;
  bool valid;
  void (*make)(const fs::path& out);
  // Its paths are past what the file system opens by name long before the
  // reader's own cap: extraction stops at the first such entry.
  bool destination_refuses = false;
};

// Every record of `count` in the root, spread over its sectors.
void fill_root(MiniIso& iso, size_t count, uint32_t per_sector,
               const std::function<void(MiniIso&, uint32_t dir, size_t i)>& add) {
  for (size_t i = 0; i < count; ++i) add(iso, uint32_t(18 + i / per_sector), i);
}

const CraftedIso kCraftedIsos[] = {
    // 255 nested folders whose names all go on through one shared chain of
    // 64 continuation areas: 120 KiB per name, 29 MB per path before.
    {"names_continued_through_one_chain", false,
     [](const fs::path& out) {
       constexpr uint32_t kLevels = 255, kChain = 64, kFirstDir = 19, kChainAt = kFirstDir + kLevels;
       MiniIso iso(kChainAt + kChain + 1, 1, kSharingProtocol);
       for (uint32_t k = 0; k < kChain; ++k) {
         std::string area;
         for (int j = 0; j < 7; ++j) area += rr_name(std::string(250, char('a' + k % 26)), true);
         area += k + 1 < kChain ? rr_continuation(kChainAt + k + 1, 2048) : rr_name("end", false);
         std::memcpy(iso.sector(kChainAt + k), area.data(), area.size());
       }
       for (uint32_t i = 0; i < kLevels; ++i) {
         uint32_t here = i == 0 ? 18 : kFirstDir + i - 1, child = kFirstDir + i;
         if (i > 0) {
           iso.add(here, here, 2048, 0x02, std::string(1, '\0'));
           iso.add(here, here - 1, 2048, 0x02, std::string(1, '\1'));
         }
         iso.add(here, child, 2048, 0x02, "D", rr_name("x", true) + rr_continuation(kChainAt, 2048));
       }
       iso.write(out);
     }},
    // Names of 250 bytes (from one shared continuation area), 150 levels
    // deep: each name is sound, the path is beyond the cap.
    {"path_beyond_the_cap", false,
     [](const fs::path& out) {
       constexpr uint32_t kLevels = 150, kArea = 18 + kLevels + 1;
       MiniIso iso(kArea + 1, 1, kSharingProtocol);
       std::string area = rr_name(std::string(250, 'n'), false);
       std::memcpy(iso.sector(kArea), area.data(), area.size());
       for (uint32_t i = 0; i < kLevels; ++i) {
         uint32_t here = 18 + i;
         if (i > 0) {
           iso.add(here, here, 2048, 0x02, std::string(1, '\0'));
           iso.add(here, here - 1, 2048, 0x02, std::string(1, '\1'));
         }
         iso.add(here, here + 1, 2048, 0x02, "D", rr_continuation(kArea, uint32_t(area.size())));
       }
       iso.write(out);
     },
     true},
    // 500 files of a 1 MiB image, each the whole image: 501 MiB extracted.
    {"files_repeating_the_whole_image", false,
     [](const fs::path& out) {
       MiniIso iso(512, 12);
       fill_root(iso, 500, 45, [&](MiniIso& m, uint32_t dir, size_t i) {
         m.add(dir, 0, uint32_t(m.size()), 0, "F" + std::to_string(i) + ";1");
       });
       iso.write(out);
     }},
    // Files that overlap without repeating one another.
    {"files_overlapping_the_image", false,
     [](const fs::path& out) {
       MiniIso iso(512, 12);
       fill_root(iso, 500, 45, [&](MiniIso& m, uint32_t dir, size_t i) {
         m.add(dir, uint32_t(i % 100), uint32_t(m.size() - (i % 100) * 2048), 0, "F" + std::to_string(i) + ";1");
       });
       iso.write(out);
     }},
    // One file of 4096 extents, each the whole image: 4 GiB from 1 MiB.
    {"multi_extent_file_of_4_gib", false,
     [](const fs::path& out) {
       MiniIso iso(512, 90);
       fill_root(iso, kMaxExtentsPerFile, 46, [&](MiniIso& m, uint32_t dir, size_t i) {
         m.add(dir, 0, uint32_t(m.size()), i + 1 < kMaxExtentsPerFile ? 0x80 : 0, "BIG;1");
       });
       iso.write(out);
     }},
    // Hard links: three files of one extent are read, each whole.
    {"hard_links_to_one_extent", true,
     [](const fs::path& out) {
       MiniIso iso(40);
       std::memset(iso.sector(30), 'h', 2048 * 8);
       for (const char* name : {"A;1", "B;1", "C;1"}) iso.add(18, 30, 2048 * 8, 0, name);
       iso.write(out);
     }},
};

class IsoCrafted : public ::testing::TestWithParam<CraftedIso> {};

TEST_P(IsoCrafted, EndsWithinTheBounds) {
  ScratchDir dir;
  fs::path image = dir / (std::string(GetParam().name) + ".iso");
  GetParam().make(image);
  testing::expect_bounded(image, {.valid = GetParam().valid, .destination_refuses = GetParam().destination_refuses});
}

INSTANTIATE_TEST_SUITE_P(Images, IsoCrafted, ::testing::ValuesIn(kCraftedIsos),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsoReader, NotAnImage) {
  ScratchDir dir;
  write_text(dir / "f", std::string(40000, 'x'));
  EXPECT_THROW(IsoReader(dir / "f"), FormatError);
  EXPECT_FALSE(sniff_iso(testing::read_file(dir / "f")));
}

}  // namespace
}  // namespace morvane::formats::iso
