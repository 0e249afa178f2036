// Showing one archive entry with the desktop's default application.
//
// The entry is extracted into a fresh private folder (0700) below this
// process's preview folder, so a leftover of another archive or another
// preview is never what gets opened, and the preview folder is removed when
// the program ends: a decrypted entry does not outlive the program. Entries
// whose opening would run a program (executables, scripts, desktop
// launchers, shortcuts, packages, web pages, anything not known to be a
// passive document) are opened only when the caller confirms.
#pragma once

#include <atomic>
#include <cstdint>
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

// Whether opening a file with its default application could run code or
// act on the system, so the user must confirm first: anything the desktop
// takes for a type that is not a passive document (text, image, audio,
// video, PDF, office), and programs, scripts and launchers known by their
// name or their first bytes (`head`, the file's start) whatever type the
// desktop guesses. `executable`: the file has an execute permission.
bool opens_as_program(std::string_view name, std::span<const uint8_t> head, bool executable = false);

// Whether a MIME type is a document that its default application only
// shows.
bool is_passive_document_type(std::string_view mime);

struct PreviewRequest {
  std::string archive;
  std::string entry;
  std::optional<std::string> password;
  bool confirmed = false;  // the user agreed to run a program entry
};

// Opens a path with the desktop's default application; throws its failure.
using OpenFn = std::function<void(const std::string& path)>;

// Bytes left for a folder's file system; nothing when that cannot be told.
using FreeSpace = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;

// Checks that the entry fits in the space left, extracts, checks and opens
// it; answers the opened path. Throws the texts the front end shows.
std::string preview_entry(const PreviewRequest& request, const std::atomic<bool>& cancel, const OpenFn& open,
                          const FreeSpace& free_space);

// The process's preview folder (created on first use) and its removal, also
// registered to run when the program exits.
std::filesystem::path preview_root();
void remove_preview_root();

}  // namespace morvane::app
