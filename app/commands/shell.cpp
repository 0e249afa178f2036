// Commands of the window program frame: ending the program, the cancel flag,
// launch arguments, dialogs, addresses, dragging out, file associations.
#include <future>

#include "app/commands/archive_access.h"
#include "app/commands/browser_url.h"
#include "app/commands/commands.h"
#include "app/commands/drag.h"
#include "app/commands/password_strength.h"
#include "app/commands/progress.h"
#include "app/platform/registration.h"

namespace morvane::app {
namespace {

// The 39 extensions of the open-archive dialog's first filter.
const std::vector<std::string> kArchiveFilterExtensions = {
    "zip", "mrvn", "7z",   "rar", "tar", "gz",  "bz2",   "xz",   "br",   "zst", "lz4", "tgz", "tbz2",
    "txz", "tbr",  "tzst", "cab", "deb", "ar",  "iso",   "dmg",  "cpio", "msi", "jar", "war", "ear",
    "apk", "aab",  "ipa",  "xpi", "crx", "whl", "nupkg", "epub", "cbz",  "cbr", "cb7", "cbt", "vsix"};

// Shows the dialog and waits for the user's answer.
Json pick(CommandContext& ctx, DialogRequest request) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto chosen = answer->get_future();
  ctx.app.pick_path(std::move(request),
                    [answer](std::optional<std::string> path) { answer->set_value(std::move(path)); });
  const auto path = chosen.get();
  return path ? Json(*path) : Json(nullptr);
}

}  // namespace

NotAvailable::NotAvailable(std::string_view command)
    : std::runtime_error(std::string(command) + " is not available yet in this version of Morvane") {}

Json close_app(CommandContext& ctx) {
  ctx.app.exit(0);
  return nullptr;
}

Json cancel_compression(CommandContext&) {
  request_cancel();
  return nullptr;
}

Json cancel_operation(CommandContext&) {
  request_cancel();
  return nullptr;
}

Json get_archive_comment(CommandContext&, const std::string& archive_path) { return archive_comment(archive_path); }

Json check_password_strength(CommandContext&, const std::string& password) {
  return check_password_strength_json(password);
}

Json get_launch_file(CommandContext&) { throw NotAvailable("get_launch_file"); }
Json get_launch_files(CommandContext&) { throw NotAvailable("get_launch_files"); }
Json get_launch_action(CommandContext&) { throw NotAvailable("get_launch_action"); }

Json start_drag(CommandContext& ctx, const Paths& paths, const OptText&) {
  const auto kept = existing_paths(paths);
  if (kept.empty()) return nullptr;
  try {
    ctx.app.start_drag(ctx.window, kept);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Native drag failed: ") + e.what());
  }
  return nullptr;
}

Json start_archive_drag(CommandContext& ctx, const std::string& archive_path, const Paths& entry_paths,
                        const OptText& password) {
  if (entry_paths.empty()) return nullptr;
  const auto list = prepare_archive_drag(drag_scratch_folder() / "items", archive_path, entry_paths, password,
                                         CANCEL_FLAG, extract_entries);
  if (list.empty()) return nullptr;
  try {
    ctx.app.start_drag(ctx.window, list);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Native archive drag failed: ") + e.what());
  }
  return nullptr;
}

Json open_in_browser(CommandContext& ctx, const std::string& url) {
  const std::string address = checked_browser_url(url);
  try {
    ctx.app.open_with_system(address);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to open URL in browser: ") + e.what());
  }
  return nullptr;
}

Json pick_archive_file(CommandContext& ctx, const OptText& default_path) {
  DialogRequest request;
  request.default_path = default_path;
  request.filters = {
      {"Supported Archives (*.zip, *.mrvn, *.7z, *.rar, *.tar.*, *.zst, *.lz4, *.br, *.cpio, *.msi, *.iso, *.cab, "
       "*.deb, *.dmg, *.jar, *.apk, *.epub)",
       kArchiveFilterExtensions},
      {"All Files (*.*)", {"*"}},
  };
  return pick(ctx, std::move(request));
}

Json pick_folder_dialog(CommandContext& ctx, const OptText& default_path) {
  DialogRequest request;
  request.directory = true;
  request.default_path = default_path;
  return pick(ctx, std::move(request));
}

Json get_file_associations(CommandContext&) {
  Json out = Json::object();
  for (const auto& [ext, on] : desktop_registration()->get_file_associations()) out[ext] = on;
  return out;
}

Json set_file_associations(CommandContext&, const FileAssociationMap& associations) {
  desktop_registration()->set_file_associations(AssociationFlags(associations.begin(), associations.end()));
  return nullptr;
}

}  // namespace morvane::app
