/*
 * Checks what errors say and which kind they report. One group builds ArchiveError values and
 * compares their display text, debug text, I/O kind and cause. The other goes through the error
 * table: wire names, the password hint and the filling of placeholders in fixed messages. The last
 * test joins the two, translating an error into the broader kind that screens see.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string_view>
#include <utility>

namespace morvane::base {
namespace {

struct DisplayCase {
  ArchiveError error;
  std::string display;
  std::string debug;
};

TEST(ArchiveErrorTest, DisplayAndDebugTexts) {
  // An invalid_data error is an I/O error inside: its display text gets the IO prefix, and only
  // its debug text names the I/O kind.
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
  // The errno value picks the kind, and the cause carries the system's own wording for it.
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

// Screens switch on the broader kind; the engine's variants keep their own.
TEST(ErrorTable, EveryKindNamesWhatScreensSee) {
  // Several kinds may share a wire name: a failed decryption reads as a wrong password, while a
  // hash mismatch stays apart from the other corruption kinds.
  const std::pair<ErrorKind, std::string_view> cases[] = {
      {ErrorKind::Io, "io"},
      {ErrorKind::DirectoryWalk, "io"},
      {ErrorKind::Compression, "corrupt"},
      {ErrorKind::InvalidFormat, "corrupt"},
      {ErrorKind::HashMismatch, "checksum"},
      {ErrorKind::Encryption, ""},
      {ErrorKind::PasswordRequired, "password_required"},
      {ErrorKind::IncorrectPassword, "wrong_password"},
      {ErrorKind::CorruptedData, "corrupt"},
      {ErrorKind::DecryptionFailed, "wrong_password"},
      {ErrorKind::Ecc, "corrupt"},
      {ErrorKind::None, ""},
      {ErrorKind::EmptyFile, "empty_file"},
      {ErrorKind::TooSmall, "too_small"},
      {ErrorKind::DuplicateName, "duplicate_name"},
      {ErrorKind::OutputExists, "output_exists"},
  };
  for (const auto& [kind, wire] : cases) EXPECT_EQ(error_kind_name(kind), wire) << error_row(kind).name;
  // A non-empty wire name may stand in one table row only. Compression and Ecc both answer
  // "corrupt" above, so at most one of them can hold it in its own row, and error_kind_name must
  // find it elsewhere for the other.
  std::set<std::string_view> names;
  for (const ErrorRow& row : kErrorTable)
    if (!row.wire.empty()) EXPECT_TRUE(names.insert(row.wire).second) << row.wire;
}

TEST(ErrorTable, TheWrongPasswordTextIsOneText) {
  EXPECT_EQ(ArchiveError::incorrect_password().what(), error_message(ErrorKind::WrongPassword));
  EXPECT_TRUE(error_row(ErrorKind::IncorrectPassword).password_helps);
  EXPECT_FALSE(error_row(ErrorKind::Corrupt).password_helps);
}

TEST(ErrorTable, FixedTextsTakeTheirDetailsInOrder) {
  // Details fill placeholders from the left: "zip", then "3". The std::string makes this compare
  // characters, not pointers.
  EXPECT_EQ(KindedError(ErrorKind::TooSmall, {"zip", "3"}).what(),
            std::string("The file is too small to be a zip archive (3 bytes)"));
  // With too few details the spare placeholder stays as written; with too many the extras are
  // dropped.
  EXPECT_EQ(fill_message("{} and {}", {"one"}), "one and {}");
  EXPECT_EQ(fill_message("none", {"x"}), "none");
  // A detail holding "{}" is not filled again.
  EXPECT_EQ(fill_message("a {} b {}", {"{}", "c"}), "a {} b c");
}

// An error shown as another kind keeps what it says and how it debugs.
TEST(ErrorTable, ShownAsChangesOnlyTheKindScreensSee) {
  auto e = ArchiveError::invalid_data("Unknown codec id").shown_as(ErrorKind::Unsupported);
  EXPECT_STREQ(e.what(), "IO error: Unknown codec id");
  EXPECT_EQ(e.debug(), "Io(invalid data: Unknown codec id)");
  EXPECT_EQ(error_kind(e), ErrorKind::Unsupported);
  // Without shown_as the same error is Corrupt, despite its IO text, so the check above does
  // depend on the override.
  EXPECT_EQ(error_kind(ArchiveError::invalid_data("Unknown codec id")), ErrorKind::Corrupt);
}

}  // namespace
}  // namespace morvane::base
