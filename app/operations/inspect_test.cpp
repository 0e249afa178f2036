// verify_archive and get_archive_metadata over the archive kinds they read,
// healthy, damaged, encrypted and not archives at all.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "app/operations/extraction.h"
#include "app/operations/inspect.h"
#include "app/operations/maintenance_test_support.h"
#include "base/scratch.h"
#include "engine/format.h"
#include "formats/zip/zip_test_support.h"

namespace morvane::app {
namespace {

using testing::CommandCase;
using testing::sh;
using testing::shq;

// Runs verify_archive and get_archive_metadata against archives built on the spot and compares the
// JSON they answer. The Inspect fixture sends both commands through the dispatcher, while the
// cancel test calls the C++ functions directly because it has to pass a flag. A verify answer is
// compared whole with one built here, so an unexpected warning, repair count or password flag
// fails the test too. Many cases first check a healthy archive, then damage the same file at a
// marker placed in its data and check again.
Json verdict(bool valid, uint64_t entries, uint64_t total, Json error, uint64_t repaired = 0, bool locked = false,
             Json warnings = Json::array()) {
  return {{"valid", valid},      {"entries", entries},          {"total_size", total},
          {"error", error},      {"repaired_chunks", repaired}, {"password_required", locked},
          {"warnings", warnings}};
}

// Encrypted and the password missing or wrong: locked, which is not damage.
Json locked_verdict(uint64_t entries, Json error) { return verdict(false, entries, 0, error, 0, true); }

// Both helpers return the command's answer as JSON. A command that throws comes back as a string
// starting with "failed: ", which is why some tests compare the result with plain text.
struct Inspect : CommandCase {
  Json verify(const std::string& path, std::optional<std::string> password = {}) {
    Json args = {{"archivePath", path}};
    // Without a password the key is left out altogether, so a missing password and a wrong one
    // stay separate cases.
    if (password) args["password"] = *password;
    return call("verify_archive", args);
  }
  Json metadata(const std::string& path, std::optional<std::string> password = {}) {
    Json args = {{"archivePath", path}};
    if (password) args["password"] = *password;
    return call("get_archive_metadata", args);
  }
  // Five stored files of 1,000 to 5,000 bytes, each with its own marker.
  std::string five_file_zip() {
    using namespace formats::zip::testing;
    std::vector<RawEntry> entries;
    for (int i = 1; i <= 5; ++i) {
      // The marker takes 8 characters and the filler the rest, so file 3 is 8 + 2992 = 3000 bytes
      // and the five add up to 15000. The marker sits unchanged in the archive because the entries
      // are stored, which lets a test find one file's data and damage it.
      std::string body = "marker-" + std::to_string(i) + std::string(size_t(i) * 1000 - 8, char('a' + i));
      entries.push_back(stored_entry("f" + std::to_string(i), {body.begin(), body.end()}));
    }
    entries.push_back(stored_entry("docs/", {}));
    formats::testing::write_file(t.path("five.zip"), build_zip(entries));
    return t.path("five.zip");
  }
};

TEST_F(Inspect, VerifyZip) {
  const std::string zip = five_file_zip();
  EXPECT_EQ(verify(zip), verdict(true, 6, 15000, nullptr));  // the folder counts, with no size
  testing::damage_at(zip, "marker-3");
  // ZIP takes its entry count from the opened archive, so all 6 are reported, but sums sizes as it
  // reads: 1000 + 2000 for the good files plus 3000 for the one that failed.
  EXPECT_EQ(verify(zip), verdict(false, 6, 6000, "CRC/read error on file #3: Invalid checksum"));

  formats::testing::write_file(t.path("empty.zip"), formats::zip::testing::build_zip({}));
  EXPECT_EQ(verify(t.path("empty.zip")), verdict(true, 0, 0, nullptr));

  t.file("src/a.txt", "secret text");
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && 7zz a -tzip -pright -mem=AES256 ../aes.zip a.txt"), 0);
  // The failure comes while opening the entry, so its size is not added and the total stays 0. The
  // prefix depends on whether a password was given: "read" without one, "read/decrypt" with one.
  EXPECT_EQ(verify(t.path("aes.zip")),
            locked_verdict(1, "Failed to read file #1: unsupported Zip archive: Password required to decrypt file"));
  EXPECT_EQ(verify(t.path("aes.zip"), "wrong"), locked_verdict(1, "Failed to read/decrypt file #1: Invalid password"));
  EXPECT_EQ(verify(t.path("aes.zip"), "right"), verdict(true, 1, 11, nullptr));
  EXPECT_EQ(verify(t.path("missing.zip")), verdict(false, 0, 0, "File not found"));
}

TEST_F(Inspect, VerifyForeignFormatsReadsTheirData) {
  t.file("src/d1/d2/a.txt", std::string(3000, 'a'));
  t.file("src/d1/b.txt", "payload-marker-" + std::string(3000, 'b'));
  t.file("src/c.txt", "c");
  ASSERT_EQ(sh("cd " + shq(t.path("src")) +
               " && 7zz a ../a.7z d1 c.txt && tar czf ../a.tar.gz d1 c.txt && "
               "rar a -m0 -idq ../a.rar d1 c.txt"),
            0);
  // 3000 for a.txt, 15 + 3000 for b.txt with its marker, and 1 for c.txt make 6016.
  EXPECT_EQ(verify(t.path("a.7z")), verdict(true, 3, 6016, nullptr));  // folders are not counted
  EXPECT_EQ(verify(t.path("a.tar.gz")), verdict(true, 3, 6016, nullptr));
  EXPECT_EQ(verify(t.path("a.rar")), verdict(true, 3, 6016, nullptr));
  // Stored data with a flipped byte: the headers still list, only the data
  // checksum shows the damage.
  testing::damage_at(t.path("a.rar"), "payload-marker-");
  // Only the verdict is checked here, not the wording of the error.
  Json damaged = verify(t.path("a.rar"));
  EXPECT_EQ(damaged["valid"], false) << damaged.dump();

  std::string gz = testing::read_file(t.path("a.tar.gz"));
  std::ofstream(t.path("cut.tar.gz"), std::ios::binary) << gz.substr(0, gz.size() / 2);
  EXPECT_EQ(verify(t.path("cut.tar.gz"))["valid"], false);
  // Bytes after the compressed stream: read as gzip reads them, and told.
  std::ofstream(t.path("tail.tar.gz"), std::ios::binary) << gz << "not gzip";
  EXPECT_EQ(verify(t.path("tail.tar.gz")),
            verdict(true, 3, 6016, nullptr, 0, false,
                    {"trailing garbage ignored: 8 bytes after the end of the compressed data"}));
  t.file("notes.txt", "just text");
  EXPECT_EQ(verify(t.path("notes.txt")), verdict(false, 0, 0, "Unsupported archive format: unknown"));
}

TEST_F(Inspect, VerifyVault) {
  const std::string big = formats::testing::random_bytes(100000, 1);
  const std::string plain = vault("plain.mrvn", {{"a.txt", "alpha-marker-" + big}, {"b.txt", "bravo"}});
  // The 13-byte marker, 100000 random bytes and the 5 of "bravo" make 100018.
  EXPECT_EQ(verify(plain), verdict(true, 2, 100018, nullptr));
  testing::damage_at(plain, "alpha-marker-");
  // A vault's totals are taken from its index before the test starts, so a failure at file 1 still
  // reports both files and the full size, unlike the running sum of a ZIP.
  EXPECT_EQ(verify(plain),
            verdict(false, 2, 100018,
                    "Integrity check failed at file #1: Data corruption detected: BLAKE3 checksum mismatch"));

  // Damage that parity rebuilds passes, and is reported as repaired.
  const std::string ecc = vault("ecc.mrvn", {{"a.txt", "alpha-marker-" + big}}, vault::EccLevel::Medium);
  testing::damage_at(ecc, "alpha-marker-");
  EXPECT_EQ(verify(ecc), verdict(true, 1, 100013, nullptr, 1));
  // A chunk two files share is rebuilt for each but counted once.
  const std::string shared = vault(
      "shared.mrvn", {{"a.txt", "alpha-marker-" + big}, {"copy.txt", "alpha-marker-" + big}}, vault::EccLevel::Medium);
  testing::damage_at(shared, "alpha-marker-");
  EXPECT_EQ(verify(shared), verdict(true, 2, 200026, nullptr, 1));
  // The parity is checked too: parity that no longer matches its data
  // could not rebuild the chunk it guards, though the data is whole.
  const std::string parity = vault("parity.mrvn", {{"a.txt", "alpha-marker-" + big}}, vault::EccLevel::Medium);
  std::string bytes = testing::read_file(parity);
  const size_t tag = bytes.find("ECCP");
  ASSERT_NE(tag, std::string::npos);
  // XOR with a nonzero value changes the byte whatever it was, so the parity is sure to differ
  // from what was written.
  bytes[tag + 64] ^= 0x55;
  std::ofstream(parity, std::ios::binary) << bytes;
  EXPECT_EQ(verify(parity),
            verdict(true, 1, 100013, nullptr, 0, false, Json::array({"parity damaged, data intact; run repair"})));

  const std::string locked = vault("locked.mrvn", {{"a.txt", "alpha"}}, vault::EccLevel::None, "pw");
  // A locked vault fails on opening, before anything is counted, so it reports 0 entries where the
  // locked ZIP reports 1.
  EXPECT_EQ(verify(locked), locked_verdict(0, "Archive is encrypted - password required"));
  EXPECT_EQ(verify(locked, "wrong"), locked_verdict(0, "Incorrect password. Please verify and try again."));
  EXPECT_EQ(verify(locked, "pw"), verdict(true, 1, 5, nullptr));

  t.dir("folder.mrvn");
  // The folder is refused before any reader opens it, and that refusal is thrown, so the command
  // fails instead of answering a verdict.
  EXPECT_EQ(verify(t.path("folder.mrvn")), "failed: Failed to open: It is a folder, not a file");
}

TEST_F(Inspect, MetadataOfVaults) {
  const std::string plain = vault("plain.mrvn", {{"a.txt", "alpha"}, {"b.txt", "bravo"}}, vault::EccLevel::Low);
  Json m = metadata(plain);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  // The comparison covers the order of the keys as well as their names, so adding, renaming or
  // moving a field must be matched here.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "file_count", "total_uncompressed_size", "archive_size",
                                            "compression_ratio", "space_saving_percent", "is_encrypted",
                                            "encryption_algorithm", "kdf", "metadata_encrypted", "authenticated",
                                            "has_ecc", "is_healthy"}));
  EXPECT_EQ(m["format"], "mrvn");
  EXPECT_EQ(m["file_count"], 2);
  EXPECT_EQ(m["total_uncompressed_size"], 10);
  EXPECT_EQ(m["has_ecc"], true);
  EXPECT_EQ(m["authenticated"], false);  // a plain index proves nothing
  EXPECT_TRUE(m["encryption_algorithm"].is_null());
  EXPECT_TRUE(m["is_healthy"].is_null());

  const std::string locked = vault("locked.mrvn", {{"a.txt", "alpha"}}, vault::EccLevel::None, "pw");
  // A missing and a wrong password must give the same description, drawn from the header alone: no
  // file count, the archive's own size standing in for the uncompressed size, and so a ratio of 1
  // and no saving.
  for (const std::optional<std::string>& pw : {std::optional<std::string>(), std::optional<std::string>("wrong")}) {
    Json header = metadata(locked, pw);
    EXPECT_EQ(header["file_count"], 0);
    EXPECT_EQ(header["total_uncompressed_size"], header["archive_size"]);
    EXPECT_EQ(header["compression_ratio"], 1.0);
    EXPECT_EQ(header["space_saving_percent"], 0.0);
    EXPECT_EQ(header["is_encrypted"], true);
    EXPECT_EQ(header["metadata_encrypted"], true);
    EXPECT_EQ(header["authenticated"], false);
    EXPECT_EQ(header["encryption_algorithm"], "XChaCha20-Poly1305 (256-bit)");
    EXPECT_EQ(header["kdf"], "Argon2id");
  }
  Json opened = metadata(locked, "pw");
  EXPECT_EQ(opened["file_count"], 1);
  EXPECT_EQ(opened["authenticated"], true);

  formats::testing::write_file(t.path("zip.mrvn"), formats::zip::testing::build_zip({}));
  // The extension makes this a vault although its content is a ZIP. Opening fails, the fallback to
  // the header fails as well, and the second error is the one reported, under the format's name.
  EXPECT_EQ(metadata(t.path("zip.mrvn")), "failed: Invalid mrvn header: IO error: Invalid archive magic");
  EXPECT_EQ(metadata(t.path("gone.mrvn")), "failed: Archive does not exist");
}

TEST_F(Inspect, MetadataOfZipAndOthers) {
  t.file("src/a.txt", std::string(1000, 'a'));
  t.file("src/b.txt", std::string(500, 'b'));
  t.dir("src/docs");
  // 7zz creates the archive with an AES entry, then zip adds an unencrypted file and a folder to
  // it. The second archive uses the older ZipCrypto encryption.
  ASSERT_EQ(sh("cd " + shq(t.path("src")) +
               " && 7zz a -tzip -pk -mem=AES256 ../aes.zip a.txt && "
               "zip -q ../aes.zip b.txt docs && zip -q -P k ../crypto.zip a.txt"),
            0);
  Json aes = metadata(t.path("aes.zip"));
  // The folder counts as an entry but adds no size: a.txt, b.txt and docs/ give 3 entries and 1000
  // + 500 bytes. One encrypted entry among plain ones is enough to mark the archive encrypted.
  EXPECT_EQ(aes["file_count"], 3);
  EXPECT_EQ(aes["total_uncompressed_size"], 1500);
  EXPECT_EQ(aes["is_encrypted"], true);
  EXPECT_EQ(aes["encryption_algorithm"], "AES-256 / ZipCrypto");
  EXPECT_EQ(aes["kdf"], "PBKDF2");
  Json crypto = metadata(t.path("crypto.zip"));
  EXPECT_EQ(crypto["is_encrypted"], true);
  EXPECT_TRUE(crypto["kdf"].is_null());  // ZipCrypto derives no key

  formats::testing::write_file(t.path("empty.zip"), formats::zip::testing::build_zip({}));
  Json empty = metadata(t.path("empty.zip"));
  EXPECT_EQ(empty["file_count"], 0);
  // An empty ZIP still has an end record, so its size is not 0 and the ratio is 0 divided by that
  // size. The saving is set to 0 outright, since working it out would divide by the zero total.
  EXPECT_EQ(empty["compression_ratio"], 0.0);
  EXPECT_EQ(empty["space_saving_percent"], 0.0);

  t.file("notes.txt", std::string(1000, 'x'));
  Json notes = metadata(t.path("notes.txt"));
  // An unrecognised file is described as "unknown" without an error, where verify answers that the
  // format is unsupported.
  EXPECT_EQ(notes["format"], "unknown");
  EXPECT_EQ(notes["file_count"], 0);
  // Opened with its password, a 7z whose names are sealed still says so.
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && 7zz a -t7z -pk -mhe=on ../sealed.7z a.txt >/dev/null && " +
               "7zz a -t7z -pk -mhe=off ../open_names.7z a.txt >/dev/null"),
            0);
  // Both archives encrypt the data, and -mhe decides whether the names are encrypted too. Only
  // metadata_encrypted may differ between the two.
  struct SevenCase {
    const char* name;
    bool names_sealed;
  } seven[] = {{"sealed.7z", true}, {"open_names.7z", false}};
  for (const auto& c : seven) {
    SCOPED_TRACE(c.name);
    Json m = metadata(t.path(c.name), "k");
    EXPECT_EQ(m["file_count"], 1);
    EXPECT_EQ(m["is_encrypted"], true);
    EXPECT_EQ(m["metadata_encrypted"], c.names_sealed);
    EXPECT_EQ(m["encryption_algorithm"], "AES-256");
  }
  // The -hp switch encrypts the headers as well, so nothing can be listed without the password.
  // For RAR that is no error: the format is still named and the count stays 0.
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && rar a -idq -hpk ../locked.rar a.txt"), 0);
  Json rar = metadata(t.path("locked.rar"));
  EXPECT_EQ(rar["format"], "rar");
  EXPECT_EQ(rar["file_count"], 0);
}

// The window's listing, metadata and verify take the cancel: a single stream
// whose size only decoding tells, and a split set being joined, stop at once
// with the kind the window shows as a cancel, and nothing of a join stays.
TEST_F(Inspect, ListingMetadataAndVerifyListenToTheCancel) {
  ASSERT_EQ(sh("head -c 64M /dev/zero | gzip > " + shq(t.path("bomb.gz")) + " && head -c 3000 /dev/urandom > " +
               shq(t.path("s.bin.001")) + " && head -c 10 /dev/urandom > " + shq(t.path("s.bin.002"))),
            0);
  // The flag is set before any call starts, so the outcome does not depend on timing.
  std::atomic<bool> cancel{true};
  // Turns each way a call can end into text: the name of the kind, "other: " with the message for
  // a different exception, or "finished" if the flag went unnoticed. A wrong ending then shows in
  // the failed comparison.
  const auto kind_of = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const base::KindedError& e) {
      return std::string(base::error_row(e.kind()).name);
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
    return std::string("finished");
  };
  for (const char* archive : {"bomb.gz", "s.bin.001"}) {
    SCOPED_TRACE(archive);
    EXPECT_EQ(kind_of([&] { list_archive_entries(t.path(archive), std::nullopt, &cancel); }), "Cancelled");
    EXPECT_EQ(kind_of([&] { archive_metadata(t.path(archive), std::nullopt, &cancel); }), "Cancelled");
    // Verify does not throw on a cancel but answers it in the result's error. For the split set it
    // comes from the joining step, before any format is looked at.
    EXPECT_EQ(verify_archive_at(t.path(archive), std::nullopt, &cancel).error, "Verification cancelled by user");
  }
  // Runs after both archives have gone through all three calls, so a joined file left behind by
  // any of them is found by its name prefix.
  for (const auto& e : std::filesystem::directory_iterator(base::system_temp_folder()))
    EXPECT_FALSE(e.path().filename().string().starts_with("morvane_joined_")) << e.path();
}

}  // namespace
}  // namespace morvane::app
