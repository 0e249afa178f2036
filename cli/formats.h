// What the console's subcommands share about formats.
//
// Reading goes through formats/registry.h and the shared loops of
// formats/loops.h for every format, the vault included (the console's own
// words for them are in cli/foreign_read.h). Writing goes through the
// writer table of formats/writers.h (compress.cpp), the vault's through
// cli/vault.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/name_plan.h"
#include "base/output.h"
#include "cli/detect.h"
#include "cli/password.h"

namespace morvane::cli {

namespace fs = std::filesystem;

// The final line of every successful verification.
void print_verification_succeeded(std::chrono::nanoseconds elapsed);

// Fails naming each entry in `names` when there is any: "{n}{what}" over
// the names, one a line.
void fail_unrestorable(const base::ReportedNames& names, const char* what);

}  // namespace morvane::cli
