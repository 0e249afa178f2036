/*
 * Extracts one archive entry into a folder of its own and passes the resulting path to an opener
 * supplied by the caller. preview_entry checks the entry name, makes the folder, extracts, looks
 * at what landed on disk and opens it last, so a failure at an earlier step throws with nothing
 * opened. The per-preview folders sit below one process-wide scratch folder, which preview_root
 * creates when it is missing and remove_preview_root deletes with its contents.
 */
#include "app/commands/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/commands/extraction.h"
#include "app/commands/maintenance_support.h"
#include "app/commands/process_scratch.h"
#include "engine/paths.h"

namespace morvane::app {

namespace fs = std::filesystem;

namespace {

// Names the desktop runs, or hands to an interpreter, when opened.
constexpr std::array<std::string_view, 33> kProgramExtensions = {
    "exe",     "bat",      "cmd",  "scr", "vbs", "ps1", "msi", "vbe", "wsf", "hta", "cpl",
    "reg",     "lnk",      "js",   "jse", "inf", "pif", "com", "jar", "msc", "sh",  "run",
    "desktop", "appimage", "bash", "zsh", "csh", "ksh", "py",  "pl",  "rb",  "php", "command"};

ProcessScratchFolder& preview_scratch() {
  static auto* folder = new ProcessScratchFolder("morvane_preview_");
  return *folder;
}

std::vector<uint8_t> file_head(const fs::path& path) {
  std::vector<uint8_t> head(512);
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting on a
  // FIFO without a writer. A failed open gives an empty head, which leaves the decision to the
  // extension.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  // Cut to what was read, so the buffer's zero padding is not taken for file content; a read error
  // (-1) gives an empty head.
  head.resize(n > 0 ? size_t(n) : 0);
  return head;
}

}  // namespace

bool opens_as_program(std::string_view name, std::span<const uint8_t> head) {
  // The last extension counts, in lower case: "a.txt.EXE" gives "exe". A name without a dot goes
  // straight to the content checks.
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(kProgramExtensions.begin(), kProgramExtensions.end(), ext) != kProgramExtensions.end()) return true;
  }
  auto starts = [&](std::string_view magic) {
    return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
  };
  // ELF and PE programs, scripts, and desktop launchers under any name.
  if (starts("\x7f"
             "ELF") ||
      starts("MZ") || starts("#!"))
    return true;
  // Searched through the whole head, not just at its start, because comment lines may stand before
  // the group header.
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  return text.find("[Desktop Entry]") != std::string_view::npos;
}

fs::path preview_root() { return preview_scratch().path(); }

void remove_preview_root() { preview_scratch().remove(); }

std::string preview_entry(const PreviewRequest& request, std::atomic<bool>& cancel, const OpenFn& open) {
  const auto safe = vault::sanitize_entry_path(request.entry);
  if (!safe) throw std::runtime_error("Invalid entry path");

  // A fresh folder per preview: nothing found in it can come from elsewhere.
  const fs::path root = preview_root();
  // mkdtemp replaces the X's inside templ itself, so the folder's name is read from templ only
  // after the call.
  std::string templ = (root / "XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw_system_error(errno);
  const fs::path folder = templ;

  cancel.store(false, std::memory_order_relaxed);
  DispatchRequest dispatch;
  dispatch.password = request.password;
  dispatch.selected = std::vector<std::string>{request.entry};
  dispatch.cancel = &cancel;
  dispatch_extract(request.archive, folder, dispatch);

  const fs::path target = folder / *safe;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) throw std::runtime_error("Entry not found after extraction: " + request.entry);
  // The head is read only while confirmation is missing. A confirmed retry extracts again, into
  // another new folder.
  if (S_ISREG(st.st_mode) && !request.confirmed && opens_as_program(target.filename().string(), file_head(target)))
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
