/*
 * Turns errno values and caught exceptions into short message texts.
 */
#include "app/operations/maintenance_support.h"

#include <cstring>
#include <filesystem>

#include "base/error.h"

namespace morvane::app {

std::string system_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

void throw_system_error(int err) { throw std::runtime_error(system_error_text(err)); }

std::string plain_text(const std::exception& e) {
  if (const auto* a = dynamic_cast<const base::ArchiveError*>(&e)) {
    // Without an I/O error, or with an OS code of 0, the archive error keeps its own message.
    if (const auto& io = a->io_error(); io && io->os_error() != 0) return system_error_text(io->os_error());
    return a->what();
  }
  // Using the code alone leaves out the paths that what() may carry.
  if (const auto* f = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
    return system_error_text(f->code().value());
  return e.what();
}

}  // namespace morvane::app
