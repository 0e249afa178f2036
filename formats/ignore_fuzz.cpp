// Reads arbitrary bytes as an ignore file (the first line is the path to
// test, the rest the patterns). Checks that matching stays within its
// answers, that a plain name added as the last pattern always decides for
// that name, as Git's last-match rule says, whatever came before it, and
// that the wildcard matcher takes any name literally once every byte of it
// is escaped, and anchored below any folders after "**/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/ignore.h"

namespace {

bool plain(const std::string& s) {
  if (s.empty() || s.front() == '/' || s.back() == '/' || s.find("//") != std::string::npos) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '/')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using morvane::formats::IgnorePatterns;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t nl = text.find('\n');
  const std::string path = text.substr(0, nl);
  const std::string rules = nl == std::string::npos ? std::string() : text.substr(nl + 1);

  const int decision = IgnorePatterns::parse(rules).match(path, false);
  if (decision < -1 || decision > 1) std::abort();
  IgnorePatterns::parse(rules).match(path, true);

  using morvane::formats::wildmatch;
  if (!path.empty() && path.find('\0') == std::string::npos) {
    std::string escaped;
    for (char c : path) escaped += std::string("\\") + c;
    if (!wildmatch(escaped, path, true) || !wildmatch(escaped, path, false)) std::abort();
    if (wildmatch(escaped, path + "x", true) || wildmatch(escaped, "x" + path, false)) std::abort();
    if (!wildmatch("**/" + escaped, "d/e/" + path, true) || !wildmatch("**/" + escaped, path, true)) std::abort();
  }

  if (plain(path)) {
    // A path with a "/" is anchored; so is the pattern made of it.
    if (IgnorePatterns::parse(rules + "\n" + path + "\n").match(path, false) != 1) std::abort();
    if (IgnorePatterns::parse(rules + "\n!" + path + "\n").match(path, false) != -1) std::abort();
  }
  return 0;
}
