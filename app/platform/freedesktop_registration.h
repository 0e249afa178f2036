// The registration in the form a freedesktop desktop reads, all of it under
// the user's own data and configuration folders:
//   applications/com.halvenor.morvane.desktop     "Open in Morvane" for the
//       archive types, with "Extract Here" and "Extract to subfolder" as
//       desktop actions; it also holds the stamp of the registration;
//   applications/com.halvenor.morvane.compress.desktop   "Add to Archive
//       with Morvane" for every file and folder;
//   mime/packages/com.halvenor.morvane.xml   the vault type and the archive
//       extensions the system's database does not name;
//   icons/hicolor/<size>/apps and /mimetypes   the program and vault icons;
//   mimeapps.list (configuration folder)   default handlers, as xdg-mime
//       sets them.
// Helpers (update-mime-database) are started by their full path with an
// argument vector, never through a shell or a search of PATH.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/registration.h"

namespace morvane::app {

struct XdgHome {
  std::filesystem::path data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME or ~/.config
};

// The MIME type a desktop knows an extension of association_extensions() by.
std::string_view association_mime_type(std::string_view ext);

inline constexpr std::string_view kDesktopId = "com.halvenor.morvane.desktop";
inline constexpr std::string_view kCompressDesktopId = "com.halvenor.morvane.compress.desktop";

// One argument of a desktop entry's Exec line, quoted and escaped.
std::string desktop_exec_argument(std::string_view arg);

class FreedesktopRegistration final : public DesktopRegistration {
 public:
  struct Options {
    XdgHome home;
    // The running program; nothing when it cannot be found.
    std::function<std::string()> program_path = running_program_path;
    // The application icon as an ICO file of PNG images.
    std::string icon_ico;
    // Runs a helper by its full path; the default spawns it and waits.
    std::function<void(const std::vector<std::string>& argv)> run;
  };

  explicit FreedesktopRegistration(Options options);
  static Options for_current_user();

  void register_at_startup() override;
  AssociationFlags get_file_associations() override;
  void set_file_associations(const AssociationFlags& associations) override;

 private:
  void write_icons(bool program_icon);
  void write_mime_package();
  void write_desktop_entries(const std::string& program, const std::optional<std::string>& stamp);
  std::filesystem::path desktop_path() const;
  std::optional<std::string> launcher_path(const std::string& program) const;

  Options opt_;
};

}  // namespace morvane::app
