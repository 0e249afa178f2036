// Drives the vault engine the way the programs do, for the comparison
// scripts in this folder:
//   morvane_vault_bench write DIR OUT [fast|balanced|maximum] [PASSWORD]
//   morvane_vault_bench extract VAULT DIR [PASSWORD]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/extract.h"
#include "engine/writer.h"

using namespace morvane::vault;
using namespace morvane::base;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  try {
    if (argc >= 4 && std::strcmp(argv[1], "write") == 0) {
      // A trailing slash leaves an empty filename, so "/tmp/data/" is cut back to "/tmp/data" and
      // both spellings give the same entry names.
      fs::path root = fs::absolute(argv[2]).lexically_normal();
      if (!root.has_filename()) root = root.parent_path();
      // For "/tmp/data" the parent "/tmp" has 4 characters, plus 1 for the slash, so
      // "/tmp/data/a.txt" is stored as "data/a.txt".
      const size_t prefix = root.parent_path().string().size() + 1;  // names start at the folder's own name
      std::vector<InputItem> items;
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) items.push_back({e.path(), e.path().string().substr(prefix)});
      // Directory iteration order is unspecified; sorting by name hands the writer the same order
      // on each run over the same folder.
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      WriterState st;
      std::string level = argc >= 5 ? argv[4] : "balanced";
      // Any word other than "fast" and "maximum" selects Balanced.
      st.options = VaultOptions::for_level(level == "fast"      ? CompressionLevel::Fast
                                           : level == "maximum" ? CompressionLevel::Maximum
                                                                : CompressionLevel::Balanced);
      // The password is positional and follows the level, so a level must be given to use one.
      if (argc >= 6) st.password = argv[5];
      VaultWriteSummary s = write_vault_file(argv[3], items, st);
      std::printf("files=%zu input=%llu output=%llu chunks=%u\n", s.file_count, (unsigned long long)s.input_bytes,
                  (unsigned long long)s.output_bytes, s.chunk_count);
      return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "extract") == 0) {
      std::atomic<bool> cancel{false};
      std::optional<std::string_view> pw;
      if (argc >= 5) pw = argv[4];
      ExtractResult r = extract_vault(argv[2], argv[3], pw, {}, cancel);
      std::printf("files=%llu failed=%llu\n", (unsigned long long)r.succeeded, (unsigned long long)r.failed);
      // Status 1 covers both a partly failed extraction and an exception; 2 below means the
      // arguments fitted neither command.
      return r.failed ? 1 : 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s write DIR OUT [fast|balanced|maximum] [PASSWORD] | extract VAULT DIR [PASSWORD]\n",
               argv[0]);
  return 2;
}
