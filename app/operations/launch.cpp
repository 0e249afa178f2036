#include "app/operations/launch.h"

#include <glib.h>

#include <atomic>
#include <filesystem>

#include "app/platform/association_table.h"
#include "app/platform/files.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace morvane::app {
namespace {

std::atomic<bool> LAUNCH_ACTION_TAKEN{false};

bool is_switch(std::string_view arg) { return arg.starts_with("--"); }

// Full Unicode lower-casing, as the suffix test is defined on text; bytes
// that are not UTF-8 become U+FFFD first and so match no suffix.
std::string lower_text(std::string_view path) {
  const std::string text = base::utf8_lossy(path);
  gchar* lower = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = lower ? lower : "";
  g_free(lower);
  return out;
}

std::string parent_text(const std::filesystem::path& p) {
  std::string parent = p.parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

std::string extract_to_folder(const std::string& archive) {
  const std::filesystem::path file(archive);
  std::filesystem::path dir = parent_text(file);
  // The name less its last extension; a name that is only an extension
  // (".hidden") keeps it, since the stem is then the whole name.
  if (file.has_filename()) dir /= base::derived_folder_name(file.stem().string());
  return dir.string();
}

bool path_exists(const std::string& path) { return !path.empty() && platform::status_of(path, true).has_value(); }

bool is_launch_archive(std::string_view path) {
  const std::string lower = lower_text(path);
  // Every extension the registration offers to open opens here (".tar.gz"
  // by its ".gz").
  for (auto ext : association_extensions()) {
    if (lower.size() > ext.size() && lower.ends_with(ext) && lower[lower.size() - ext.size() - 1] == '.') return true;
  }
  return false;
}

std::vector<std::string> usable_launch_paths(std::span<const std::string> args, const ExistsFn& exists) {
  std::vector<std::string> out;
  for (const auto& arg : args)
    if (!is_switch(arg) && exists(arg)) out.push_back(arg);
  return out;
}

LaunchAction decide_launch_action(std::span<const std::string> args, const ExistsFn& exists) {
  LaunchAction action;
  bool here = false, to = false, compress = false;
  for (const auto& arg : args) {
    if (arg == kExtractHereSwitch) {
      here = true;
    } else if (arg == kExtractToSwitch) {
      to = true;
    } else if (arg == kCompressSwitch) {
      compress = true;
    } else if (!is_switch(arg) && exists(arg)) {
      action.files.push_back(arg);
    }
  }
  if (action.files.empty()) return action;
  if (here || to) {
    action.mode = here ? "extract_here" : "extract_to";
    for (const auto& f : action.files)
      action.output_dirs.push_back(here ? parent_text(std::filesystem::path(f)) : extract_to_folder(f));
    action.output_dir = action.output_dirs.front();
  } else if (!compress && action.files.size() == 1 && is_launch_archive(action.files.front())) {
    action.mode = "open";
  } else {
    action.mode = "compress";
  }
  return action;
}

LaunchAction take_launch_action(std::span<const std::string> args, const ExistsFn& exists) {
  if (LAUNCH_ACTION_TAKEN.exchange(true)) return LaunchAction{};
  return decide_launch_action(args, exists);
}

}  // namespace morvane::app
