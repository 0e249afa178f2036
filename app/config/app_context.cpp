/*
 * Assembles the window program's fixed settings and the two values derived from them: the
 * content-security policy text and the package version as three numbers. build_app_context calls
 * the other two functions, takes the rest from constants and keeps a pointer to the caller's asset
 * table. The build must define four host macros, or compilation stops at the check below.
 */
#include "app/config/app_context.h"

#include <charconv>
#include <stdexcept>
#include <vector>

// The hosts come from build-settings.json through the build, never from a
// copy here.
#if !defined(MORVANE_DOWNLOAD_ORIGIN) || !defined(MORVANE_UPDATE_ORIGIN) || !defined(MORVANE_CODE_HOST_API_ORIGIN) || \
    !defined(MORVANE_CODE_HOST_WEB_ORIGIN)
#error "the build passes the hosts of build-settings.json"
#endif

namespace morvane::app {

std::string content_security_policy(std::string_view scheme) {
  // A policy source that names a scheme ends in a colon: "morvane" becomes "morvane:", which
  // matches every address under that scheme.
  const std::string app = std::string(scheme) + ":";
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  // Scripts have no directive of their own: they fall back to default-src,
  // and HTML responses add their script hashes.
  const std::vector<Directive> directives = {
      {"default-src", {"'self'", app}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", app, "https:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src",
       {"'self'", app, MORVANE_DOWNLOAD_ORIGIN, MORVANE_UPDATE_ORIGIN, MORVANE_CODE_HOST_API_ORIGIN,
        MORVANE_CODE_HOST_WEB_ORIGIN}},
  };
  std::string out;
  for (size_t i = 0; i < directives.size(); ++i) {
    if (i) out += "; ";
    out += directives[i].name;
    for (const auto& s : directives[i].sources) out += " " + s;
  }
  out += ";";
  return out;
}

SemVer parse_version(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // from_chars takes no sign or leading space and reports a number too large for unsigned, so
    // "1..3" and "-1.0.0" both end here.
    if (ec != std::errc() || next == p) throw std::invalid_argument("bad version text: " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw std::invalid_argument("bad version text: " + std::string(text));
      ++p;
    }
  }
  if (p != end) throw std::invalid_argument("bad version text: " + std::string(text));
  return v;
}

AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = kVersion;
  ctx.identifier = kIdentifier;
  WindowSettings& w = ctx.window;
  w.label = "main";
  // The root path: the page's router shows the main window there.
  w.url = std::string(kAppOrigin) + "/";
  w.title = "Morvane - Compress \u2022 Encrypt \u2022 Protect";
  w.width = 1200;
  w.height = 760;
  w.min_width = 960;
  w.min_height = 600;
  w.background = {248, 250, 252, 255};
  ctx.csp = content_security_policy();
  ctx.package = {"Morvane", parse_version(kVersion), "you", "Morvane - Cross-Platform Compression Tool UI",
                 "morvane-ui"};
  // Only the address is kept, so the table must outlive the context.
  ctx.assets = &assets;
  return ctx;
}

}  // namespace morvane::app
