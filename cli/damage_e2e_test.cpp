// Damaged archives of the kinds the standard tools and we write, through
// the console program: a file whose check failed never lands under its own
// name, the bytes read of it are kept beside it as "{name}.damaged", and the
// run says it was partial.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/e2e_support.h"

namespace morvane::cli::test {
namespace {

namespace fs = std::filesystem;

// Stored data holds this mark, so damage can be put inside one file's bytes.
constexpr std::string_view kMark = "DAMAGE-GOES-HERE";

std::map<std::string, std::string> source_files() {
  std::string b = random_bytes(600000, 7);
  b.replace(500000, kMark.size(), kMark);
  std::string a;
  for (int i = 0; a.size() < 20000; ++i) a += "line " + std::to_string(i) + " of a\n";
  // d.bin after the damage: a stream's check, read after it, ends the run
  // only once b.bin is written whole.
  return {{"a.txt", a}, {"b.bin", b}, {"c.txt", "small c\n"}, {"d.bin", random_bytes(3 << 20, 8)}};
}

enum class Damage { Tamper, Truncate };

struct Case {
  const char* name;
  const char* make;  // run in the scratch folder, the files in "src"; "" for the vault
  const char* archive;
  Damage damage;
  // Whether some bytes of the damaged file can be read back: an archive
  // whose table of contents sits at its end has none left when cut short,
  // and a vault chunk that fails its own digest gives none of its bytes.
  bool salvage;
};

void make_archive(const TempDir& dir, const Case& c) {
  if (std::string_view(c.make).empty()) {
    RunOptions o;
    o.cwd = dir / "src";
    auto r = run_morvane({"c", "-o", "../" + std::string(c.archive), "-c", "store", "a.txt", "b.bin", "c.txt"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    return;
  }
  shell("cd " + dir.path().string() + " && " + c.make);
  ASSERT_TRUE(fs::exists(dir / c.archive)) << c.make;
}

void damage(const TempDir& dir, const Case& c) {
  std::string bytes = read_file(dir / c.archive);
  if (c.damage == Damage::Truncate) {
    // Cut inside b.bin's data, which lies in the middle of each archive.
    const size_t at = bytes.find(kMark);
    bytes.resize(at == std::string::npos ? bytes.size() * 2 / 3 : at);
  } else {
    const size_t at = bytes.find(kMark);
    ASSERT_NE(at, std::string::npos) << "the mark is not stored as it is";
    bytes[at + 3] ^= 0x20;
  }
  write_file(dir / c.archive, bytes);
}

TEST(DamagedArchives, NothingDamagedPassesUnderItsOwnName) {
  const Case cases[] = {
      {"vault, tampered", "", "a.mrvn", Damage::Tamper, false},
      {"vault, cut short", "", "a.mrvn", Damage::Truncate, false},
      {"ZIP, tampered", "cd src && zip -q -0 ../a.zip a.txt b.bin c.txt d.bin", "a.zip", Damage::Tamper, true},
      {"ZIP, cut short", "cd src && zip -q -0 ../a.zip a.txt b.bin c.txt d.bin", "a.zip", Damage::Truncate, false},
      {"7z, tampered", "cd src && 7zz a -bd -bso0 -mx0 -ms=off ../a.7z a.txt b.bin c.txt d.bin", "a.7z", Damage::Tamper,
       true},
      {"7z, cut short", "cd src && 7zz a -bd -bso0 -mx0 -ms=off ../a.7z a.txt b.bin c.txt d.bin", "a.7z",
       Damage::Truncate, false},
      {"tar.gz, cut short", "tar -C src -czf a.tar.gz a.txt b.bin c.txt d.bin", "a.tar.gz", Damage::Truncate, true},
      // The stream's check comes after every entry: the random bytes are
      // stored as they are, so the change decodes cleanly and only that
      // check finds it.
      {"tar.gz, tampered", "tar -C src -czf a.tar.gz a.txt b.bin c.txt d.bin", "a.tar.gz", Damage::Tamper, true},
      {"tar.xz, tampered", "tar -C src -cJf a.tar.xz a.txt b.bin c.txt d.bin", "a.tar.xz", Damage::Tamper, true},
      {"RAR, tampered", "cd src && rar a -idq -m0 ../a.rar a.txt b.bin c.txt d.bin", "a.rar", Damage::Tamper, true},
      {"RAR, cut short", "cd src && rar a -idq -m0 ../a.rar a.txt b.bin c.txt d.bin", "a.rar", Damage::Truncate, true},
  };
  const auto original = source_files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, data] : original) write_file(dir / ("src/" + name), data);
    make_archive(dir, c);
    damage(dir, c);
    RunOptions o;
    o.cwd = dir.path();
    const auto x = run_morvane({"x", c.archive, "-o", "out"}, o);
    EXPECT_EQ(x.status, 1) << x.out << x.err;
    const auto got = fs::exists(dir / "out") ? tree_contents(dir / "out") : std::map<std::string, std::string>{};
    for (const auto& [name, data] : got) {
      if (name.ends_with(".damaged")) continue;
      ASSERT_TRUE(original.count(name)) << name;
      EXPECT_EQ(data, original.at(name)) << name << " holds damaged bytes under its own name";
    }
    EXPECT_FALSE(got.count("b.bin"));
    if (!c.salvage) continue;
    if (!got.count("b.bin.damaged")) {
      ADD_FAILURE() << "nothing kept beside b.bin\n" << x.out << x.err;
      continue;
    }
    const std::string& kept = got.at("b.bin.damaged");
    // What was read before the damage is the original's.
    EXPECT_GT(kept.size(), 0u);
    const size_t before = std::min<size_t>(kept.size(), 400000);
    EXPECT_EQ(kept.substr(0, before), original.at("b.bin").substr(0, before));
    EXPECT_NE((x.out + x.err).find("b.bin.damaged"), std::string::npos) << x.out << x.err;
  }
}

}  // namespace
}  // namespace morvane::cli::test
