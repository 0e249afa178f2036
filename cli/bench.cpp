#include "cli/commands.h"
#include "cli/errors.h"

namespace morvane::cli {

void cli_bench(const std::optional<fs::path>&) { fail("The benchmark is not supported by this build of morvane"); }

}  // namespace morvane::cli
