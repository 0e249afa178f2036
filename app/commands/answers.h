// The answers of the commands whose results are records of app/operations/,
// as the page reads them (ui/src/api/contract.json): fields in this order,
// paths as wire text, names that are not UTF-8 with U+FFFD. Each is defined
// beside the command that answers it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/bridge/json.h"

namespace morvane::app {

struct ArchiveMetadata;
struct ExtractResult;
struct LaunchAction;
struct PasswordStrength;
struct RepairResult;
struct VerifyResult;

// commands/reading.cpp
JsonText list_answer(const std::string& archive_path, const std::optional<std::string>& password);
Json to_json(const ExtractResult& result);
// commands/maintenance.cpp
Json to_json(const VerifyResult& result);
Json to_json(const ArchiveMetadata& metadata);
Json to_json(const RepairResult& result);
// commands/shell.cpp
Json to_json(const LaunchAction& action);
Json to_json(const PasswordStrength& strength);

}  // namespace morvane::app
