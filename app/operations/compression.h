// The compression engine of the window program: one run writes one archive
// of any format the output name selects, the program's own vault or a
// foreign format, from files and folders on disk.
//
// Every road shares the same steps: the inputs are walked once (formats/
// walk.h, links inside folders never followed, the output never read as an
// input), the archive is written under a unique temporary name beside the
// output and renamed over it only when complete, so a failed or cancelled
// run leaves an existing file as it was and no partial archive behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/app_handle.h"
#include "app/bridge/options.h"
#include "engine/vault_options.h"

namespace morvane::app {

// The format an output name selects: "tar.gz", "zip", "7z", ... or "mrvn"
// (the vault) for every name no foreign writer claims.
std::string compression_format_for(std::string_view output);

// The vault options the page's choices select (their words in any ASCII
// case; an unknown word is the default).
vault::VaultOptions vault_options_for(const CompressionOptions& options);

// Writes `output` from `inputs` and answers the path of what was written:
// the output itself, or the first volume when the archive was split into
// several. Runs on the calling thread until the archive is complete (call
// it from blocking work, never from a runtime worker). Sends
// "compress_progress" / "compress_progress_pct" events to `app` and stops
// with "Compression cancelled by user" when `cancel` is set (the call's own
// token, progress.h). Throws std::runtime_error with the text the front end
// shows.
std::string run_compression(AppHandle& app, const std::vector<std::string>& inputs, const std::string& output,
                            const CompressionOptions& options, const std::atomic<bool>& cancel);

}  // namespace morvane::app
