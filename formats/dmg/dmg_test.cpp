#include "formats/dmg/dmg.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "base/error.h"
#include "formats/dmg/crafted_images.h"
#include "formats/dmg/udif.h"
#include "formats/dmg/volume.h"
#include "formats/test_support.h"

namespace morvane::formats::dmg {
namespace {

using namespace formats::testing;

const std::string kMakeUdif = std::string(MORVANE_SOURCE_DIR) + "/scripts/make-udif";

// A partition image with text, noise and a long run of zeros, so every
// codec sees matches, literals and a zero-fill run.
std::string partition_bytes(uint32_t seed) {
  return text_bytes(300000) + std::string(2 * 1024 * 1024, '\0') + random_bytes(100001, seed);
}

fs::path make_dmg(const ScratchDir& dir, const std::vector<std::pair<std::string, std::string>>& parts,
                  const std::string& codec, const std::string& name = "a.dmg") {
  std::string args;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string img = "p" + std::to_string(i) + ".img";
    write_text(dir / img, parts[i].second);
    args += " " + quote(parts[i].first + "=" + img);
  }
  // Runs of 256 sectors: dmg2img's buffers hold no more.
  EXPECT_EQ(run_in(dir.path(), kMakeUdif + " " + name + " --chunk 256 --codec " + codec + args), 0);
  return dir / name;
}

std::string padded(std::string s) {
  s.resize((s.size() + 511) / 512 * 512, '\0');
  return s;
}

std::vector<std::pair<std::string, std::string>> read_entries(ArchiveReader& r) {
  std::vector<std::pair<std::string, std::string>> out;
  Entry e;
  while (r.next_entry(e)) {
    std::string data;
    uint8_t buf[65536];
    for (size_t n; (n = r.read_data(buf)) > 0;) data.append(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(data.size(), e.size) << e.path;
    out.emplace_back(e.path, data);
  }
  return out;
}

TEST(DmgReader, PartitionDumpsMatchDmg2imgForEveryCodec) {
  for (const char* codec : {"raw", "adc", "zlib", "bzip2", "lzma"}) {
    SCOPED_TRACE(codec);
    ScratchDir dir;
    auto a = partition_bytes(1), b = random_bytes(5000, 2);
    fs::path dmg = make_dmg(dir, {{"Apple_Free", a}, {"", b}}, codec);
    auto r = open_dmg(dmg);
    auto got = read_entries(*r);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "Apple_Free.img");
    EXPECT_EQ(got[1].first, "partition_1.img");
    // dmg2img, an independent UDIF decoder, writes the partitions one
    // after another.
    // dmg2img does not decode LZMA runs.
    if (std::string(codec) != "lzma") {
      ASSERT_EQ(run_in(dir.path(), "dmg2img a.dmg out.raw"), 0);
      EXPECT_EQ(got[0].second + got[1].second, read_text(dir / "out.raw"));
    }
    EXPECT_EQ(got[0].second, padded(a));
    EXPECT_EQ(got[1].second, padded(b));
  }
}

TEST(DmgReader, DumpNamesFollowThePartitionMap) {
  Partition p;
  p.name = "a/b";
  EXPECT_EQ(partition_dump_name(p), "a_b.img");
  p.name.clear();
  p.id = -1;
  EXPECT_EQ(partition_dump_name(p), "partition_-1.img");
  p.id = 3;
  EXPECT_EQ(partition_dump_name(p), "partition_3.img");
}

// An HFS+ volume without files has nothing to offer as files: the
// partitions are dumped instead.
TEST(DmgReader, EmptyFileSystemFallsBackToPartitions) {
  struct Case {
    const char* kind;
    const char* make;
  };
  const Case cases[] = {
      {"disk image (Apple_HFS : 1)", "truncate -s 4M v.img && mkfs.hfsplus -v T v.img"},
      {"disk image (Apple_APFS : 1)", "truncate -s 256M v.img && mkapfs v.img"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ScratchDir dir;
    ASSERT_EQ(run_in(dir.path(), c.make), 0);
    std::string vol = read_text(dir / "v.img");
    fs::path dmg = make_dmg(dir, {{"Apple_Free", "free"}, {c.kind, vol}}, "zlib");
    auto r = open_dmg(dmg);
    Entry e;
    std::vector<std::pair<std::string, uint64_t>> got;
    while (r->next_entry(e)) got.emplace_back(e.path, e.size);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{{"Apple_Free.img", 512},
                                                                  {std::string(c.kind) + ".img", vol.size()}}));
  }
}

TEST(DmgReader, DamageIsAnErrorNeverWrongData) {
  ScratchDir dir;
  auto a = partition_bytes(5);
  fs::path dmg = make_dmg(dir, {{"Apple_Free", a}}, "zlib");
  const auto good = read_file(dmg);
  std::string s(good.begin(), good.end());
  const size_t xml = s.find("<?xml");
  ASSERT_NE(xml, std::string::npos);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;  // the start of the error text
  };
  const Case cases[] = {
      {"no trailer", [](auto& b) { b[b.size() - 512] = 'X'; }, "invalid DMG magic: expected 'koly' trailer"},
      {"too short", [](auto& b) { b.resize(100); }, "invalid DMG magic"},
      {"plist cut", [](auto& b) { b.erase(b.end() - 600, b.end() - 512); }, "invalid koly header"},
      {"broken XML", [xml](auto& b) { b[xml + 1] = '!'; }, "XML parsing error"},
      {"flipped compressed byte", [](auto& b) { b[1000] ^= 0x40; }, "decompression error"},
      {"run beyond the data fork",
       [&](auto& b) {
         // The first run's compressed length, inside the base64 table, is
         // made huge by rewriting the table.
         std::string t(b.begin(), b.end());
         size_t at = t.find("<data>");
         ASSERT_NE(at, std::string::npos);
         for (size_t i = at + 6 + 280; i < at + 6 + 300; ++i) b[i] = '/';
       },
       "invalid block map"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.damage(bytes);
    try {
      auto r = open_dmg(zip::memory_source(bytes));
      read_entries(*r);
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(DmgReader, ZerosDeclaredByTheMapCostNoMemory) {
  // A 64 MiB partition made of one zero-fill run decodes lazily.
  ScratchDir dir;
  fs::path dmg = make_dmg(dir, {{"Apple_Free", std::string(64 << 20, '\0')}}, "zlib");
  EXPECT_LT(fs::file_size(dmg), 64u * 1024);
  auto r = open_dmg(dmg);
  auto got = read_entries(*r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second.size(), 64u << 20);
}

namespace crafted = dmg::crafted;

constexpr const char* kHfsName = "disk image (Apple_HFS : 1)";
constexpr uint64_t kChunkSectors = (64 << 20) / 512;  // one run of the most a run may hold

// An empty 4 MiB HFS+ volume as mkfs.hfsplus makes it: the catalog records
// of a test are added to it.
crafted::HfsCatalog empty_hfs(const ScratchDir& dir) {
  EXPECT_EQ(run_in(dir.path(), "truncate -s 4M v.img && mkfs.hfsplus -v T v.img >/dev/null"), 0);
  return crafted::HfsCatalog(read_text(dir / "v.img"));
}

// A disk image whose HFS+ partition holds `volume` as one raw run, then
// `shared_runs` runs of 64 MiB that all point at one stored chunk of zeros.
std::string hfs_image(const std::string& volume, size_t shared_runs = 0) {
  const uint64_t vol = volume.size() / 512;
  crafted::Part part{kHfsName, vol + shared_runs * kChunkSectors, {{crafted::kRaw, 0, vol, 0}}};
  for (size_t i = 0; i < shared_runs; ++i)
    part.runs.push_back({crafted::kZlib, vol + i * kChunkSectors, kChunkSectors, 1});
  return crafted::udif({volume, crafted::zlib_bytes(std::string(64 << 20, '\0'))}, {part});
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Opens and reads every entry; the error text, or "" when all went well.
std::string read_error(const std::string& image) {
  const auto b = bytes_of(image);
  try {
    auto r = open_dmg(zip::memory_source(b));
    read_entries(*r);
    return "";
  } catch (const FormatError& e) {
    return e.what();
  }
}

// The file system is read where the library asks, nothing decoded ahead:
// a volume followed by 100 runs sharing one 64 MiB chunk lists its one
// file without decoding that chunk, and the HFS+ metadata folder (whose
// NULs the library shows as U+2400) is not offered.
TEST(DmgReader, FileSystemIsDecodedOnDemand) {
  ScratchDir dir;
  auto hfs = empty_hfs(dir);
  hfs.add_file(2, u"hello.txt", 16, 11, 1000, 1);
  hfs.add_folder(2, std::u16string(4, u'\0') + u"HFS+ Private Data", 17);
  hfs.write_block(1000, "hello world");
  const std::string image = hfs_image(hfs.bytes(), 100);
  EXPECT_LT(image.size(), (4u << 20) + (256u << 10)) << "the shared chunk is stored once";

  const auto b = bytes_of(image);
  auto r = open_dmg(zip::memory_source(b));
  EXPECT_EQ(read_entries(*r), (std::vector<std::pair<std::string, std::string>>{{"hello.txt", "hello world"}}));

  auto parts = read_partitions(*zip::memory_source(b));
  ASSERT_EQ(parts.size(), 1u);
  auto source = zip::memory_source(b);
  PartitionImage img(*source, parts[0]);
  {
    auto volume = open_volume(img, parts[0].kind);
    Entry e;
    while (volume->next(e)) {
    }
  }
  EXPECT_EQ(img.decoded_bytes(), 4u << 20) << "the volume's run only: the shared chunk was never asked for";
  // Every run pointing at the chunk is served from one decoding of it.
  uint8_t byte = 1;
  for (size_t i = 0; i < 100; i += 9) ASSERT_EQ(img.read_at(&byte, 1, (8192 + i * kChunkSectors) * 512), 1u);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(img.decoded_bytes(), (4u + 64u) << 20);
}

// Runs made to defeat the cache (two chunks read in turn, each pushing the
// other out) end in an error once the decoding budget is spent.
TEST(DmgReader, DecodingBeyondTheBudgetIsAnError) {
  const auto chunk_a = crafted::zlib_bytes(std::string(64 << 20, '\0'));
  const auto chunk_b = crafted::zlib_bytes(std::string(64 << 20, 'b'));
  crafted::Part part{kHfsName, 4 * kChunkSectors, {}};
  for (uint64_t i = 0; i < 4; ++i) part.runs.push_back({crafted::kZlib, i * kChunkSectors, kChunkSectors, i % 2});
  const auto b = bytes_of(crafted::udif({chunk_a, chunk_b}, {part}));
  auto parts = read_partitions(*zip::memory_source(b));
  auto source = zip::memory_source(b);
  PartitionImage img(*source, parts[0]);
  uint8_t byte;
  size_t reads = 0;
  try {
    for (; reads < 100; ++reads) img.read_at(&byte, 1, (reads % 2) * kChunkSectors * 512);
    ADD_FAILURE() << "no error";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Limit);
    EXPECT_NE(std::string(e.what()).find("decodes to more than"), std::string::npos) << e.what();
  }
  EXPECT_LE(img.decoded_bytes(), 4 * 4 * (64u << 20) + (256u << 20));
  EXPECT_GE(reads, 4u) << "each chunk is read at least once before the budget runs out";
}

// A catalog whose folder leads back to one already walked would repeat the
// same entries to the depth limit; it is an error naming the folder, never
// a fallback to the partition's raw bytes.
TEST(DmgReader, CatalogThatLoopsIsAnError) {
  struct Case {
    const char* name;
    std::function<void(crafted::HfsCatalog&)> records;
    const char* message;
  };
  const Case cases[] = {
      {"a folder with the root's id",
       [](auto& c) {
         c.add_folder(2, u"a", 2);
         c.add_file(2, u"f", 16, 4096, 1000, 1);
       },
       "HFS+ error: the folder /a is met twice: the catalog loops"},
      {"a folder inside itself",
       [](auto& c) {
         c.add_file(2, u"f", 16, 4096, 1000, 1);
         c.add_folder(2, u"g", 17);
         c.add_folder(17, u"h", 17);
       },
       "HFS+ error: the folder /g/h is met twice: the catalog loops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto hfs = empty_hfs(dir);
    c.records(hfs);
    EXPECT_EQ(read_error(hfs_image(hfs.bytes())), c.message);
  }
}

// Many files sharing one extent are listed at their sizes (so a free-space
// check sees what extracting them takes) and read back whole.
TEST(DmgReader, FilesSharingAnExtentAreEachReadWhole) {
  ScratchDir dir;
  auto hfs = empty_hfs(dir);
  for (uint32_t i = 0; i < 10; ++i)
    hfs.add_file(2, u"f" + std::u16string(1, char16_t(u'0' + i)), 16 + i, 1000 * 4096, 1, 1000);
  const auto b = bytes_of(hfs_image(hfs.bytes()));
  auto r = open_dmg(zip::memory_source(b));
  auto got = read_entries(*r);
  ASSERT_EQ(got.size(), 10u);
  for (auto& [name, data] : got) EXPECT_EQ(data, hfs.bytes().substr(4096, 1000 * 4096)) << name;
}

// What the map declares is bounded before anything is decoded: zero-fill
// runs make any size free to claim.
TEST(DmgReader, DeclaredSizesAreBounded) {
  auto zero_part = [](uint64_t sectors) {
    return crafted::Part{"Apple_Free", sectors, {{crafted::kZeroFill, 0, sectors}}};
  };
  const uint64_t tib4 = (4ull << 40) / 512;
  struct Case {
    const char* name;
    std::vector<crafted::Part> parts;
    const char* message;  // "" for a listing
  };
  const Case cases[] = {
      {"one partition of 2^46 sectors",
       {zero_part(1ull << 46)},
       "invalid block map: the partitions declare more than 8 TiB"},
      {"three of 4 TiB",
       {zero_part(tib4), zero_part(tib4), zero_part(tib4)},
       "invalid block map: the partitions declare more than 8 TiB"},
      {"two of 4 TiB", {zero_part(tib4), zero_part(tib4)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = bytes_of(crafted::udif({}, c.parts));
    try {
      auto r = open_dmg(zip::memory_source(b));
      Entry e;
      size_t rows = 0;
      while (r->next_entry(e)) {
        ++rows;
        EXPECT_EQ(e.size, 4ull << 40);
      }
      EXPECT_EQ(std::string(c.message), "");
      EXPECT_EQ(rows, c.parts.size());
    } catch (const FormatError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The property list is checked while it is parsed: a list of millions of
// empty elements fails after its first quarter million, not after building
// a tree of gigabytes.
TEST(DmgReader, PropertyListIsCheckedAsItIsParsed) {
  std::string many;
  for (size_t i = 0; i < 300'000; ++i) many += "<a/>";
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<array>";
  for (int i = 0; i < 40; ++i) deep += "</array>";
  auto wrap = [](const std::string& inner) {
    return "<?xml version=\"1.0\"?><plist><dict>" + inner + "</dict></plist>";
  };
  struct Case {
    const char* name;
    std::string plist;
    const char* message;
  };
  const Case cases[] = {
      {"empty elements", wrap(many), "invalid plist: more than 250000 elements"},
      {"deep nesting", wrap(deep), "invalid plist: nested deeper than 32"},
      {"not well-formed", wrap("<key>resource-fork</key><dict>"),
       "XML parsing error: the property list is not well-formed"},
      {"no block tables", wrap("<key>resource-fork</key><dict/>"), "invalid plist: no resource-fork/blkx array"},
      {"a table of the wrong kind",
       wrap("<key>resource-fork</key><dict><key>blkx</key><array><string/></array></dict>"),
       "invalid plist: blkx holds a non-dictionary"},
      {"a table without data",
       wrap("<key>resource-fork</key><dict><key>blkx</key><array><dict><key>ID</key><string>1</string></dict></array></"
            "dict>"),
       "invalid plist: partition without Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(crafted::udif({}, {}, c.plist)), c.message);
  }
}

}  // namespace
}  // namespace morvane::formats::dmg
