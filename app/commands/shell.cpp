// Commands of the window program frame: ending the program, the cancel flag,
// launch arguments, dialogs, addresses, dragging out, file associations.
#include "app/bridge/progress.h"
#include "app/commands/answers.h"
#include "app/commands/commands.h"
#include "app/operations/archive_access.h"
#include "app/operations/drag.h"
#include "app/operations/extraction.h"
#include "app/operations/launch.h"
#include "app/operations/password_strength.h"
#include "app/platform/registration.h"
#include "base/utf8.h"
#include "formats/registry.h"

namespace morvane::app {
namespace {

// The extensions of the open-archive dialog's first filter.
std::vector<std::string> archive_filter_extensions() {
  // The names keep the registry's order, and the strings are copies that the dialog request can
  // own.
  std::vector<std::string> out;
  for (const formats::FormatName* n : formats::names_for(formats::use::OpenDialog)) out.emplace_back(n->name);
  return out;
}
// Shows the dialog; the user's answer answers the call, and the worker is
// free while the dialog is open.
Json pick(CommandContext& ctx, DialogRequest request) {
  // Shared ownership keeps the slot alive after pick returns, until the dialog's callback has
  // resolved it.
  auto slot = std::make_shared<AnswerSlot>(ctx.answer_later());
  ctx.app.pick_path(std::move(request), [slot](std::optional<std::string> path) {
    // A dialog closed without a choice answers null, which is not an error; a chosen path travels
    // in its wire form.
    slot->resolve(path ? Json(path_to_wire(*path)) : Json(nullptr));
  });
  // This null is not what the caller receives: answer_later has taken over the answer, and the
  // callback gives it.
  return nullptr;
}

}  // namespace

// Absent values keep their keys: a default action gives mode "normal", empty arrays and a null
// output_dir, so a reader need not test whether a key exists. The order of the assignments is the
// order of the keys in the text.
Json to_json(const LaunchAction& a) {
  Json out = Json::object();
  out["mode"] = a.mode;
  out["files"] = Json::array();
  for (const auto& f : a.files) out["files"].push_back(path_to_wire(f));
  out["output_dir"] = a.output_dir ? Json(path_to_wire(*a.output_dir)) : Json(nullptr);
  out["output_dirs"] = Json::array();
  for (const auto& d : a.output_dirs) out["output_dirs"].push_back(path_to_wire(d));
  return out;
}

// The warning is null when there is none, while suggestions stays an array even when empty.
Json to_json(const PasswordStrength& s) {
  Json out = Json::object();
  out["score"] = s.score;
  out["crack_time"] = s.crack_time;
  out["warning"] = s.warning ? Json(*s.warning) : Json(nullptr);
  out["suggestions"] = s.suggestions;
  return out;
}

Json close_app(CommandContext& ctx) {
  ctx.app.exit(0);
  return nullptr;
}

// Sets the same process-wide flag as cancel_operation, so either command stops whichever operation
// is polling it. The answer comes at once and does not wait for that operation to end.
Json cancel_compression(CommandContext&) {
  request_cancel();
  return nullptr;
}

Json cancel_operation(CommandContext&) {
  request_cancel();
  return nullptr;
}

Json get_archive_comment(CommandContext&, const std::string& archive_path) { return archive_comment(archive_path); }

Json check_password_strength(CommandContext&, const std::string& password) { return to_json(rate_password(password)); }

// Gives the first usable launch path, or null when there is none. The arguments are filtered anew
// on each call and not used up, so this agrees with the first item of get_launch_files.
Json get_launch_file(CommandContext& ctx) {
  const auto paths = usable_launch_paths(ctx.app.launch_arguments());
  return paths.empty() ? Json(nullptr) : Json(path_to_wire(paths.front()));
}

Json get_launch_files(CommandContext& ctx) {
  Json out = Json::array();
  for (const auto& p : usable_launch_paths(ctx.app.launch_arguments())) out.push_back(path_to_wire(p));
  return out;
}

// Unlike the two commands above, this one takes the action: it is given out once per process, so a
// repeated call does not see it again.
Json get_launch_action(CommandContext& ctx) { return to_json(take_launch_action(ctx.app.launch_arguments())); }

// The unnamed last parameter is the icon path, which the command accepts but does not use. Paths
// that do not exist are dropped first; if none is left, the answer is null and no drag starts.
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

// A drag needs real files, so the chosen entries are extracted to disk before the desktop is asked
// to start it. An empty selection returns before the archive or the scratch folder is touched.
Json start_archive_drag(CommandContext& ctx, const std::string& archive_path, const Paths& entry_paths,
                        const OptText& password) {
  if (entry_paths.empty()) return nullptr;
  // This stands outside the try block, so a failed extraction keeps its own text; the "Native
  // archive drag failed" prefix marks failures of the desktop's drag alone. The body dereferences
  // ctx.cancel, and the command's row in the table carries kCancellable.
  const auto list = prepare_archive_drag(drag_scratch_folder() / "items", archive_path, entry_paths, password,
                                         *ctx.cancel, extract_entries, available_bytes);
  if (list.empty()) return nullptr;
  try {
    ctx.app.start_drag(ctx.window, list);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Native archive drag failed: ") + e.what());
  }
  return nullptr;
}

// Only web addresses, and none with a character that a shell or a command
// line could take for syntax: the address goes to whatever program the
// desktop has for it.
Json open_in_browser(CommandContext& ctx, const std::string& url) {
  // Both the checks and the final open use this trimmed view, so white space around a pasted
  // address does no harm, while a space inside it is still refused below.
  const std::string_view address = base::trim_white_space(url);
  if (!address.starts_with("http://") && !address.starts_with("https://"))
    throw std::runtime_error("Invalid URL protocol. Only http and https are allowed.");
  // Steps by whole UTF-8 sequences, which is why the increment stands at the end of the body.
  // Continuation bytes are thus not tested as if they were characters.
  for (size_t i = 0; i < address.size();) {
    const int n = base::utf8_sequence_length(address, i);
    const auto c = static_cast<unsigned char>(address[i]);
    // U+007F..U+009F: DEL, then C2 80..C2 9F.
    const bool c1 = c == 0x7F || (c == 0xC2 && n == 2 && static_cast<unsigned char>(address[i + 1]) <= 0x9F);
    // A negative n marks malformed UTF-8 and must throw here, before it is added to i as an
    // unsigned number. The bound 0x20 covers the space as well as the control characters.
    if (n < 0 || c <= 0x20 || c1 || std::string_view("\"&'<>^`|").find(char(c)) != std::string_view::npos)
      throw std::runtime_error("URL contains invalid or dangerous characters.");
    i += static_cast<size_t>(n);
  }
  try {
    ctx.app.open_with_system(std::string(address));
  } catch (const OpenFailed& e) {
    // Only OpenFailed is reworded, because it carries the code; other exceptions pass through
    // unchanged.
    throw std::runtime_error("Failed to open URL in browser (code: " + std::to_string(e.code) + ")");
  }
  return nullptr;
}

Json pick_archive_file(CommandContext& ctx, const OptText& default_path) {
  DialogRequest request;
  request.default_path = default_path;
  // The label is fixed text, but the extensions come from the format registry. A format added
  // there becomes selectable without a change here, yet is not named in the label.
  request.filters = {
      {"Supported Archives (*.zip, *.mrvn, *.7z, *.rar, *.tar.*, *.zst, *.lz4, *.br, *.cpio, *.msi, *.iso, *.cab, "
       "*.deb, *.dmg, *.jar, *.apk, *.epub)",
       archive_filter_extensions()},
      {"All Files (*.*)", {"*"}},
  };
  return pick(ctx, std::move(request));
}

// No filters are set, as the dialog picks directories.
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
  // The map from the call is copied into the type that the registration takes.
  desktop_registration()->set_file_associations(AssociationFlags(associations.begin(), associations.end()));
  return nullptr;
}

// The group's rows of the command table. Arguments are read in the order
// listed; the first failure ends the call before the body runs.
std::span<const CommandEntry> shell_commands() {
  // Static, because the returned span only points at the rows and must stay valid after the call.
  static const CommandEntry rows[] = {
      {{"close_app", kSync}, [](const ArgReader&, CommandContext& c) { return close_app(c); }},
      {{"cancel_compression", kSync}, [](const ArgReader&, CommandContext& c) { return cancel_compression(c); }},
      {{"cancel_operation", kSync}, [](const ArgReader&, CommandContext& c) { return cancel_operation(c); }},
      {{"get_archive_comment", kSync},
       [](const ArgReader& a, CommandContext& c) { return get_archive_comment(c, a.required_path("archivePath")); }},
      {{"check_password_strength", kSync},
       [](const ArgReader& a, CommandContext& c) {
         return check_password_strength(c, a.required<std::string>("password"));
       }},
      {{"get_launch_file", kSync}, [](const ArgReader&, CommandContext& c) { return get_launch_file(c); }},
      {{"get_launch_files", kSync}, [](const ArgReader&, CommandContext& c) { return get_launch_files(c); }},
      {{"get_launch_action", kSync}, [](const ArgReader&, CommandContext& c) { return get_launch_action(c); }},
      {{"start_drag", kSync},
       [](const ArgReader& a, CommandContext& c) {
         // Each argument is read into a local first. C++ leaves the evaluation order of function
         // arguments open, so reading them inside the call could change which failure is reported.
         auto paths = a.required_paths("paths");
         auto icon = a.optional_path("icon");
         return start_drag(c, paths, icon);
       }},
      {{"start_archive_drag", kSync, kCancellable},
       [](const ArgReader& a, CommandContext& c) {
         // Read in this order for the same reason: a bad archive path is reported before a bad
         // entry list.
         auto archive = a.required_path("archivePath");
         auto entries = a.required_paths("entryPaths");
         auto password = a.optional<std::string>("password");
         return start_archive_drag(c, archive, entries, password);
       }},
      {{"open_in_browser", kAsync},
       [](const ArgReader& a, CommandContext& c) { return open_in_browser(c, a.required<std::string>("url")); }},
      {{"pick_archive_file", kAsync},
       [](const ArgReader& a, CommandContext& c) { return pick_archive_file(c, a.optional_path("defaultPath")); }},
      {{"pick_folder_dialog", kAsync},
       [](const ArgReader& a, CommandContext& c) { return pick_folder_dialog(c, a.optional_path("defaultPath")); }},
      {{"get_file_associations", kAsync}, [](const ArgReader&, CommandContext& c) { return get_file_associations(c); }},
      {{"set_file_associations", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         return set_file_associations(c, a.required<FileAssociationMap>("associations"));
       }},
  };
  return rows;
}

}  // namespace morvane::app
