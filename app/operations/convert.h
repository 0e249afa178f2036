// Converting an archive into the format its destination's name asks for:
// the source is extracted into a private scratch folder, which is then packed
// into the destination and removed on every path (it may hold the decrypted
// content of an encrypted source). The first entry that cannot be extracted
// (damaged, wrong password) fails the conversion with its name, so a
// destination never silently misses files. The destination appears only
// when complete.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/bridge/app_handle.h"

namespace morvane::app {

// The password opens the source and protects the destination (vaults and
// ZIP archives only). Sends "compress_progress" 0 at the start and 100 at
// the end as bare numbers, and the stages of both phases in between.
// `cancel` stops both phases.
void convert_archive_file(AppHandle& app, const std::string& source, const std::string& dest,
                          const std::optional<std::string>& password, const std::atomic<bool>& cancel);

}  // namespace morvane::app
