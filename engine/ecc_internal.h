// Kernel selection of the parity code, for tests and benchmarks only.
//
// The fastest kernel the CPU supports is chosen on first use. Tests run every
// kernel against the same oracle; benchmarks measure each one. Switching is a
// process-wide setting: do it only while no other thread encodes or decodes.
#pragma once

#include <string_view>
#include <vector>

namespace morvane::vault::ecc_internal {

// Names of the kernels this CPU can run, fastest first; "table" (portable)
// is always last.
std::vector<std::string_view> available_kernels();

// Makes later calls use the named kernel. False when this CPU cannot run it.
bool use_kernel(std::string_view name);

// The kernel in use.
std::string_view current_kernel();

}  // namespace morvane::vault::ecc_internal
