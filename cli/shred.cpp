#include "cli/commands.h"
#include "cli/errors.h"

namespace morvane::cli {

void cli_shred(bool, const std::vector<fs::path>&) { fail("Shredding is not supported by this build of morvane"); }

}  // namespace morvane::cli
