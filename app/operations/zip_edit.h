// Changing a ZIP archive without extracting it: deleting entries, adding
// files and folders, replacing the archive comment.
//
// Every edit writes a complete new archive under a unique temporary name
// beside the archive, copying each kept entry as it is stored (compressed,
// and encrypted where it was, so no password is needed), and renames it over
// the archive only when it is complete. A failure at any step leaves the
// archive byte for byte as it was and removes the temporary; the new archive
// is read back before it replaces the old one, and keeps its owner, rights
// and any program in front of it. A read-only archive is refused. Edits of
// one archive run one after another, never at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace morvane::app {

// Removes the entries named exactly in `names`; a name ending in "/" is a
// folder and takes everything below it along ("docs/" removes "docs/" and
// "docs/a.txt", but neither "docs" nor "docs2/b.txt"). Answers how many
// entries went.
uint64_t delete_zip_entries(const std::string& archive, std::span<const std::string> names);

// Appends files, and the files below folders under the folder's own name;
// paths that do not exist are passed over. A name the archive already holds
// fails the edit: nothing is replaced. Answers how many files were added.
uint64_t add_files_to_zip(const std::string& archive, std::span<const std::string> inputs);

// Replaces the archive comment with `comment` (the empty text removes it).
void set_zip_archive_comment(const std::string& archive, const std::string& comment);

}  // namespace morvane::app
