// The listing, testing and extraction loops over any ArchiveReader. Both
// programs use these, for every format; a caller never switches on the
// format to read one.
//
// Every loop checks the cancel flag before each entry and names the entry
// an error belongs to: a failure inside an entry is rethrown nested in an
// EntryError, whose text the caller chooses (say "Corrupted ZIP entry:
// a.txt"), so the cause chain still holds the reader's own error.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/output.h"
#include "formats/archive.h"
#include "formats/loop_types.h"

namespace morvane::formats {

// The text an entry is shown by: its stored name, invalid UTF-8 replaced.
std::string shown_name(const Entry& entry);
// Folders, and names that end in a separator, are folders.
bool is_folder(const Entry& entry);

// One row per entry that is not a folder, in archive order, with its size
// (counted by decoding where the format records none, in bounded memory).
void list_archive(ArchiveReader& reader, const std::function<void(const Entry&, uint64_t size)>& row,
                  const LoopOptions& options = {});

// The warning of a test that found a vault's parity damaged and its data
// whole: valid, but the next damage to the data could not be rebuilt.
inline constexpr std::string_view kParityDamaged = "parity damaged, data intact; run repair";

struct TestResult {
  uint64_t files = 0;  // entries read to their end and verified
  // Stored chunks found damaged and rebuilt from parity on the way (the
  // vault), each counted once: the data came out whole, the archive is
  // damaged all the same.
  uint64_t chunks_rebuilt = 0;
  // Stored chunks whose data is whole but whose parity is damaged (the
  // vault): every file is intact, the parity needs a repair.
  uint64_t parity_damaged = 0;
  // Entries whose data is intact but that cannot be restored under their
  // own name here ("{name} (would be saved as {other})"): a test that finds
  // any has not shown that the archive restores as stored.
  base::ReportedNames unplaceable;
};

// Reads every entry that is not a folder to its end, so each checksum is
// checked; `verified` is called after each one, with the size read where
// the format records none. A reader's own test (test_all) takes the place
// of the loop.
TestResult test_archive(ArchiveReader& reader, const std::function<void(const Entry&)>& verified = {},
                        const LoopOptions& options = {});

// An entry's name as selections name it: every '\' read as '/'.
std::string selection_name(const Entry& entry);

// Writes every entry below `out` through its NamePlan: folders are created,
// everything else (links included, which become regular files holding their
// data, so nothing extracted can point anywhere; a hard link without data
// becomes a second name of the earlier file it names, which this run wrote
// inside `out`, or a copy of it where the file system makes no links) is
// written as a file. The
// first failure stops the run unless keep_going says otherwise; a file
// being written when it happens is removed and whatever was under its name
// stays.
// A reader's own extraction (extract_all) takes the place of the loop.
ExtractResult extract_archive(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& options = {});

}  // namespace morvane::formats
