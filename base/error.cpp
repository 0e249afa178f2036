/*
 * Builds the engine's error values and sorts failures into the kinds screens see. An errno becomes
 * an IoError with a readable text, ArchiveError wraps that or a payload of its own and fills the
 * table's message once at construction, and error_kind and failure_kind later map the exception to
 * a shown kind. Texts and kinds come from the table in error_kind.h, so both must be changed
 * there.
 */
#include "base/error.h"
#include "base/error_kind.h"

#include <cerrno>
#include <cstring>
#include <ios>
#include <system_error>

namespace morvane::base {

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

// Unlisted values become Other; from_errno still keeps the number in os_error() and in the text.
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

// ENOENT with context "open: a" gives "open: a: No such file or directory (os error 2)" on Linux;
// an empty context adds no leading colon.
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

// Members are initialised in declaration order, so text_ copies the message before io_ takes the
// error by move.
ArchiveError::ArchiveError(IoError io) : kind_(Kind::Io), text_(io.message()), io_(std::move(io)) {
  display_ = fill_message(error_message(kind_), {text_});
}

// The message is filled from text_, not from the parameter, which has been moved from by then;
// this relies on text_ being declared before display_.
ArchiveError::ArchiveError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), display_(fill_message(error_message(kind_), {text_})) {}

ArchiveError ArchiveError::directory_walk(std::string walker_text) {
  return ArchiveError(Kind::DirectoryWalk, std::move(walker_text));
}

// The payload is shown only for kinds whose message has a "{}": InvalidFormat with "bad magic"
// gives "InvalidFormat(bad magic)", HashMismatch just its name. io_ can be dereferenced for Io
// because only the IoError constructor makes that kind.
std::string ArchiveError::debug() const {
  std::string out(error_row(kind_).name);
  if (kind_ == Kind::Io)
    out += "(" + std::string(io_kind_name(io_->kind())) + ": " + text_ + ")";
  else if (error_message(kind_).find("{}") != std::string_view::npos)
    out += "(" + text_ + ")";
  return out;
}

std::optional<std::string> ArchiveError::cause() const {
  if (kind_ == Kind::Io || kind_ == Kind::DirectoryWalk) return text_;
  return std::nullopt;
}

// Call it directly after the failed system call, before anything else can overwrite errno.
void throw_errno(std::string_view context) { throw_errno(errno, context); }

void throw_errno(int err, std::string_view context) { throw ArchiveError(IoError::from_errno(err, context)); }

// "a {} archive ({} bytes)" with "x" and "3" gives "a x archive (3 bytes)". Inserted details are
// not scanned again, so a "{}" inside a file name stays; surplus details are dropped, and surplus
// "{}" remain as text.
std::string fill_message(std::string_view templ, std::initializer_list<std::string_view> details) {
  std::string out;
  auto detail = details.begin();
  for (;;) {
    auto at = templ.find("{}");
    if (at == std::string_view::npos || detail == details.end()) break;
    out.append(templ.substr(0, at));
    out.append(*detail++);
    templ.remove_prefix(at + 2);
  }
  out.append(templ);
  return out;
}

ErrorKind error_kind(const ArchiveError& e) {
  // A kind set by shown_as() wins over everything below. The I/O checks must come before the table
  // lookup, which would show every Io error as plain Io.
  if (e.shown()) return shown_kind(*e.shown());
  if (e.is_io(IoKind::Interrupted)) return ErrorKind::Cancelled;
  // Record readers report damage of the file as invalid data; a file that
  // ends early is damaged as well.
  if (e.is_io(IoKind::InvalidData) || e.is_io(IoKind::UnexpectedEof)) return ErrorKind::Corrupt;
  return shown_kind(e.kind());
}

// An error that maps to None, such as an Encryption one, does not end the search: its nested cause
// is tried, level by level. rethrow_if_nested simply returns when nothing is nested, and a cause
// not derived from std::exception gives None.
ErrorKind failure_kind(const std::exception& e) {
  ErrorKind kind = ErrorKind::None;
  if (auto* k = dynamic_cast<const KindedError*>(&e))
    kind = shown_kind(k->kind());
  else if (auto* a = dynamic_cast<const ArchiveError*>(&e))
    kind = error_kind(*a);
  else if (dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const std::ios_base::failure*>(&e))
    kind = ErrorKind::Io;
  if (kind != ErrorKind::None) return kind;
  // A failure in context: the kind of its cause.
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return failure_kind(inner);
  } catch (...) {
  }
  return ErrorKind::None;
}

}  // namespace morvane::base
