// repair_archive over healthy, damaged, encrypted and empty vaults, and a
// repair that fails halfway.
#include "app/operations/repair.h"
#include "base/error.h"

#include <gtest/gtest.h>

#include "app/operations/maintenance_test_support.h"
#include "base/io.h"
#include "engine/reader.h"

namespace morvane::app {
namespace {

using testing::CommandCase;

// Without a password an encrypted vault throws here, which the encryption test relies on. Callers
// keep the FileReader in a local of their own, since it is taken by reference.
vault::VaultReader open(base::FileReader& f, std::optional<std::string_view> pw = {}) {
  return vault::open_vault(f, pw);
}

// Each file with its own marker and content, so damage hits one file.
std::vector<std::pair<std::string, std::string>> five_files() {
  // The digit in the marker matches the one in the name, so damaging "marker-2" must be reported
  // as f2. Contents have to differ, because identical ones share a chunk and one hit would then
  // damage several files.
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 1; i <= 5; ++i)
    out.push_back({"f" + std::to_string(i), "marker-" + std::to_string(i) + formats::testing::random_bytes(5000, i)});
  return out;
}

// Goes through the repair_archive command instead of calling repair_vault, so the JSON field names
// and error texts are tested too. A success comes back as an object, a failure as a string
// starting with "failed: ".
struct Repair : CommandCase {
  Json repair(const std::string& path, std::optional<std::string> password = {}) {
    Json args = {{"archivePath", path}};
    if (password) args["password"] = *password;
    return call("repair_archive", args);
  }
};

TEST(RepairNames, RepairedPathBesideTheSource) {
  // Only the last extension is cut, so "backup.v2" survives; a name without a dot, or with its
  // only dot in front, is kept whole.
  EXPECT_EQ(repaired_path_for("/data/backup.v2.mrvn"), "/data/backup.v2_repaired.mrvn");
  EXPECT_EQ(repaired_path_for("notes"), "notes_repaired.mrvn");
  EXPECT_EQ(repaired_path_for("/d/.hidden"), "/d/.hidden_repaired.mrvn");
}

TEST_F(Repair, SalvagesWhatReadsAndNamesTheRest) {
  const std::string v = vault("box.mrvn", five_files());
  testing::damage_at(v, "marker-2");
  testing::damage_at(v, "marker-4");
  Json r = repair(v);
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["total_files"], 5);
  EXPECT_EQ(r["recovered_files"], 3);
  // Entries are read in index order, so f2 is listed before f4, each with the error that stopped
  // it.
  EXPECT_EQ(r["damaged_files"], (Json{"f2 (Data corruption detected: BLAKE3 checksum mismatch)",
                                      "f4 (Data corruption detected: BLAKE3 checksum mismatch)"}));
  EXPECT_EQ(r["message"], "Salvaged 3 of 5 file(s). 2 file(s) suffered damage beyond parity capacity.");
  EXPECT_EQ(r["repaired_path"], t.path("box_repaired.mrvn"));
  auto f = base::FileReader::open(t.path("box_repaired.mrvn"));
  auto reader = open(f);
  ASSERT_EQ(reader.entries.size(), 3u);
  // With f2 and f4 left out, f1, f3 and f5 close up in their old order, which puts f3 at index 1.
  EXPECT_EQ(reader.entries[1].path, "f3");
  EXPECT_EQ(call("verify_archive", {{"archivePath", t.path("box_repaired.mrvn")}})["valid"], true);
  // The full listing also proves that no temporary or scratch file stays behind.
  EXPECT_EQ(testing::names_in(t.root().string()),
            (std::vector<std::string>{"box.mrvn", "box_repaired.mrvn", "vault_in"}));
}

TEST_F(Repair, ParityRebuildsEverythingAndKeepsItsLevel) {
  // Both settings differ from what a rebuild would fall back on: High is not the Medium used when
  // no parity block can be read, and Lz4 is not the codec of the rebuilt vault.
  const std::string v = vault("ecc.mrvn", five_files(), vault::EccLevel::High, std::nullopt, vault::Codec::Lz4);
  testing::damage_at(v, "marker-3");
  Json r = repair(v);
  EXPECT_EQ(r["recovered_files"], 5) << r.dump();
  EXPECT_EQ(r["message"], "All 5 file(s) successfully verified and repaired using Reed-Solomon parity.");
  auto f = base::FileReader::open(t.path("ecc_repaired.mrvn"));
  auto reader = open(f);
  ASSERT_TRUE(reader.has_parity);
  auto raw = vault::load_chunk(reader, 0);
  EXPECT_EQ(raw.header.codec, vault::Codec::Zstd);
  EXPECT_EQ(vault::load_parity(raw).params->level, vault::EccLevel::High);
}

TEST_F(Repair, FailuresLeaveNothingBehindAndKeepAnExistingFile) {
  // With a single, damaged file nothing is recovered, so the repair throws after the temporary
  // output exists but before it is committed; the earlier repair must survive that.
  const std::string v = vault("all.mrvn", {{"only", "marker-1" + formats::testing::random_bytes(3000, 1)}});
  testing::damage_at(v, "marker-1");
  t.file("all_repaired.mrvn", "an earlier repair");
  EXPECT_EQ(repair(v),
            "failed: Self-healing parity repair failed: Archive data is corrupted on disk (cryptographic "
            "integrity check failed)");
  EXPECT_EQ(testing::read_file(t.path("all_repaired.mrvn")), "an earlier repair");

  const std::string locked = vault("locked.mrvn", {{"a", "alpha"}}, vault::EccLevel::None, "pw");
  // This failure and the next two come from opening the source, before any output is created, so
  // no "_repaired" file may appear for them.
  EXPECT_EQ(repair(locked), "failed: Archive is encrypted - password required");
  EXPECT_EQ(repair(t.path("missing.mrvn")), "failed: Archive file not found");
  t.file("notes.txt", "not a vault at all");
  EXPECT_EQ(repair(t.path("notes.txt")), "failed: IO error: Invalid archive magic");
  EXPECT_EQ(testing::names_in(t.root().string()),
            (std::vector<std::string>{"all.mrvn", "all_repaired.mrvn", "locked.mrvn", "notes.txt", "vault_in"}));
}

TEST_F(Repair, EmptyAndEncryptedVaults) {
  Json empty = repair(vault("empty.mrvn", {}));
  // An empty vault is not an error: the check for nothing recovered applies only when there were
  // files to recover. The output is still written, but success needs at least one recovered file.
  EXPECT_EQ(empty["success"], false);
  EXPECT_EQ(empty["total_files"], 0);
  EXPECT_EQ(empty["message"], "All 0 file(s) successfully verified and repaired using Reed-Solomon parity.");
  EXPECT_TRUE(std::filesystem::exists(t.path("empty_repaired.mrvn")));

  Json sealed = repair(vault("locked.mrvn", {{"a", "alpha"}, {"b", "alpha"}}, vault::EccLevel::None, "pw"), "pw");
  EXPECT_EQ(sealed["recovered_files"], 2) << sealed.dump();
  auto f = base::FileReader::open(t.path("locked_repaired.mrvn"));
  // The source's password is carried over to the rebuilt vault, so salvaged files do not end up
  // readable without it.
  EXPECT_THROW(open(f), base::ArchiveError);  // still needs the password
  auto g = base::FileReader::open(t.path("locked_repaired.mrvn"));
  auto reader = open(g, "pw");
  EXPECT_EQ(reader.chunk_count, 1u);  // the same content is stored once
}

TEST_F(Repair, AWriteFailureLeavesTheSourceAndNoOutput) {
  const std::string v = vault("big.mrvn", {{"a", formats::testing::random_bytes(400000, 9)}});
  const std::string before = testing::read_file(v);
  Json r;
  {
    // Set only after the vault is built, and lifted at the end of the block, so just the repair
    // runs under it. The 400,000-byte entry exceeds the limit; a failed scratch write must stop
    // the repair, not list the entry as damaged.
    testing::FileSizeLimit limit(100000);
    r = repair(v);
  }
  // The type is tested first because get<std::string> throws on an object, which is what an
  // unexpected success would return.
  EXPECT_TRUE(r.is_string() && r.get<std::string>().starts_with("failed: ")) << r.dump();
  EXPECT_EQ(testing::read_file(v), before);
  EXPECT_EQ(testing::names_in(t.root().string()), (std::vector<std::string>{"big.mrvn", "vault_in"}));
}

}  // namespace
}  // namespace morvane::app
