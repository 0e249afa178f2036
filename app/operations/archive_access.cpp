#include "app/operations/archive_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/operations/extraction.h"
#include "base/error.h"
#include "base/io.h"
#include "base/utf8.h"
#include "engine/extract.h"
#include "engine/format.h"
#include "formats/zip/reader.h"

namespace morvane::app {
namespace {

[[noreturn]] void throw_system(int err) {
  throw std::runtime_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace

std::string archive_format_name(const std::string& path) { return detect_format_name(path); }

std::string zip_archive_comment(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_system(errno);
  formats::zip::ZipReader reader(formats::zip::file_source(base::File(fd, path)));
  return base::utf8_lossy(reader.comment());
}

std::string archive_comment(const std::string& path) {
  if (archive_format_name(path) != "zip") return {};
  return zip_archive_comment(path);
}

std::vector<std::string> extract_entries(const std::string& archive, const std::string& out_dir,
                                         const std::optional<std::string>& password,
                                         std::span<const std::string> entries, const std::atomic<bool>& cancel) {
  DispatchRequest request;
  request.password = password;
  request.selected.emplace(entries.begin(), entries.end());
  request.cancel = &cancel;
  return std::move(dispatch_extract(archive, out_dir, request).renamed.first);
}

}  // namespace morvane::app
