#include "base/error.h"
#include "base/error_kind.h"

#include <cerrno>
#include <cstring>

namespace morvane::base {

namespace {

// Label in front of a directory walker's own text.
constexpr std::string_view kDirectoryWalkLabel = "Directory traversal error";

std::string fill(std::string_view templ, std::string_view value) {
  std::string out;
  auto pos = templ.find("{}");
  out.append(templ.substr(0, pos));
  if (pos != std::string_view::npos) {
    out.append(value);
    out.append(templ.substr(pos + 2));
  }
  return out;
}

}  // namespace

std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::Other:
      return "other";
    case IoKind::NotFound:
      return "not found";
    case IoKind::PermissionDenied:
      return "permission denied";
    case IoKind::AlreadyExists:
      return "already exists";
    case IoKind::InvalidInput:
      return "invalid input";
    case IoKind::InvalidData:
      return "invalid data";
    case IoKind::UnexpectedEof:
      return "unexpected end of file";
    case IoKind::Interrupted:
      return "interrupted";
    case IoKind::StorageFull:
      return "storage full";
    case IoKind::ReadOnlyFilesystem:
      return "read-only filesystem";
    case IoKind::WriteZero:
      return "write zero";
  }
  return "other";
}

IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case EEXIST:
      return IoKind::AlreadyExists;
    case EINVAL:
      return IoKind::InvalidInput;
    case EINTR:
      return IoKind::Interrupted;
    case ENOSPC:
    case EDQUOT:
      return IoKind::StorageFull;
    case EROFS:
      return IoKind::ReadOnlyFilesystem;
    default:
      return IoKind::Other;
  }
}

IoError IoError::from_errno(int err, std::string_view context) {
  std::string text;
  if (!context.empty()) {
    text.append(context);
    text.append(": ");
  }
  text.append(std::strerror(err));
  text.append(" (os error " + std::to_string(err) + ")");
  IoError e(io_kind_from_errno(err), std::move(text));
  e.os_error_ = err;
  return e;
}

ArchiveError::ArchiveError(IoError io) : kind_(Kind::Io), text_(io.message()), io_(std::move(io)) {
  display_ = fill("IO error: {}", text_);
}

ArchiveError::ArchiveError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
  switch (kind_) {
    case Kind::Io:
      display_ = fill("IO error: {}", text_);
      break;
    case Kind::DirectoryWalk:
      display_ = std::string(kDirectoryWalkLabel) + ": " + text_;
      break;
    case Kind::Compression:
      display_ = fill("Compression error: {}", text_);
      break;
    case Kind::InvalidFormat:
      display_ = fill("Invalid archive format: {}", text_);
      break;
    case Kind::HashMismatch:
      display_ = "Data corruption detected: BLAKE3 checksum mismatch";
      break;
    case Kind::Encryption:
      display_ = fill("Encryption error: {}", text_);
      break;
    case Kind::PasswordRequired:
      display_ = "Archive is encrypted - password required";
      break;
    case Kind::IncorrectPassword:
      display_ = "Incorrect password. Please verify and try again.";
      break;
    case Kind::CorruptedData:
      display_ = "Archive data is corrupted on disk (cryptographic integrity check failed)";
      break;
    case Kind::DecryptionFailed:
      display_ = "Decryption failed - wrong password or corrupted data";
      break;
    case Kind::Ecc:
      display_ = fill("ECC error: {}", text_);
      break;
  }
}

ArchiveError ArchiveError::directory_walk(std::string walker_text) {
  return ArchiveError(Kind::DirectoryWalk, std::move(walker_text));
}

std::string_view archive_error_kind_name(ArchiveErrorKind kind) {
  static constexpr std::string_view kNames[] = {
      "Io",         "DirectoryWalk",    "Compression",       "InvalidFormat", "HashMismatch",
      "Encryption", "PasswordRequired", "IncorrectPassword", "CorruptedData", "DecryptionFailed",
      "Ecc"};
  return kNames[static_cast<size_t>(kind)];
}

std::string ArchiveError::debug() const {
  std::string out(archive_error_kind_name(kind_));
  switch (kind_) {
    case Kind::Io:
      out += "(" + std::string(io_kind_name(io_->kind())) + ": " + text_ + ")";
      break;
    case Kind::DirectoryWalk:
    case Kind::Compression:
    case Kind::InvalidFormat:
    case Kind::Encryption:
    case Kind::Ecc:
      out += "(" + text_ + ")";
      break;
    default:
      break;
  }
  return out;
}

std::optional<std::string> ArchiveError::cause() const {
  if (kind_ == Kind::Io || kind_ == Kind::DirectoryWalk) return text_;
  return std::nullopt;
}

void throw_errno(std::string_view context) { throw_errno(errno, context); }

void throw_errno(int err, std::string_view context) { throw ArchiveError(IoError::from_errno(err, context)); }

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return {};
    case ErrorKind::Cancelled:
      return "cancelled";
    case ErrorKind::PasswordRequired:
      return "password_required";
    case ErrorKind::WrongPassword:
      return "wrong_password";
    case ErrorKind::Corrupt:
      return "corrupt";
    case ErrorKind::Checksum:
      return "checksum";
    case ErrorKind::Io:
      return "io";
    case ErrorKind::Unsupported:
      return "unsupported";
    case ErrorKind::Limit:
      return "limit";
  }
  return {};
}

ErrorKind error_kind(const ArchiveError& e) {
  using K = ArchiveErrorKind;
  switch (e.kind()) {
    case K::Io:
      if (e.is_io(IoKind::Interrupted)) return ErrorKind::Cancelled;
      // Record readers report damage of the file as invalid data; a file
      // that ends early is damaged as well.
      if (e.is_io(IoKind::InvalidData) || e.is_io(IoKind::UnexpectedEof)) return ErrorKind::Corrupt;
      return ErrorKind::Io;
    case K::DirectoryWalk:
      return ErrorKind::Io;
    case K::Compression:
    case K::InvalidFormat:
    case K::CorruptedData:
    case K::Ecc:
      return ErrorKind::Corrupt;
    case K::HashMismatch:
      return ErrorKind::Checksum;
    case K::PasswordRequired:
      return ErrorKind::PasswordRequired;
    case K::IncorrectPassword:
    case K::DecryptionFailed:
      return ErrorKind::WrongPassword;
    case K::Encryption:
      return ErrorKind::None;
  }
  return ErrorKind::None;
}

}  // namespace morvane::base
