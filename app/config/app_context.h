// The window program's compiled-in configuration: identity, the one window,
// the content-security policy and the embedded front end. Built once at
// start-up and read-only afterwards; nothing outside the program changes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/asset_table.h"

namespace morvane::app {

inline constexpr std::string_view kProductName = "Morvane";
// From build-settings.json, through the build.
inline constexpr std::string_view kVersion = MORVANE_VERSION;
// Names the per-user folders of the program (the web view's profile lives
// under the data folder of this name).
inline constexpr std::string_view kIdentifier = "com.halvenor.morvane";
// The scheme the front end is served under, and its one origin.
inline constexpr std::string_view kAppScheme = "morvane";
inline constexpr std::string_view kAppOrigin = "morvane://app";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Rgba {
  uint8_t r, g, b, a;
};

struct WindowSettings {
  std::string label;
  std::string url;  // page of the embedded assets
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = true;
  Rgba background{};
  bool resizable = true;
  bool decorations = true;
  bool file_drops = true;
  bool persistent_profile = true;
  bool prefer_dark_frame = false;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSettings window;
  std::string csp;
  PackageIdentity package;
  const AssetTable* assets = nullptr;
  // The process's arguments after the program path, as given.
  std::vector<std::string> launch_args;
};

// The policy every HTML page is served with; `scheme` is the shell's
// application scheme.
std::string content_security_policy(std::string_view scheme = kAppScheme);

// Throws std::invalid_argument when `text` is not MAJOR.MINOR.PATCH.
SemVer parse_version(std::string_view text);

AppContext build_app_context(const AssetTable& assets);

}  // namespace morvane::app
