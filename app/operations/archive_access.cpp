/*
 * Answers questions about an archive and extracts chosen entries by handing the work to the shared
 * format table and the extraction dispatcher; no state is kept between calls.
 */
#include "app/operations/archive_access.h"

#include "app/operations/extraction.h"
#include "app/operations/maintenance_support.h"
#include "base/utf8.h"
#include "formats/registry.h"

namespace morvane::app {

std::string archive_format_name(const std::string& path) { return detect_format_name(path); }

std::string archive_comment(const std::string& path) {
  const formats::FormatInfo* format = formats::identify_format(path, formats::Scope::Window);
  // An unknown format, or one without comments or an opener, answers the empty text before
  // open_archive can throw.
  if (!format || !format->comments || !format->open) return {};
  return base::utf8_lossy(with_plain_errors([&] { return formats::open_archive(*format, path)->info().comment; }));
}

std::vector<std::string> extract_entries(const std::string& archive, const std::string& out_dir,
                                         const std::optional<std::string>& password,
                                         std::span<const std::string> entries, const std::atomic<bool>& cancel) {
  DispatchRequest request;
  request.password = password;
  request.selected.emplace(entries.begin(), entries.end());
  // The request points at the caller's flag, so a cancel set during the extraction can still be
  // seen.
  request.cancel = &cancel;
  return std::move(dispatch_extract(archive, out_dir, request).renamed.first);
}

}  // namespace morvane::app
