// Error values of the vault engine.
//
// Every fallible engine operation throws ArchiveError: a closed set of kinds,
// each with a fixed English message. Two lower layers (key derivation and
// sealing, Reed-Solomon parity) have error types of their own, declared
// beside them (crypto.h, ecc.h), that are converted into ArchiveError where
// the engine calls them. An I/O error from below travels unchanged inside
// the Io kind.
//
// Faults of the vault format use two channels: record readers report an
// IoError of kind InvalidData (seen as Io, "IO error: Invalid archive magic"),
// the reading logic reports InvalidFormat. Callers tell them apart by kind().
//
// All types here are plain values; they may be moved between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_kind.h"

namespace morvane::base {

// Kinds of operating-system I/O errors the engine distinguishes.
enum class IoKind : uint8_t {
  Other,
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  Interrupted,
  StorageFull,
  ReadOnlyFilesystem,
  WriteZero,
};

std::string_view io_kind_name(IoKind kind);

class IoError {
 public:
  IoError(IoKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // From an errno value; `context` (usually "what: path") leads the text.
  static IoError from_errno(int err, std::string_view context = {});
  // The stream's end-of-data error of a fixed-length read.
  static IoError unexpected_eof() { return {IoKind::UnexpectedEof, "failed to fill whole buffer"}; }

  IoKind kind() const { return kind_; }
  int os_error() const { return os_error_; }
  const std::string& message() const { return message_; }

 private:
  IoKind kind_;
  int os_error_ = 0;
  std::string message_;
};

IoKind io_kind_from_errno(int err);

class ArchiveError : public std::exception {
 public:
  // One of the first rows of the error table (error_kind.h): Io to Ecc.
  using Kind = ErrorKind;

  // An I/O error wrapped unchanged.
  ArchiveError(IoError io);  // NOLINT(google-explicit-constructor): the natural conversion

  static ArchiveError io(IoKind kind, std::string text) { return ArchiveError(IoError(kind, std::move(text))); }
  // Record readers' channel: an invalid-data I/O error.
  static ArchiveError invalid_data(std::string text) { return io(IoKind::InvalidData, std::move(text)); }
  static ArchiveError directory_walk(std::string walker_text);
  static ArchiveError compression(std::string text) { return {Kind::Compression, std::move(text)}; }
  static ArchiveError invalid_format(std::string text) { return {Kind::InvalidFormat, std::move(text)}; }
  static ArchiveError hash_mismatch() { return {Kind::HashMismatch, {}}; }
  static ArchiveError encryption(std::string text) { return {Kind::Encryption, std::move(text)}; }
  static ArchiveError password_required() { return {Kind::PasswordRequired, {}}; }
  static ArchiveError incorrect_password() { return {Kind::IncorrectPassword, {}}; }
  static ArchiveError corrupted_data() { return {Kind::CorruptedData, {}}; }
  static ArchiveError decryption_failed() { return {Kind::DecryptionFailed, {}}; }
  static ArchiveError ecc(std::string text) { return {Kind::Ecc, std::move(text)}; }

  Kind kind() const { return kind_; }
  // Shows the error to screens as `kind` (an unknown method as Unsupported,
  // say); its variant, texts and debug rendering stay.
  ArchiveError& shown_as(ErrorKind kind) {
    shown_ = kind;
    return *this;
  }
  const std::optional<ErrorKind>& shown() const { return shown_; }
  // The payload text (for Io: the I/O error's message); empty for unit kinds.
  const std::string& text() const { return text_; }
  // The I/O error carried by Io, or nothing.
  const std::optional<IoError>& io_error() const { return io_; }
  bool is_io(IoKind k) const { return io_ && io_->kind() == k; }

  // Display text: the variant's fixed message with its payload filled in.
  const char* what() const noexcept override { return display_.c_str(); }
  // "Io(...)", "HashMismatch", "InvalidFormat(...)".
  std::string debug() const;
  // The cause for chain printers: Io gives its I/O error's text,
  // DirectoryWalk the walker's text; the rest have none.
  std::optional<std::string> cause() const;

 private:
  ArchiveError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
  std::optional<IoError> io_;
  std::string display_;
  std::optional<ErrorKind> shown_;
};

// Throws the errno of a failed system call as an Io error.
[[noreturn]] void throw_errno(std::string_view context);
[[noreturn]] void throw_errno(int err, std::string_view context);

// Stops a compression whose cancel flag (may be null) is set.
inline void stop_if_cancelled(const std::atomic<bool>* cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed))
    throw ArchiveError::io(IoKind::Interrupted, std::string(kCompressionCancelled));
}

}  // namespace morvane::base
