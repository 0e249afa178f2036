// Compiled into every program that uses mimalloc (morvane_program in
// Morvane.cmake), so the settings hold for the whole process.
//
// Fresh memory is faulted in a page at a time, and on some machines
// (virtual ones above all) each fault costs microseconds: reading or
// writing a large archive faults in tens of thousands of 4 KiB pages, more
// time than some of the decoding. The allocator maps its segments on huge
// pages where the system gives them (transparent huge pages), a fault per
// 2 MiB; where it does not, nothing changes.
//
// Memory freed and not used again within a while goes back to the system.
// The allocator's own while is 25 ms, shorter than the gaps in which a
// writer's threads pass their buffers round: it gave the pages back (every
// core stopping to flush its address translations) and faulted them in again
// a moment later, a tenth of a vault write's processor time. Half a second
// keeps them while work goes on and still returns them once it stops.
#include <mimalloc.h>

namespace {

[[maybe_unused]] const bool kSettings = [] {
  mi_option_enable(mi_option_large_os_pages);
  mi_option_set(mi_option_decommit_delay, 500);
  return true;
}();

}  // namespace
