/*
 * Tells archive kinds apart and sends each request to the reader that fits. archive_format_name
 * decides from the first eight bytes and the file name; archive_comment and extract_entries both
 * start from its answer, the first going on to the ZIP reader and the second to the vault reader.
 */
#include "app/commands/archive_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/error.h"
#include "engine/extract.h"
#include "engine/format.h"
#include "engine/io.h"
#include "engine/utf8.h"
#include "formats/zip/reader.h"

namespace morvane::app {
namespace {

// The ZIP family by name, as the desktop names these packages.
constexpr std::string_view kZipExtensions[] = {"zip",  "jar",  "war",  "ear",  "apk",  "aab",  "ipa",
                                               "xpi",  "crx",  "whl",  "cbz",  "odt",  "ods",  "odp",
                                               "docx", "xlsx", "pptx", "vsix", "epub", "nupkg"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return out;
}

// Looks only behind the last slash, so a dot in a folder name does not count: "/a.b/Photos.ZIP"
// gives "zip", while "/a.b/notes" and the hidden file ".zip" give nothing.
std::string extension_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return ascii_lower(name.substr(dot + 1));
}

[[noreturn]] void throw_system(int err) {
  throw std::runtime_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace

// Never fails on a file it cannot open: no bytes are read then, and the name alone decides, so a
// missing "a.zip" is still "zip".
std::string archive_format_name(const std::string& path) {
  uint8_t head[8] = {};
  size_t got = 0;
  if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    while (got < sizeof head) {
      const ssize_t n = ::read(fd, head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  // The vault's magic comes before the name, so a vault renamed to "a.zip" is still "mrvn".
  if (got == sizeof head && std::equal(head, head + 8, vault::kVaultMagic.begin())) return "mrvn";
  const std::string ext = extension_of(path);
  if (std::find(std::begin(kZipExtensions), std::end(kZipExtensions), ext) != std::end(kZipExtensions)) return "zip";
  if (got >= 4 && head[0] == 'P' && head[1] == 'K' &&
      ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) || (head[2] == 7 && head[3] == 8)))
    return "zip";
  return "unknown";
}

std::string zip_archive_comment(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_system(errno);
  formats::zip::ZipReader reader(formats::zip::file_source(vault::File(fd, path)));
  return vault::utf8_lossy(reader.comment());
}

// A path not taken for a ZIP gives an empty comment without an error, but one named like a ZIP
// that cannot be opened throws.
std::string archive_comment(const std::string& path) {
  if (archive_format_name(path) != "zip") return {};
  return zip_archive_comment(path);
}

void extract_entries(const std::string& archive, const std::string& out_dir, const std::optional<std::string>& password,
                     std::span<const std::string> entries, const std::atomic<bool>& cancel) {
  const std::string format = archive_format_name(archive);
  if (format != "mrvn" && format != "unknown") {
    throw std::runtime_error("Dragging entries out of " + format + " archives is not available yet");
  }
  // Anything unrecognised goes to the vault reader, which names the problem.
  std::optional<std::string_view> pw;
  // No password stays distinct from an empty one; the view borrows the caller's string, which
  // outlives this call.
  if (password) pw = *password;
  vault::extract_vault(archive, out_dir, pw, entries, cancel);
}

}  // namespace morvane::app
