#include "formats/dmg/dmg.h"

#include <gtest/gtest.h>

#include "engine/error.h"
#include "formats/dmg/udif.h"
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
// partitions are dumped instead, and the scratch image is gone afterwards.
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

TEST(DmgReader, SniffsTheTrailer) {
  std::vector<uint8_t> tail(1024, 0);
  std::memcpy(&tail[512], "koly", 4);
  EXPECT_TRUE(sniff_dmg_trailer(tail));
  tail[512] = 'x';
  EXPECT_FALSE(sniff_dmg_trailer(tail));
}

}  // namespace
}  // namespace morvane::formats::dmg
