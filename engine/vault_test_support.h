// The vault engine's tests: a scratch folder that also writes vaults
// through the real writer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/test_support.h"
#include "engine/writer.h"

namespace morvane::vault::testing {

namespace fs = std::filesystem;
using base::testing::random_bytes;
using base::testing::ScratchFolder;
using base::testing::text_bytes;

class ScratchDir : public ScratchFolder {
 protected:
  // Writes a vault from (name, content) pairs; files are staged under in/.
  fs::path make_vault(const std::vector<std::pair<std::string, std::string>>& files, WriterState& st,
                      const std::string& vault_name = "v.mrvn") {
    std::vector<InputItem> items;
    int k = 0;
    for (const auto& [name, data] : files) items.push_back({put("in/" + std::to_string(k++), data), name});
    fs::path target = dir_ / vault_name;
    write_vault_file(target, items, st);
    return target;
  }
};

}  // namespace morvane::vault::testing
