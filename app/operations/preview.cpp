#include "app/operations/preview.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/operations/extraction.h"
#include "app/operations/maintenance_support.h"
#include "app/platform/content_type.h"
#include "app/platform/files.h"
#include "app/platform/process_scratch.h"
#include "base/ascii.h"
#include "base/paths.h"

namespace morvane::app {

namespace fs = std::filesystem;

namespace {

// Names the desktop runs, or hands to an interpreter, when opened.
constexpr std::array<std::string_view, 33> kProgramExtensions = {
    "exe",     "bat",      "cmd",  "scr", "vbs", "ps1", "msi", "vbe", "wsf", "hta", "cpl",
    "reg",     "lnk",      "js",   "jse", "inf", "pif", "com", "jar", "msc", "sh",  "run",
    "desktop", "appimage", "bash", "zsh", "csh", "ksh", "py",  "pl",  "rb",  "php", "command"};

ProcessScratchFolder& preview_scratch() {
  static auto* folder = new ProcessScratchFolder(kPreviewFolderPrefix);
  return *folder;
}

// Passive types by their exact name: a family such as text/* would let
// scripts (text/x-python) and web pages (text/html) through.
constexpr std::array<std::string_view, 22> kPassiveTypes = {
    "text/plain",
    "text/markdown",
    "text/x-markdown",
    "text/csv",
    "text/tab-separated-values",
    "text/x-log",
    "text/x-readme",
    "application/pdf",
    "application/rtf",
    "application/msword",
    "application/vnd.ms-excel",
    "application/vnd.ms-powerpoint",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.oasis.opendocument.text",
    "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.presentation",
    "application/vnd.oasis.opendocument.graphics",
    "application/vnd.oasis.opendocument.formula",
    "application/epub+zip",
    "application/json",
};

// Enough of a file for the MIME database's content rules.
std::vector<uint8_t> file_head(const fs::path& path) { return platform::read_head(path, 4096); }

}  // namespace

bool is_passive_document_type(std::string_view mime) {
  // Media is shown, never run; an SVG image is a document a browser may
  // open with its scripts.
  for (std::string_view family : {"image/", "audio/", "video/"})
    if (mime.starts_with(family)) return !mime.starts_with("image/svg");
  return std::find(kPassiveTypes.begin(), kPassiveTypes.end(), mime) != kPassiveTypes.end();
}

bool opens_as_program(std::string_view name, std::span<const uint8_t> head, bool executable) {
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    const std::string ext = base::ascii_lower(name.substr(dot + 1));
    if (std::find(kProgramExtensions.begin(), kProgramExtensions.end(), ext) != kProgramExtensions.end()) return true;
  }
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  // ELF and PE programs and desktop launchers under any name.
  if (text.starts_with("\x7f"
                       "ELF") ||
      text.starts_with("MZ") || text.find("[Desktop Entry]") != std::string_view::npos)
    return true;
  // A script line after a byte-order mark or blank space still makes a
  // script for a desktop that looks past them.
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) body.remove_prefix(1);
  if (body.starts_with("#!")) return true;
  const std::string type = platform::desktop_content_type(name, head);
  // Executable text is a script to a shell whatever its first line.
  if (executable && type.starts_with("text/")) return true;
  return !is_passive_document_type(type);
}

fs::path preview_root() { return preview_scratch().path(); }

void remove_preview_root() { preview_scratch().remove(); }

std::string preview_entry(const PreviewRequest& request, const std::atomic<bool>& cancel, const OpenFn& open,
                          const FreeSpace& free_space) {
  const auto safe = base::sanitize_entry_path(request.entry);
  if (!safe) throw std::runtime_error("Invalid entry path");

  const fs::path root = preview_root();
  require_room_for_entries(request.archive, request.password, std::span(&request.entry, 1), root, free_space, &cancel);
  // A fresh folder per preview: nothing found in it can come from elsewhere.
  int err = 0;
  const std::optional<std::string> made = platform::make_unique_folder(root, &err);
  if (!made) throw_system_error(err);
  const fs::path folder = *made;

  DispatchRequest dispatch;
  dispatch.password = request.password;
  dispatch.selected = std::vector<std::string>{request.entry};
  dispatch.cancel = &cancel;
  dispatch_extract(request.archive, folder, dispatch);

  const fs::path target = folder / *safe;
  const std::optional<struct stat> st = platform::status_of(target, false);
  if (!st) throw std::runtime_error("Entry not found after extraction: " + request.entry);
  if (S_ISREG(st->st_mode) && !request.confirmed &&
      opens_as_program(target.filename().string(), file_head(target), (st->st_mode & 0111) != 0))
    throw std::runtime_error(std::string(kPreviewConfirmPrefix) + "opening " + target.filename().string() +
                             " would run it as a program");
  try {
    open(target.string());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to open preview: ") + e.what());
  }
  return target.string();
}

}  // namespace morvane::app
