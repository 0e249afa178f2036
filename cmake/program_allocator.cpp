// Compiled into every program that uses mimalloc (morvane_program in
// Morvane.cmake), so the setting holds for the whole process.
//
// Fresh memory is faulted in a page at a time, and on some machines
// (virtual ones above all) each fault costs microseconds: reading or
// writing a large archive faults in tens of thousands of 4 KiB pages, more
// time than some of the decoding. The allocator maps its segments on huge
// pages where the system gives them (transparent huge pages), a fault per
// 2 MiB; where it does not, nothing changes.
#include <mimalloc.h>

namespace {

[[maybe_unused]] const bool kHugePages = [] {
  mi_option_enable(mi_option_large_os_pages);
  return true;
}();

}  // namespace
