// What a failure means to the person who sees it, whatever layer it came
// from: a closed set that screens switch on, carried beside the failure's
// text from the reader to the screen. Apart from error.h so that a layer
// which only names kinds does not rebuild with every change to the errors.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane::base {

class ArchiveError;

// None: a failure of none of these (a bad argument, say).
enum class ErrorKind : uint8_t {
  None,
  Cancelled,
  PasswordRequired,
  WrongPassword,
  Corrupt,
  Checksum,
  Io,
  Unsupported,
  Limit,
};

// "cancelled", "password_required", ...; empty for None.
std::string_view error_kind_name(ErrorKind kind);

// The kind of an engine error.
ErrorKind error_kind(const ArchiveError& e);

// A failure whose text a layer above has put in its own words, keeping the
// kind of what failed.
class KindedError : public std::runtime_error {
 public:
  KindedError(ErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// The cancel texts of the reading loops and of verification, one constant
// each (compression's and extraction's are in error.h).
inline constexpr std::string_view kVerificationCancelled = "Verification cancelled by user";
inline constexpr std::string_view kListingCancelled = "Listing cancelled by user";
inline constexpr std::string_view kTestCancelled = "Test cancelled by user";

}  // namespace morvane::base
