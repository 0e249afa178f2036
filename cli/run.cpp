/*
 * Turns a command line into an exit status. Scratch left by earlier runs is cleared, the arguments
 * are parsed, the chosen subcommand runs, and standard output is checked before success is
 * returned. A failure in a subcommand or in that last check arrives as an exception, which is
 * printed to standard error and mapped to a status by its kind.
 */
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>

#include "base/error_kind.h"
#include "base/scratch.h"
#include "base/volumes.h"
#include "cli/commands.h"
#include "cli/errors.h"

namespace morvane::cli {

namespace {

// Joins the lambdas' call operators into one overload set, so std::visit picks the handler by the
// command's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The command is taken by mutable reference because its password is moved out; dispatch it once.
void dispatch(Commands& command) {
  std::visit(Overloaded{
                 [](commands::Compress& c) { cli_compress(c); },
                 [](commands::Extract& c) {
                   auto password = read_password(std::move(c.password), c.password_stdin);
                   cli_extract(c.archive, c.output, password);
                 },
                 [](commands::List& c) {
                   auto password = read_password(std::move(c.password), c.password_stdin);
                   cli_list(password, c.archive);
                 },
                 [](commands::Test& c) {
                   auto password = read_password(std::move(c.password), c.password_stdin);
                   cli_test(c.archive, password);
                 },
                 [](commands::Bench& c) { cli_bench(c.file); },
                 [](commands::Shred& c) { cli_shred(c.force, c.paths); },
             },
             command);
}

// A listing or report that never reached its reader is a failure, as it is
// for tar and zstd: flush everything and check that it was written.
void check_standard_output() {
  // Cleared so that an old errno from the subcommand is not reported as the cause; if none is set,
  // EIO stands in.
  errno = 0;
  std::cout.flush();
  bool failed = !std::cout;
  int err = errno;
  if (std::fflush(stdout) != 0) {
    failed = true;
    err = errno;
  }
  if (std::ferror(stdout)) failed = true;
  if (failed) with_context("Failed to write to standard output", [&] { fail_errno(err ? err : EIO); });
}

// Output already produced is flushed first, so it comes before the error on a shared terminal.
void report(const std::exception_ptr& e) {
  std::cout.flush();
  std::cerr << format_error_report(e) << std::flush;
}

}  // namespace

int run(int argc, char** argv) {
  // What a killed earlier run was reading a split set into.
  constexpr std::string_view kScratch[] = {base::kJoinedFolderPrefix};
  base::remove_abandoned_scratch(base::system_temp_folder(), kScratch);
  auto parsed = parse_command_line(argc, argv, std::cout, std::cerr);
  if (!parsed.cli) return parsed.exit_status;
  try {
    dispatch(parsed.cli->command);
    check_standard_output();
    return 0;
  } catch (const std::exception& e) {
    report(std::current_exception());
    return base::exit_status(base::failure_kind(e));
  } catch (...) {
    // Something not derived from std::exception has no kind to look up, so None supplies the
    // status.
    report(std::current_exception());
    return base::exit_status(base::ErrorKind::None);
  }
}

}  // namespace morvane::cli
