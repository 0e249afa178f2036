/*
 * Checks comment reading and selective extraction on real files written to a scratch folder. The
 * comment tests build tiny archives byte by byte, while the extraction tests make a vault or run
 * the zip command, extract one name and check that the other file stays out.
 */
#include "app/operations/archive_access.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/vault_test_support.h"

namespace morvane::app {
namespace {

using vault::testing::ScratchDir;
namespace fs = std::filesystem;

// An empty ZIP archive: only its end record, carrying `comment`.
std::string empty_zip(const std::string& comment) {
  // The signature and 16 zero bytes are followed by the comment's length in two bytes, low byte
  // first: 17 characters give 0x11 0x00. A comment can therefore hold at most 65,535 bytes.
  std::string z = "PK\x05\x06" + std::string(16, '\0');
  z.push_back(static_cast<char>(comment.size() & 0xFF));
  z.push_back(static_cast<char>(comment.size() >> 8));
  return z + comment;
}

class ArchiveAccess : public ScratchDir {};

TEST_F(ArchiveAccess, CommentOfZipArchivesOnly) {
  vault::WriterState st;
  const std::string vault_path = make_vault({{"a.txt", "alpha"}}, st).string();
  struct Case {
    std::string name, bytes, comment;
  };
  // In legacy.zip the bytes 0x82 and 0xE9 are not valid UTF-8 where they stand, so each of the
  // three becomes one U+FFFD. The upper-case name and the one without an extension must still be
  // recognised as ZIP.
  const std::vector<Case> cases = {
      {"plain.zip", empty_zip("made for the test"), "made for the test"},
      {"none.zip", empty_zip(""), ""},
      {"legacy.zip", empty_zip("caf\x82 \xe9t\xe9"), "caf\xef\xbf\xbd \xef\xbf\xbdt\xef\xbf\xbd"},
      {"UPPER.JAR", empty_zip("java"), "java"},
      {"noext", empty_zip("by content"), "by content"},
      {"a.7z", std::string("7z\xbc\xaf\x27\x1c", 6) + std::string(26, '\0'), ""},
      {"notes.txt", "plain text", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive_comment(put(c.name, c.bytes).string()), c.comment);
  }
  EXPECT_EQ(archive_format_name(vault_path), "mrvn");
  EXPECT_EQ(archive_comment(vault_path), "");
  // A vault under a ZIP name is still a vault.
  fs::copy_file(vault_path, dir_ / "vault.zip");
  EXPECT_EQ(archive_comment((dir_ / "vault.zip").string()), "");
}

TEST_F(ArchiveAccess, CommentFailures) {
  // A missing file with a .txt name gives the empty text, while the same absence under a .zip name
  // gets as far as opening and throws.
  EXPECT_EQ(archive_comment((dir_ / "missing.txt").string()), "");
  try {
    archive_comment((dir_ / "missing.zip").string());
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
  try {
    archive_comment(put("bad.zip", "not a zip at all, only words").string());
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // Only the prefix is fixed; the reader's own detail after it may vary and is printed on
    // failure.
    EXPECT_TRUE(std::string(e.what()).starts_with("invalid Zip archive: ")) << e.what();
  }
}

TEST_F(ArchiveAccess, ExtractsChosenVaultEntries) {
  vault::WriterState st;
  const std::string v = make_vault({{"docs/readme.txt", "read me"}, {"b.bin", "bee"}}, st).string();
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  std::atomic<bool> cancel{false};
  const std::vector<std::string> entries = {"docs/readme.txt"};
  extract_entries(v, out.string(), std::nullopt, entries, cancel);
  EXPECT_EQ(slurp(out / "docs" / "readme.txt"), "read me");
  EXPECT_FALSE(fs::exists(out / "b.bin"));
}

// Entries of foreign archives are dragged out through the same extraction.
TEST_F(ArchiveAccess, ExtractsChosenZipEntries) {
  put("src/docs/readme.txt", "read me");
  put("src/b.bin", "bee");
  // Running zip inside src stores names relative to it, such as docs/readme.txt. The assertion
  // ends the test here if the command is absent or fails.
  ASSERT_EQ(std::system(("cd '" + dir_.string() + "/src' && zip -qr ../t.zip docs b.bin").c_str()), 0);
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  std::atomic<bool> cancel{false};
  // Naming a folder selects what lies beneath it, so docs brings out docs/readme.txt.
  const std::vector<std::string> entries = {"docs"};
  extract_entries((dir_ / "t.zip").string(), out.string(), std::nullopt, entries, cancel);
  EXPECT_EQ(slurp(out / "docs" / "readme.txt"), "read me");
  EXPECT_FALSE(fs::exists(out / "b.bin"));
}

}  // namespace
}  // namespace morvane::app
