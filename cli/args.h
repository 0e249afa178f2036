// The command line of the console program: six subcommands, their options,
// defaults and help texts, and the typed record a successful parse yields.
//
// CLI11 does the parsing and the help; on top of it this file adds what it
// lacks: the distinction between the short (-h) and long (--help) help, the
// `help` subcommand, suggestions for mistyped names, and uniform usage errors
// with exit status 2.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/password.h"
#include "engine/vault_options.h"

namespace morvane::cli {

namespace fs = std::filesystem;

namespace commands {

struct Compress {
  fs::path output;
  // The vault's choices (engine/vault_options.h), each a word of its table.
  vault::CompressionLevel level = vault::VaultOptions{}.level;
  vault::Codec codec = vault::VaultOptions{}.codec;
  bool dedup = true;
  bool no_dedup = false;
  std::optional<Secret> password;
  bool password_stdin = false;
  std::optional<vault::EccLevel> ecc;
  std::vector<fs::path> input;   // -i/--input, in command-line order
  std::vector<fs::path> inputs;  // positional
};

struct Extract {
  fs::path output = ".";
  std::optional<Secret> password;
  bool password_stdin = false;
  fs::path archive;
};

struct List {
  std::optional<Secret> password;
  bool password_stdin = false;
  fs::path archive;
};

struct Test {
  std::optional<Secret> password;
  bool password_stdin = false;
  fs::path archive;
};

struct Bench {
  std::optional<fs::path> file;
};

struct Shred {
  bool force = false;
  std::vector<fs::path> paths;
};

}  // namespace commands

using Commands = std::variant<commands::Compress, commands::Extract, commands::List, commands::Test, commands::Bench,
                              commands::Shred>;

struct Cli {
  Commands command;
};

// Outcome of parsing: either the record, or the exit status of a parse that
// the parser answered itself (help: 0, usage error: 2) after printing.
struct ParseOutcome {
  std::optional<Cli> cli;
  int exit_status = 0;
};

// Parses the process arguments. Help goes to `out`, errors to `err`.
// `argv` entries holding a password are overwritten once it has been taken
// out, so the process list no longer shows it.
ParseOutcome parse_command_line(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace morvane::cli
