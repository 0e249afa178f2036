// The window and the console read their users' choices from different
// places (the page's option record, the command line), but must write the
// same vault for the same choice: the options each builds are compared here,
// value for value.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/operations/compression.h"
#include "cli/args.h"
#include "cli/vault.h"
#include "engine/vault_options.h"

namespace morvane {
namespace {

using vault::CompressionLevel;
using vault::EccLevel;

// The console's options for a command line, parsed as the program parses it.
vault::VaultOptions console_options(std::vector<std::string> words) {
  words.insert(words.begin(), {"morvane", "compress", "-o", "out.mrvn"});
  words.push_back("input");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  std::ostringstream out, err;
  cli::ParseOutcome parsed = cli::parse_command_line(int(argv.size()), argv.data(), out, err);
  EXPECT_TRUE(parsed.cli) << err.str();
  if (!parsed.cli) return {};
  return cli::vault_options_for(std::get<cli::commands::Compress>(parsed.cli->command));
}

TEST(VaultOptions, WindowAndConsoleChooseTheSameForEachLevel) {
  struct Case {
    std::optional<std::string> level, codec, ecc;  // the same words to both; none: not given
    // What both must come to. The chunk targets decide where files are cut,
    // and so which chunks later vaults share: they never change.
    CompressionLevel want_level;
    vault::Codec want_codec;
    EccLevel want_ecc;
    uint64_t want_chunk_target;
  };
  const Case cases[] = {
      {"fast", "zstd", std::nullopt, CompressionLevel::Fast, vault::Codec::Zstd, EccLevel::None, 262144},
      {"balanced", "lz4", "low", CompressionLevel::Balanced, vault::Codec::Lz4, EccLevel::Low, 1048576},
      {"maximum", "lzma2", "high", CompressionLevel::Maximum, vault::Codec::Lzma2, EccLevel::High, 4194304},
      {"fast", "store", "medium", CompressionLevel::Fast, vault::Codec::Store, EccLevel::Medium, 262144},
      // Nothing chosen: the defaults, the same in both.
      {std::nullopt, std::nullopt, std::nullopt, CompressionLevel::Balanced, vault::Codec::Zstd, EccLevel::None,
       1048576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level.value_or("-") + " " + c.codec.value_or("-") + " " + c.ecc.value_or("-"));
    app::CompressionOptions page;
    page.level = c.level.value_or("");
    page.codec = c.codec.value_or("");
    page.dedup = true;
    page.ecc_level = c.ecc;
    std::vector<std::string> line;
    if (c.level) line.insert(line.end(), {"--level", *c.level});
    if (c.codec) line.insert(line.end(), {"--codec", *c.codec});
    if (c.ecc) line.insert(line.end(), {"--ecc", *c.ecc});
    const vault::VaultOptions window = app::vault_options_for(page);
    const vault::VaultOptions console = console_options(line);
    EXPECT_TRUE(window == console);
    EXPECT_EQ(window.level, c.want_level);
    EXPECT_EQ(window.codec, c.want_codec);
    EXPECT_EQ(window.ecc_level, c.want_ecc);
    EXPECT_EQ(window.chunk_target, c.want_chunk_target);
    EXPECT_TRUE(window.dedup);
  }
}

TEST(VaultOptions, DeduplicationOffInBothPrograms) {
  app::CompressionOptions page;
  page.dedup = false;
  const vault::VaultOptions console = console_options({"--no-dedup"});
  EXPECT_TRUE(app::vault_options_for(page) == console);
  EXPECT_FALSE(console.dedup);
}

}  // namespace
}  // namespace morvane
