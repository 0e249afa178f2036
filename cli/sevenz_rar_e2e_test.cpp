// The console program on 7z and RAR archives, end to end, against 7zz and rar.
#include <gtest/gtest.h>

#include "cli/e2e_support.h"
#include "formats/test_support.h"

namespace morvane::cli::test {
namespace {

namespace fs = std::filesystem;
using formats::testing::quote;
using formats::testing::run;
using formats::testing::tree;

// The 120000 random bytes hardly compress, so b.bin is large enough to be split over volumes and
// to contain the byte the damage cases overwrite. The empty file and empty folder cover entries
// that have no data.
void make_sample(const TempDir& dir) {
  write_file(dir / "src/photos/a.txt", "hello\n");
  write_file(dir / "src/photos/2024/b.bin", formats::testing::random_bytes(120000, 9));
  write_file(dir / "src/photos/2024/empty.txt", "");
  fs::create_directories(dir / "src/photos/emptydir");
}

// Files only: neither format's extraction creates empty folders.
std::map<std::string, std::string> files_of(const fs::path& root) {
  auto t = tree(root);
  // Folders carry the text "<dir>" in place of contents, so dropping that value leaves only files
  // to compare.
  std::erase_if(t, [](const auto& kv) { return kv.second == "<dir>"; });
  return t;
}

TEST(SevenZipCli, CompressListTestExtract) {
  TempDir dir;
  make_sample(dir);
  auto r = run_morvane({"compress", "-o", (dir / "out.7z").string(), (dir / "src/photos").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Creating archive: " + (dir / "out.7z").string() + " (7z)\n"), std::string::npos);
  // The standard tool accepts it and sees the tree under the folder's name,
  // its empty folder included.
  EXPECT_EQ(run("7zz t " + quote((dir / "out.7z").string())), 0);
  ASSERT_EQ(run("7zz x -o" + quote((dir / "x7").string()) + " " + quote((dir / "out.7z").string())), 0);
  // Compared with src, not src/photos, because the stored names begin with the folder's own name.
  EXPECT_EQ(files_of(dir / "x7"), files_of(dir / "src"));
  // files_of drops folders, so the empty one needs a check of its own.
  EXPECT_TRUE(fs::is_directory(dir / "x7/photos/emptydir"));

  r = run_morvane({"list", (dir / "out.7z").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("        120000  photos/2024/b.bin\n"), std::string::npos) << r.out;
  // Only a.txt, b.bin and empty.txt are counted here; the listing's total leaves folders out.
  EXPECT_NE(r.out.find("  Total files: 3\n"), std::string::npos) << r.out;

  r = run_morvane({"test", (dir / "out.7z").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  \u2713 photos/2024/b.bin\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("=== Verification Succeeded"), std::string::npos);

  // Extraction counts six entries where the listing counted three files: the folders photos,
  // photos/2024 and photos/emptydir are added.
  r = run_morvane({"extract", (dir / "out.7z").string(), "-o", (dir / "x").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Folders are entries too, counted as the ZIP branch counts them.
  EXPECT_NE(r.out.find("  Extracted 6 files\n"), std::string::npos) << r.out;
  EXPECT_EQ(files_of(dir / "x"), files_of(dir / "src"));
  EXPECT_TRUE(fs::is_directory(dir / "x/photos/emptydir"));
}

struct Failure {
  const char* name;
  std::string make;               // shell command run in the scratch folder, making a.7z or a.rar (and volumes)
  // "OUT" is also replaced, by the output folder inside the scratch folder; every other argument
  // is passed as it stands.
  std::vector<std::string> args;  // {} stands for the archive
  // The file handed to the program, relative to the scratch folder. For a split set it is the
  // first volume, not the name given to rar.
  std::string archive;
  // Matched as a substring, so the wording around it may change freely.
  std::string error;  // expected on standard error
};

class FailureTest : public ::testing::TestWithParam<Failure> {};

TEST_P(FailureTest, ReportsTheCause) {
  const Failure& f = GetParam();
  TempDir dir;
  make_sample(dir);
  ASSERT_EQ(run("cd " + quote(dir.path().string()) + " && " + f.make), 0);
  std::vector<std::string> args;
  for (const auto& a : f.args)
    args.push_back(a == "{}" ? (dir / f.archive).string() : a == "OUT" ? (dir / "out").string() : a);
  auto r = run_morvane(args);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find(f.error), std::string::npos) << r.err;
  // Nothing damaged or unverified lands in the output folder.
  if (fs::exists(dir / "out")) {
    // b.bin is the entry that the damage and the missing volume hit, so it must not appear under
    // its final name. Other entries may be there. The folder's existence is tested first because
    // the iterator throws when the folder is missing.
    for (auto& e : fs::recursive_directory_iterator(dir / "out"))
      EXPECT_FALSE(e.is_regular_file() && e.path().filename() == "b.bin") << e.path();
  }
}

// Run from src so that entry names start with photos/, while the archive lands one level up in the
// scratch folder. The cases append further switches to the end.
const std::string k7z = "cd src && 7zz a -bso0 ../a.7z photos";
const std::string kRar = "cd src && rar a -idq -r ../a.rar photos";
// Overwrites one byte at offset 20000; notrunc keeps the rest of the file. The %s is replaced by
// the extension. The cases that use it store data uncompressed, and a.txt has just 6 bytes, so
// that offset falls inside b.bin. The leading "cd .." is needed because the archive command ends
// in src.
const std::string kDamage = " && cd .. && printf '\\x55' | dd of=a.%s bs=1 seek=20000 conv=notrunc status=none";

// Each case's name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores. In the missing volume case, two volumes of 40k cannot hold 120000 bytes,
// so b.bin runs through part 2 and removing that part cuts it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(
        Failure{"SevenZipWrongPassword",
                k7z + " -psecret -mhe=on",
                {"extract", "--password", "nope", "{}", "-o", "OUT"},
                "a.7z",
                "wrong password"},
        Failure{
            "SevenZipNoPassword", k7z + " -psecret", {"extract", "{}", "-o", "OUT"}, "a.7z", "password is required"},
        Failure{"SevenZipDamagedTest",
                k7z + " -m0=Copy" + std::string(kDamage).replace(kDamage.find("%s"), 2, "7z"),
                {"test", "{}"},
                "a.7z",
                "Corrupted 7z entry: photos/2024/b.bin"},
        Failure{"SevenZipDamagedExtract",
                k7z + " -m0=Copy" + std::string(kDamage).replace(kDamage.find("%s"), 2, "7z"),
                {"extract", "{}", "-o", "OUT"},
                "a.7z",
                "CRC mismatch"},
        Failure{"RarWrongPassword",
                kRar + " -psecret",
                {"extract", "--password", "nope", "{}", "-o", "OUT"},
                "a.rar",
                "Wrong password was specified"},
        Failure{"RarHeadersNoPassword",
                kRar + " -hpsecret",
                {"list", "{}"},
                "a.rar",
                "Password for encrypted archive not specified"},
        Failure{"RarDamagedTest",
                kRar + " -m0" + std::string(kDamage).replace(kDamage.find("%s"), 2, "rar"),
                {"test", "{}"},
                "a.rar",
                "Corrupted RAR entry: photos/2024/b.bin"},
        Failure{"RarMissingVolume",
                kRar + " -v40k && rm ../a.part2.rar",
                {"extract", "{}", "-o", "OUT"},
                "a.part1.rar",
                // The entries wholly in the volumes present are extracted;
                // the one the gap cuts fails and says where it was cut.
                "continues in a missing volume (a.part2.rar)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RarCli, ExtractsVolumesAndEncryptedHeaders) {
  TempDir dir;
  make_sample(dir);
  // With -hp the headers are encrypted too, so even the entry names need the password.
  ASSERT_EQ(run("cd " + quote((dir / "src").string()) + " && rar a -idq -r -hpsecret -v40k ../a.rar photos"), 0);
  // Only the first volume is named; the program has to find the others beside it.
  auto r = run_morvane({"extract", "--password", "secret", (dir / "a.part1.rar").string(), "-o", (dir / "x").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_of(dir / "x"), files_of(dir / "src"));
  r = run_morvane({"test", "--password", "secret", (dir / "a.part1.rar").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  \u2713 photos/a.txt\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace morvane::cli::test
