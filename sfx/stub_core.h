// The self-extracting program's logic, kept free of the window system so
// the same code is tested natively and cross-built into the Windows stub.
//
// A self-extracting file is [stub program][ZIP payload][u64 payload offset]
// ["MORVANE\0"]; the stub finds its payload through that 16-byte trailer.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::sfx {

inline constexpr std::array<uint8_t, 8> kTrailerMagic = {'M', 'O', 'R', 'V', 'A', 'N', 'E', 0};
inline constexpr size_t kTrailerSize = 16;

struct PayloadRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// The payload of the program at `self`, or nothing when it carries none.
// Throws std::filesystem::filesystem_error when the file cannot be read.
std::optional<PayloadRange> find_payload(const std::filesystem::path& self);

// Entries (folders included) and the summed sizes of the entries.
struct PayloadSummary {
  uint64_t entry_count = 0;
  uint64_t total_size = 0;
};
// Nothing when the payload is not a readable ZIP archive.
std::optional<PayloadSummary> summarize_payload(const std::filesystem::path& self, const PayloadRange& payload);

// "1023 B", "1.0 KB", "1.00 MB", "1.00 GB".
std::string format_size(uint64_t bytes);

// The stub's switches; `args` holds every argument as UTF-8, the program
// path included.
struct CommandLine {
  bool silent = false;
  std::optional<std::string> destination;
};
CommandLine parse_command_line(const std::vector<std::string>& args);

// setup.exe in C:\Downloads proposes C:\Downloads\setup; the name goes
// through the entry-name sanitizer ("...exe" gives ExtractedArchive, CON.exe
// gives _CON).
std::filesystem::path default_destination(const std::filesystem::path& self);

// UTF-8 text to a path and back, the same on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// What a caller sees of a running extraction.
class ExtractObserver {
 public:
  virtual ~ExtractObserver() = default;
  // Before entry `index` (0-based) of `count`; `name` is its final component.
  virtual void on_entry(uint64_t index, uint64_t count, std::string_view name) = 0;
  // Asked between entries; true ends the extraction with ExtractCancelled.
  virtual bool stop_requested() = 0;
};

class ExtractCancelled : public std::runtime_error {
 public:
  ExtractCancelled() : std::runtime_error("Extraction cancelled") {}
};

// What an extraction did. Entries whose place was taken by another entry
// (names Windows takes for one: letter case, trailing dots and spaces,
// characters it forbids) are written under a unique name and listed as
// "{stored name} -> {path written}"; entries that could not be written are
// listed as "{stored name}: {reason}" and the run goes on with the next.
struct ExtractReport {
  uint64_t written = 0;  // files now on disk under the destination
  std::vector<std::string> renamed;
  std::vector<std::string> failed;
};

// How the target file system compares names: upper case where letter case
// does not count. The portable form covers ASCII; the Windows program uses
// the system's own mapping.
using NameFold = void (*)(std::string& utf8);
void fold_ascii_case(std::string& utf8);

// Extracts every entry below `destination` (created when missing, else a
// failure of the whole run). Names go through the same plan as every other
// extractor's, with `fold` deciding which names are one. Each file is
// written to a short temporary name beside its target and takes its final
// name only once its CRC-32 checked out. With `overwrite` off a file that
// was there before is kept and not counted. Throws ExtractCancelled, or on
// a failure that concerns no single entry (the payload or the destination).
ExtractReport extract_payload(const std::filesystem::path& self, const PayloadRange& payload,
                              const std::filesystem::path& destination, bool overwrite, ExtractObserver* observer,
                              NameFold fold = fold_ascii_case);

}  // namespace morvane::sfx
