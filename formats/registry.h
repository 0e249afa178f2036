// Every format the system reads, detected and opened through one table.
//
// A format is one line of the table in registry.cpp: its kind name, the
// name endings that mark it, a test of its first bytes and an opener that
// returns its ArchiveReader. Both programs detect with detect_format and
// open with open_archive; nothing above formats/ switches on a format to
// read it.
//
// Detection runs these steps, the first answer winning:
//   1. a signature that decides over every name (the vault's magic);
//   2. compound name endings (".tar.gz", ".tgz"), byte for byte, in table
//      order;
//   3. the extension (after the last dot, not a leading one), ignoring
//      ASCII case;
//   4. the content: the first bytes against each signature in table order.
// Nothing identified, or a file that cannot be read, is taken as a vault,
// whose reader then names the real problem. Detection never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/archive.h"

namespace morvane::formats {

// What the caller knows when it opens an archive.
struct OpenOptions {
  // The password for encrypted data and headers; formats without
  // encryption ignore it. An absent password and an empty one differ.
  std::optional<std::string> password;
  // Told of what a reader passes over without failing, for the caller to
  // show (bytes after the last member of a gzip or bzip2 stream).
  std::function<void(const std::string& message)> warning = nullptr;
};

using Sniffer = bool (*)(std::span<const uint8_t> head);
using Opener = std::unique_ptr<ArchiveReader> (*)(const std::filesystem::path& path, const OpenOptions& options);

// Which formats a program's detection knows, and by which rules. The console
// program answers with a fixed set of kinds. The window program knows every
// format here and names more of them by extension (".jar", ".cbz", ".gzip"),
// compares the compound endings without regard to case, reads only the
// first 8 KiB for the content test and tells only the kinds that have a
// common signature by it. All is every format, by the console's rules.
enum class Scope : uint8_t { Console, Window, All };

// How the console program treats a format.
enum class ConsoleUse : uint8_t {
  None,   // unknown to its detection
  Named,  // detected and named, but read as a vault (whose reader refuses it)
  Read,   // read through the format's own reader
};

struct FormatInfo {
  std::string_view name;        // the kind name: "zip", "tar.gz", "mrvn"
  std::string_view suffixes;    // compound name endings, space-separated, case-sensitive
  std::string_view extensions;  // extensions without the dot, space-separated, any ASCII case
  Sniffer sniff;                // the content test; null when the format has no signature
  Opener open;                  // null when the format is detected but not read
  ConsoleUse console = ConsoleUse::None;
  bool magic_wins = false;  // the signature decides over every name (step 1)
  // Further endings and extensions the window program names this format by.
  std::string_view window_suffixes = "";
  std::string_view window_extensions = "";
  // Whether the window program's content test tells this format.
  bool window_sniff = true;
};

// How many leading bytes the content test reads (ISO 9660 puts its mark
// past 32 KiB); both programs' detection reads its fixed 8 KiB.
inline constexpr size_t kContentPeek = 64 * 1024;
inline constexpr size_t kConsoleContentPeek = 8192;

// The kind name the window program answers for a file nothing identifies.
inline constexpr std::string_view kUnknownFormat = "unknown";
// The kind name of the first volume of a split set (".001"); it has no
// reader of its own: the set is joined and the result read by its kind.
inline constexpr std::string_view kSplitFormat = "split001";

// The table, in detection order.
std::span<const FormatInfo> registered_formats();
// The format of a kind name, if any.
const FormatInfo* find_format(std::string_view name);
// The vault's line (the fallback of detection).
const FormatInfo& vault_format();

const FormatInfo& detect_format(const std::filesystem::path& path, Scope scope = Scope::All);
// The same without the fallback: nothing when no step identified the file.
const FormatInfo* identify_format(const std::filesystem::path& path, Scope scope = Scope::All);
// The kind name of identify_format, kUnknownFormat for nothing.
std::string_view format_name(const std::filesystem::path& path, Scope scope);
// Step 4 alone, over the first bytes of a file.
const FormatInfo& detect_format_from_content(std::span<const uint8_t> head, Scope scope = Scope::All);
const FormatInfo* identify_format_from_content(std::span<const uint8_t> head, Scope scope = Scope::All);

// Detects and opens. Throws what the format's opener throws: FormatError for
// the archive's bytes, the engine's I/O ArchiveError for the file system,
// and FormatError(Unsupported) for a format that is detected but not read.
std::unique_ptr<ArchiveReader> open_archive(const std::filesystem::path& path, const OpenOptions& options = {},
                                            Scope scope = Scope::All);
std::unique_ptr<ArchiveReader> open_archive(const FormatInfo& format, const std::filesystem::path& path,
                                            const OpenOptions& options = {});

}  // namespace morvane::formats
