// What the frame's commands need of archives, in one place: the format name
// of a file, the comment of a ZIP archive, and extracting chosen entries for
// a drag. Kept behind these few functions so that the frame follows the
// shared format table and extraction dispatcher as they grow.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane::app {

// The kind name of the file, as the reading commands name it.
std::string archive_format_name(const std::string& path);

// The get_archive_comment command: the archive's comment, invalid UTF-8
// shown as U+FFFD; the empty text for a format that stores none. Throws the
// system's text when the file cannot be opened and the reader's text when it
// is not readable as its format.
std::string archive_comment(const std::string& path);

// Extracts `entries` (names as listed) of the archive into `out_dir`, which
// exists. Answers the entries written under another name than their own
// ("{name} -> {rel}"), the first few of them. Throws the extraction's error text.
std::vector<std::string> extract_entries(const std::string& archive, const std::string& out_dir,
                                         const std::optional<std::string>& password,
                                         std::span<const std::string> entries, const std::atomic<bool>& cancel);

}  // namespace morvane::app
