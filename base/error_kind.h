// Every kind of failure the programs report, in one table: what it is
// called, what the window's front end is told, the console's exit status,
// its fixed text and whether trying again with a password can help. To
// change an error's text or its exit status, change its row below; the
// front end's list of kinds is generated from this table too (the contract
// test holds ui/src/api/contract.json to it).
//
// One enum serves every layer. Its first rows are the vault engine's
// ArchiveError variants, with pinned values: their order is also the order
// of their debug names. The rest are what the readers, the console and the
// window report. Each row says which kind a screen is shown (`shown_as`):
// the engine's precise variants are shown as the broader kind they are one
// of (Compression as Corrupt, HashMismatch as Checksum).
//
// Apart from error.h so that a layer which only names kinds does not
// rebuild with every change to the errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane::base {

enum class ErrorKind : uint8_t {
  // The vault engine's variants.
  Io = 0,
  DirectoryWalk = 1,
  Compression = 2,
  InvalidFormat = 3,
  HashMismatch = 4,
  Encryption = 5,
  PasswordRequired = 6,
  IncorrectPassword = 7,
  CorruptedData = 8,
  DecryptionFailed = 9,
  Ecc = 10,
  // What every layer reports beside them.
  None = 11,  // a failure of none of these (a bad argument, say)
  Cancelled = 12,
  WrongPassword = 13,
  Corrupt = 14,  // damaged or truncated data
  Checksum = 15,
  Unsupported = 16,  // a method or feature the reader does not handle
  Limit = 17,        // a declared size or count beyond our named limits
  EmptyFile = 18,
  TooSmall = 19,       // shorter than the smallest archive of its format
  DuplicateName = 20,  // two entries under one name where one is all a format holds
  OutputExists = 21,   // a named output is there and the request did not say to replace it
};

struct ErrorRow {
  ErrorKind kind;
  std::string_view name;  // as the debug texts write it
  ErrorKind shown_as;     // the kind screens see: its own row, or a broader one
  std::string_view wire;  // the window's name for it ("" for None); only on rows shown as themselves
  int exit_status;        // the console program's, when a subcommand fails with it
  // The fixed text, "{}" where a detail goes; empty where whoever raises it
  // words it, or where it reads as the kind it is shown as.
  std::string_view message;
  bool password_helps;  // trying again with a (different) password may succeed
};

// The console program's exit status for any failed subcommand.
inline constexpr int kFailed = 1;

inline constexpr ErrorRow kErrorTable[] = {
    // clang-format off
    {ErrorKind::Io,                "Io",                ErrorKind::Io,               "io",                kFailed, "IO error: {}",                                   false},
    {ErrorKind::DirectoryWalk,     "DirectoryWalk",     ErrorKind::Io,               "",                  kFailed, "Directory traversal error: {}",                  false},
    {ErrorKind::Compression,       "Compression",       ErrorKind::Corrupt,          "",                  kFailed, "Compression error: {}",                          false},
    {ErrorKind::InvalidFormat,     "InvalidFormat",     ErrorKind::Corrupt,          "",                  kFailed, "Invalid archive format: {}",                     false},
    {ErrorKind::HashMismatch,      "HashMismatch",      ErrorKind::Checksum,         "",                  kFailed, "Data corruption detected: BLAKE3 checksum mismatch", false},
    {ErrorKind::Encryption,        "Encryption",        ErrorKind::None,             "",                  kFailed, "Encryption error: {}",                           false},
    {ErrorKind::PasswordRequired,  "PasswordRequired",  ErrorKind::PasswordRequired, "password_required", kFailed, "Archive is encrypted - password required",       true},
    {ErrorKind::IncorrectPassword, "IncorrectPassword", ErrorKind::WrongPassword,    "",                  kFailed, "",                                               true},
    {ErrorKind::CorruptedData,     "CorruptedData",     ErrorKind::Corrupt,          "",                  kFailed, "Archive data is corrupted on disk (cryptographic integrity check failed)", false},
    {ErrorKind::DecryptionFailed,  "DecryptionFailed",  ErrorKind::WrongPassword,    "",                  kFailed, "Decryption failed - wrong password or corrupted data", true},
    {ErrorKind::Ecc,               "Ecc",               ErrorKind::Corrupt,          "",                  kFailed, "ECC error: {}",                                  false},
    {ErrorKind::None,              "None",              ErrorKind::None,             "",                  kFailed, "",                                               false},
    {ErrorKind::Cancelled,         "Cancelled",         ErrorKind::Cancelled,        "cancelled",         kFailed, "",                                               false},
    {ErrorKind::WrongPassword,     "WrongPassword",     ErrorKind::WrongPassword,    "wrong_password",    kFailed, "Incorrect password. Please verify and try again.", true},
    {ErrorKind::Corrupt,           "Corrupt",           ErrorKind::Corrupt,          "corrupt",           kFailed, "",                                               false},
    {ErrorKind::Checksum,          "Checksum",          ErrorKind::Checksum,         "checksum",          kFailed, "",                                               false},
    {ErrorKind::Unsupported,       "Unsupported",       ErrorKind::Unsupported,      "unsupported",       kFailed, "",                                               false},
    {ErrorKind::Limit,             "Limit",             ErrorKind::Limit,            "limit",             kFailed, "",                                               false},
    {ErrorKind::EmptyFile,         "EmptyFile",         ErrorKind::EmptyFile,        "empty_file",        kFailed, "The file is empty: it holds no archive",         false},
    {ErrorKind::TooSmall,          "TooSmall",          ErrorKind::TooSmall,         "too_small",         kFailed, "The file is too small to be a {} archive ({} bytes)", false},
    {ErrorKind::DuplicateName,     "DuplicateName",     ErrorKind::DuplicateName,    "duplicate_name",    kFailed, "",                                               false},
    {ErrorKind::OutputExists,      "OutputExists",      ErrorKind::OutputExists,     "output_exists",     kFailed, "A file of this name is already there: {}", false},
    // clang-format on
};

// The cancel texts of long operations, one constant each.
inline constexpr std::string_view kCompressionCancelled = "Compression cancelled by user";
inline constexpr std::string_view kExtractionCancelled = "Extraction cancelled by user";
inline constexpr std::string_view kVerificationCancelled = "Verification cancelled by user";
inline constexpr std::string_view kListingCancelled = "Listing cancelled by user";
inline constexpr std::string_view kTestCancelled = "Test cancelled by user";

constexpr const ErrorRow& error_row(ErrorKind kind) { return kErrorTable[static_cast<size_t>(kind)]; }

static_assert(
    [] {
      for (size_t i = 0; i < std::size(kErrorTable); ++i) {
        const ErrorRow& row = kErrorTable[i];
        if (static_cast<size_t>(row.kind) != i) return false;
        // A kind shown as another takes that one's name; the other is shown as itself.
        const bool own = row.shown_as == row.kind;
        if (!own && (!row.wire.empty() || error_row(row.shown_as).shown_as != row.shown_as)) return false;
      }
      return true;
    }(),
    "kErrorTable lists every ErrorKind once, in order, and each row shows as a kind shown as itself");

// The kind screens see: `kind` itself, or the broader kind it is one of.
constexpr ErrorKind shown_kind(ErrorKind kind) { return error_row(kind).shown_as; }

// "cancelled", "password_required", ...: the name screens switch on; empty
// for None and for Encryption (shown as None).
constexpr std::string_view error_kind_name(ErrorKind kind) { return error_row(shown_kind(kind)).wire; }

// The kind's fixed text, or the fixed text of the kind it is shown as;
// empty where neither has one.
constexpr std::string_view error_message(ErrorKind kind) {
  const ErrorRow& row = error_row(kind);
  return row.message.empty() ? error_row(row.shown_as).message : row.message;
}

// `templ` with each "{}" replaced by the next of `details` (as many as it has).
std::string fill_message(std::string_view templ, std::initializer_list<std::string_view> details);

class ArchiveError;

// The kind of an engine error, as screens see it.
ErrorKind error_kind(const ArchiveError& e);

// A failure that knows its kind. Layers above words it their own way and
// keep the kind of what failed; readers throw it through formats::FormatError.
class KindedError : public std::runtime_error {
 public:
  KindedError(ErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  // The kind's own fixed text, its details filled in.
  explicit KindedError(ErrorKind kind, std::initializer_list<std::string_view> details = {})
      : KindedError(kind, fill_message(error_message(kind), details)) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// The kind of a failure as screens see it: its own, or else its nested
// cause's; None when neither has one. Operating-system failures from the
// standard library count as Io.
ErrorKind failure_kind(const std::exception& e);

// The console program's exit status for a failure of `kind`.
constexpr int exit_status(ErrorKind kind) { return error_row(kind).exit_status; }

}  // namespace morvane::base
