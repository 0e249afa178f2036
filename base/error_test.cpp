#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvane::base {
namespace {

struct DisplayCase {
  ArchiveError error;
  std::string display;
  std::string debug;
};

TEST(ArchiveErrorTest, DisplayAndDebugTexts) {
  const DisplayCase cases[] = {
      {ArchiveError::invalid_data("Invalid archive magic"), "IO error: Invalid archive magic",
       "Io(invalid data: Invalid archive magic)"},
      {ArchiveError::compression("bad block"), "Compression error: bad block", "Compression(bad block)"},
      {ArchiveError::invalid_format("Invalid index magic"), "Invalid archive format: Invalid index magic",
       "InvalidFormat(Invalid index magic)"},
      {ArchiveError::hash_mismatch(), "Data corruption detected: BLAKE3 checksum mismatch", "HashMismatch"},
      {ArchiveError::encryption("x"), "Encryption error: x", "Encryption(x)"},
      {ArchiveError::password_required(), "Archive is encrypted - password required", "PasswordRequired"},
      {ArchiveError::incorrect_password(), "Incorrect password. Please verify and try again.", "IncorrectPassword"},
      {ArchiveError::corrupted_data(), "Archive data is corrupted on disk (cryptographic integrity check failed)",
       "CorruptedData"},
      {ArchiveError::decryption_failed(), "Decryption failed - wrong password or corrupted data", "DecryptionFailed"},
      {ArchiveError::ecc("y"), "ECC error: y", "Ecc(y)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(ArchiveErrorTest, IoErrorsKeepKindAndGiveCause) {
  ArchiveError e(IoError::from_errno(ENOSPC, "Failed to write out.mrvn"));
  EXPECT_TRUE(e.is_io(IoKind::StorageFull));
  ASSERT_TRUE(e.cause());
  EXPECT_NE(e.cause()->find("No space left on device"), std::string::npos);
  EXPECT_FALSE(ArchiveError::hash_mismatch().cause());
  EXPECT_EQ(ArchiveError(IoError::unexpected_eof()).text(), "failed to fill whole buffer");
}

TEST(ArchiveErrorTest, FullStopsOnlyWhereTheMessagesHaveThem) {
  EXPECT_EQ(std::string(ArchiveError::incorrect_password().what()).back(), '.');
  for (auto e : {ArchiveError::password_required(), ArchiveError::corrupted_data(), ArchiveError::decryption_failed()})
    EXPECT_NE(std::string(e.what()).back(), '.');
}

}  // namespace
}  // namespace morvane::base
