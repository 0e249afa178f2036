// Writing a vault, over the engine's writer (reading one goes through the
// shared reader contract, as every format does).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/output.h"
#include "cli/args.h"
#include "cli/formats.h"
#include "cli/password.h"
#include "engine/vault_options.h"

namespace morvane::cli {

// Tells the user of a link below a folder input that the archive leaves out.
void warn_link_left_out(const fs::path& link);

// The vault options the command line selects.
vault::VaultOptions vault_options_for(const commands::Compress& args);

// Writes the vault: settings lines, one line per folder and file, summary.
void compress_vault(const commands::Compress& args, const std::vector<fs::path>& inputs,
                    const std::optional<Secret>& password);

}  // namespace morvane::cli
