#include "app/platform/shell_integration.h"

namespace morvane::app {

// The desktop entries are written by the registration change that follows;
// until then start-up runs this step with nothing to write.
void register_shell_integration() {}

}  // namespace morvane::app
