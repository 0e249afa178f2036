// Failures of the console program and the report main prints for them.
//
// A body adds context where it fails with std::throw_with_nested: the context
// text becomes the outermost message and the error it caught the first cause.
// The report walks that chain: each exception's own text, then the cause an
// engine ArchiveError carries (the I/O or walker text inside it), then the
// nested exception, and so on.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace morvane::cli {

// A failure of the console program's own, or a context line over a cause.
class CliError : public std::runtime_error {
 public:
  explicit CliError(const std::string& message) : std::runtime_error(message) {}
};

// An operating-system I/O error raised by the console program itself; its
// text is the system's message, with no further cause.
class IoFailure : public std::runtime_error {
 public:
  explicit IoFailure(const std::string& message, base::IoKind kind = base::IoKind::Other)
      : std::runtime_error(message), kind_(kind) {}
  static IoFailure from_errno(int err);
  base::IoKind kind() const { return kind_; }

 private:
  base::IoKind kind_;
};

[[noreturn]] void fail(const std::string& message);
[[noreturn]] void fail_errno(int err);

// Runs f; any exception it throws becomes the cause of `context`.
template <class F>
auto with_context(const std::string& context, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    std::throw_with_nested(CliError(context));
  }
}

// Like with_context, but an engine I/O error is carried as the bare
// operating-system error (one cause line, not the engine's two).
template <class F>
auto with_io_context(const std::string& context, F&& f) -> decltype(f());

// Rethrows the current exception with an engine I/O error reduced to its
// bare I/O text; anything else unchanged. Use inside a catch block.
[[noreturn]] void rethrow_as_io();

// Outermost message first, then every cause in order.
std::vector<std::string> error_chain(const std::exception_ptr& e);

// "Error: {}" with the outermost message, then "Caused by:" and the causes
// (one indented by four spaces, several numbered), ending with a line feed.
std::string format_error_report(const std::exception_ptr& e);

template <class F>
auto with_io_context(const std::string& context, F&& f) -> decltype(f()) {
  try {
    try {
      return f();
    } catch (...) {
      rethrow_as_io();
    }
  } catch (...) {
    std::throw_with_nested(CliError(context));
  }
}

}  // namespace morvane::cli
