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

namespace morvane::cli {

namespace fs = std::filesystem;

// Vault chunk codec; the index is the engine's codec id.
enum class CodecArg : uint8_t { Store, Zstd, LZ4, LZMA2 };
// Level and chunk target of a vault.
enum class LevelArg : uint8_t { Fast, Balanced, Maximum };
// Parity shards per chunk: 2, 4 or 8.
enum class EccArg : uint8_t { Low, Medium, High };

namespace commands {

struct Compress {
  fs::path output;
  LevelArg level = LevelArg::Balanced;
  CodecArg codec = CodecArg::Zstd;
  bool dedup = true;
  bool no_dedup = false;
  std::optional<Secret> password;
  bool password_stdin = false;
  std::optional<EccArg> ecc;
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

// The display names the compress summary prints.
std::string_view codec_arg_name(CodecArg c);
std::string_view level_arg_name(LevelArg l);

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
