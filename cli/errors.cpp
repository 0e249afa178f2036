/*
 * Raises the console's failures and turns a caught exception into the text shown to the user.
 * error_chain flattens an exception and its nested causes into a list, outermost first, and
 * format_error_report lays that list out. The list holds at least one line, since anything not
 * derived from std::exception becomes "unknown error"; the report relies on this when it takes the
 * first element.
 */
#include "cli/errors.h"

#include <cstdio>

#include "base/error.h"
#include "cli/text.h"

namespace morvane::cli {

IoFailure IoFailure::from_errno(int err) {
  return IoFailure(base::IoError::from_errno(err).message(), base::io_kind_from_errno(err));
}

void fail(const std::string& message) { throw CliError(message); }

void fail_errno(int err) { throw IoFailure::from_errno(err); }

void rethrow_as_io() {
  try {
    throw;
  } catch (const base::ArchiveError& e) {
    // The new IoFailure replaces the engine's exception, so the engine's wording drops out of the
    // chain. The bare throw below keeps the original object, with its type and nested causes.
    if (e.io_error()) throw IoFailure(e.io_error()->message(), e.io_error()->kind());
    throw;
  }
}

namespace {

// Messages quote names from archives and the file system: each is shown as
// terminal_text shows names, our own line breaks kept.
void collect(const std::exception& e, std::vector<std::string>& out) {
  out.push_back(terminal_text(e.what(), true));
  if (const auto* ae = dynamic_cast<const base::ArchiveError*>(&e)) {
    if (auto cause = ae->cause()) out.push_back(terminal_text(*cause, true));
  }
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    // Recursion comes after this exception's own text and carried cause, which keeps the list
    // ordered from outside in.
    collect(inner, out);
  } catch (...) {
    out.emplace_back("unknown error");
  }
}

// Continuation lines of a multi-line cause keep the cause's indent.
void append_indented(std::string& out, const std::string& text, size_t indent) {
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(indent, ' ');
  }
  out.push_back('\n');
}

}  // namespace

std::vector<std::string> error_chain(const std::exception_ptr& e) {
  std::vector<std::string> out;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    collect(ex, out);
  } catch (...) {
    out.emplace_back("unknown error");
  }
  return out;
}

std::string format_error_report(const std::exception_ptr& e) {
  auto chain = error_chain(e);
  std::string out = "Error: " + chain.front() + "\n";
  if (chain.size() == 1) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 2) {
    out += "    ";
    append_indented(out, chain[1], 4);
    return out;
  }
  for (size_t i = 1; i < chain.size(); ++i) {
    char num[32];
    // The number takes five columns and ": " two more, matching the indent of 7. The first cause,
    // chain[1], is numbered 0.
    std::snprintf(num, sizeof num, "%5zu: ", i - 1);
    out += num;
    append_indented(out, chain[i], 7);
  }
  return out;
}

}  // namespace morvane::cli
