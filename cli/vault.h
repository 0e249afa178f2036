// The vault branches of the subcommands, over the engine's reader, writer
// and extraction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/name_plan.h"
#include "base/output.h"
#include "cli/args.h"
#include "cli/formats.h"
#include "cli/password.h"

namespace morvane::cli {

// Lists the index; prints the encryption line for an encrypted vault.
void list_vault(const fs::path& archive, const std::optional<Secret>& password, const ListSink& row);
// Reads every file back with parity recovery and BLAKE3 checks.
void test_vault(const fs::path& archive, const std::optional<Secret>& password);
// Extracts every entry; `announce` prints the encryption line and gives the
// open failure its context (the "mrvn" kind, not "tar.br"/"br").
struct VaultExtraction {
  uint64_t count = 0;           // entries in the index
  base::ReportedNames renamed;  // written under another name, "{path} -> {rel}"
};
VaultExtraction extract_vault(const fs::path& archive, base::OutputFolder& out, const std::optional<Secret>& password,
                              bool announce);
// Tells the user of a link below a folder input that the archive leaves out.
void warn_link_left_out(const fs::path& link);

// Writes the vault: settings lines, one line per folder and file, summary.
void compress_vault(const commands::Compress& args, const std::vector<fs::path>& inputs,
                    const std::optional<Secret>& password);

}  // namespace morvane::cli
