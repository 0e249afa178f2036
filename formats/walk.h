// The one folder walk behind every writer (ZIP, 7z, tar, the vault): which
// files and folders an archive receives from the inputs a user chose, and
// under which names.
//
//   - Inputs are taken in the given order. A link given as an input counts
//     as what it points to; below an input folder links are never followed
//     and never stored, so nothing outside the chosen folders is read and no
//     loop can make a walk run without end. Devices, FIFOs and sockets below
//     a folder are left out too; given as an input they are refused.
//   - Below a folder, each folder's items come in byte order of their names,
//     each subfolder right before its contents, so the same tree gives the
//     same archive whatever order the file system lists it in.
//   - Entry names keep the input's own name: the folder "photos" gives
//     "photos", "photos/2024", "photos/2024/a.jpg"; a file input gives its
//     last path component.
//   - Files named by `exclude` (the archive being written and its
//     temporary, by device and inode) are never taken, wherever they lie.
//   - Two inputs that would give the same entry name are refused before
//     anything is written: an archive must not hold two entries one name,
//     as extraction would keep only one of them.
//   - With `ignore_rules`, folders are filtered by formats/ignore.h (hidden
//     entries, .ignore, Git's ignore files); a file or folder given as an
//     input is always taken.
//   - A link left out below a folder is told to `link_left_out`, so the
//     user learns what the archive does not hold (an ignored link is not:
//     the rules asked for it to be left out).
//   - Every failure (an input that does not exist, a folder that cannot be
//     listed) ends the walk with an error naming the path: an archive that
//     silently lacks files would be reported as a success. Only the packers
//     that take what they can ask otherwise (take_what_can_be_read).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io_fwd.h"

namespace morvane::formats {

using FileId = std::pair<dev_t, ino_t>;

struct WalkOptions {
  bool ignore_rules = false;
  std::vector<FileId> exclude;
  // Checked before every item; a set flag ends the walk with the engine's
  // cancel error ("Compression cancelled by user").
  const std::atomic<bool>* cancel = nullptr;
  // Told of each link below a folder input that the walk leaves out.
  std::function<void(const std::filesystem::path& link)> link_left_out;
  // For the packers that take what they can (a self-extractor's payload,
  // files added to a ZIP archive), where a partial archive is what the user
  // asked for: an input that does not exist, is excluded or is neither file
  // nor folder, an item that cannot be read, a folder that cannot be listed
  // or that leads back to one containing it are passed over instead of
  // ending the walk; an input with no name of its own (".") is stored under
  // the name of the folder it is.
  bool take_what_can_be_read = false;
};

struct WalkItem {
  // Where to read it. A plain string: a std::filesystem::path splits itself
  // into its components when made, and making one for each entry was most
  // of the time a walk of a large tree took.
  std::string source;
  std::string name;  // as bytes, "/" between components; see entry_name_text()
  bool directory = false;
  size_t input = 0;   // index of the input it came from
  struct stat st {};  // of the item itself (of the target for an input given as a link)
};

// Told of each walked file as a writer has stored it, in walk order (for
// progress).
using FileDone = std::function<void(const WalkItem&)>;

// The items of `inputs`, in archive order. Throws base::ArchiveError (kind
// Io) naming the path that failed, or the cancel error.
std::vector<WalkItem> collect_input_files(const std::vector<std::filesystem::path>& inputs,
                                          const WalkOptions& options = {});

// The same walk, each item handed to `sink` as it is found, for a writer of
// very many files that keeps only part of each item. The check that no two
// items share a name is left to the caller (see repeated_keys).
void walk_input_files(const std::vector<std::filesystem::path>& inputs, const WalkOptions& options,
                      const std::function<void(WalkItem&&)>& sink);

// The items 0..count-1 whose key equals an earlier item's key, each with the
// first item of that key, in item order. `key_of` gives an item's key, or
// nothing for an item left out; it is called once for every item, from
// several threads at once, and again for items whose keys' hashes meet.
// Holds 16 bytes per item, not the keys.
std::vector<std::pair<size_t, size_t>> repeated_keys(size_t count,
                                                     const std::function<std::optional<std::string>(size_t)>& key_of);

// Refuses two inputs that would be stored under one name `name` (archive
// text), naming both sources: an I/O error of invalid input, shown as
// DuplicateName.
[[noreturn]] void refuse_same_name(const std::string& name, const std::string& first_source,
                                   const std::string& later_source);

// The name of an input inside an archive: its last component, a trailing
// separator ignored; empty for "/", "." and "..".
std::string input_base_name(const std::filesystem::path& input);

// A walked name as archive text: invalid UTF-8 replaced, every "\" a "/"
// (ZIP, 7z and the vault store text; tar keeps the bytes).
std::string entry_name_text(std::string_view name);

// The device and inode of an existing path (links followed), if any.
std::optional<FileId> file_id(const std::filesystem::path& path);

// The settings that keep an archive out of its own inputs: its temporary
// and a file already under its name are excluded.
WalkOptions walk_options_for(const base::AtomicFile& archive, const std::atomic<bool>* cancel,
                             bool ignore_rules = false);

// Sum of the sizes of the walked files.
uint64_t total_file_bytes(const std::vector<WalkItem>& items);

}  // namespace morvane::formats
