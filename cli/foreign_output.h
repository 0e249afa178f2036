// Output names the console's compress subcommand refuses.
#pragma once

#include <filesystem>

namespace morvane::cli {

// Refuses an output path that would get a vault although its name says
// another format (".tar.zst", ".lz4", ".iso"...): a vault under such a name
// would mislead every tool and person that meets it. Names the console can
// write (vault, zip, 7z, the tar family, gz, bz2, xz) pass, as do names
// without any archive meaning.
void refuse_vault_under_foreign_name(const std::filesystem::path& output);

}  // namespace morvane::cli
