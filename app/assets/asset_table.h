// The front end's files, compiled into the program as Brotli streams in a
// perfect-hash table (generated at build time from ui/dist by
// morvane-asset-gen), and the rules by which the shell serves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/phf.h"

namespace morvane::app {

struct AssetEntry {
  std::string_view path;      // "/assets/index-1a2b3c4d.js": leading "/", "/" separators, case-sensitive
  const unsigned char* data;  // one complete Brotli stream of the whole file
  size_t size;
};

struct PageScriptHashes {
  std::string_view page;                     // "/index.html"
  std::span<const std::string_view> hashes;  // "'sha256-...'" sources of the page's inline scripts
};

struct AssetTable {
  uint64_t seed;
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> entries;
  // Hash sources that apply to every HTML page.
  std::span<const std::string_view> global_script_hashes;
  // Keyed by page path; same seed as the assets.
  std::span<const Displacement> page_displacements;
  std::span<const PageScriptHashes> pages;
};

// The table built from ui/dist (generated source).
extern const AssetTable FRONTEND_ASSETS;

// The entry stored under exactly `path`, or null.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

// The complete decompressed file, or nothing when the path is not a key or
// its stream does not decode; partial content is never returned.
std::optional<std::string> get_asset(const AssetTable& table, std::string_view path);

// Decodes one whole Brotli stream; nothing on a malformed or truncated one.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

// The global hashes, then the page's own.
std::vector<std::string_view> page_script_hashes(const AssetTable& table, std::string_view page);

std::string_view content_type_for(std::string_view path);

struct ServedAsset {
  std::string key;  // the table key that was served
  std::string content_type;
  std::string body;
  std::string csp;  // empty for everything but HTML
};

// Serves a request path ("/", "/extract", "/assets/x.js"): the path itself,
// then with ".html", then with "/index.html", then "/index.html". HTML
// responses carry `base_csp` with the page's script hashes added. Nothing
// when not even "/index.html" can be served.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view base_csp);

// `csp` with `hashes` added as script sources. The policy has no script-src
// of its own, so one is made from default-src's sources.
std::string csp_with_script_hashes(std::string_view csp, std::span<const std::string_view> hashes);

}  // namespace morvane::app
