// The bodies of the six subcommands and the program's entry point.
//
// Every body prints its normal output on standard output and throws on
// failure; run() turns the outcome into the report and the exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "cli/args.h"
#include "cli/password.h"

namespace morvane::cli {

namespace fs = std::filesystem;

void cli_compress(commands::Compress& args);
void cli_extract(const fs::path& archive, const fs::path& output, const std::optional<Secret>& password);
void cli_list(const std::optional<Secret>& password, const fs::path& archive);
void cli_test(const fs::path& archive, const std::optional<Secret>& password);
void cli_bench(const std::optional<fs::path>& file);
void cli_shred(bool force, const std::vector<fs::path>& paths);

// Parses, dispatches, reports. Returns the process exit status: 0 success,
// 1 a failed subcommand, 2 a usage error (0 for help).
int run(int argc, char** argv);

}  // namespace morvane::cli
