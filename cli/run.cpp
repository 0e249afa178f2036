#include <iostream>

#include "cli/commands.h"
#include "cli/errors.h"

namespace morvane::cli {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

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

}  // namespace

int run(int argc, char** argv) {
  auto parsed = parse_command_line(argc, argv, std::cout, std::cerr);
  if (!parsed.cli) return parsed.exit_status;
  try {
    dispatch(parsed.cli->command);
    std::cout.flush();
    return 0;
  } catch (...) {
    std::cout.flush();
    std::cerr << format_error_report(std::current_exception()) << std::flush;
    return 1;
  }
}

}  // namespace morvane::cli
