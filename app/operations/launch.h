// How the window program was started: the paths it was given and the first
// thing the front end should do with them.
//
// The desktop starts the program with paths, optionally with one of the
// switches its registration writes ("--extract-here", "--extract-to",
// "--compress"). Arguments are taken as raw bytes: a name that is not valid
// UTF-8 is tested for existence as it stands and never stops the program.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/launch_switches.h"

namespace morvane::app {

struct LaunchAction {
  std::string mode = "normal";            // "normal", "open", "compress", "extract_here", "extract_to"
  std::vector<std::string> files;         // the system's bytes
  std::optional<std::string> output_dir;  // the system's bytes
  // For the extract modes, the destination of each file in `files` (the
  // first is `output_dir`): the desktop hands several archives at once.
  std::vector<std::string> output_dirs;
};

// Whether a path names an existing file or folder (links followed).
using ExistsFn = std::function<bool(const std::string&)>;
bool path_exists(const std::string& path);

// The arguments that are neither switches nor missing paths, in order.
std::vector<std::string> usable_launch_paths(std::span<const std::string> args, const ExistsFn& exists = path_exists);

// What to do first with the launch arguments (everything after the program
// path). Pure: the once-only rule lives in take_launch_action.
LaunchAction decide_launch_action(std::span<const std::string> args, const ExistsFn& exists = path_exists);

// The first call in the process answers decide_launch_action; every later
// call answers "normal", so a reloaded page does not repeat an extraction.
LaunchAction take_launch_action(std::span<const std::string> args, const ExistsFn& exists = path_exists);

// The folder "Extract to subfolder" makes for an archive: beside it, named
// after the archive less its last extension, cleaned as a derived name.
std::string extract_to_folder(const std::string& archive);

// True when a single launched path is an archive to open: its lower-cased
// name ends with one of the archive suffixes or with an extension the
// desktop registration associates with the program.
bool is_launch_archive(std::string_view path);

}  // namespace morvane::app
