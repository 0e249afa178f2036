// Showing one archive entry with the desktop's default application.
//
// The entry is extracted into a fresh private folder (0700) below this
// process's preview folder, so a leftover of another archive or another
// preview is never what gets opened, and the preview folder is removed when
// the program ends: a decrypted entry does not outlive the program. Entries
// whose opening would run a program (executables, scripts, desktop
// launchers, shortcuts) are opened only when the caller confirms.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane::app {

// The text that refuses a program entry until the user confirms; the front
// end recognises it by this beginning.
inline constexpr std::string_view kPreviewConfirmPrefix = "Confirmation required: ";

// Whether opening a file with its default application would run it: by its
// name's extension or by its first bytes (`head`, the file's start).
bool opens_as_program(std::string_view name, std::span<const uint8_t> head);

struct PreviewRequest {
  std::string archive;
  std::string entry;
  std::optional<std::string> password;
  bool confirmed = false;  // the user agreed to run a program entry
};

// Opens a path with the desktop's default application; throws its failure.
using OpenFn = std::function<void(const std::string& path)>;

// Extracts, checks and opens the entry; answers the opened path. Throws the
// texts the front end shows.
std::string preview_entry(const PreviewRequest& request, std::atomic<bool>& cancel, const OpenFn& open);

// The process's preview folder (created on first use) and its removal, also
// registered to run when the program exits.
std::filesystem::path preview_root();
void remove_preview_root();

}  // namespace morvane::app
