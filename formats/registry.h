// Every format the system reads, detected and opened through one table.
//
// A format is one row of the catalogue (format_row.h), exported by its
// folder and listed in order by registry.cpp: its kind name, the names that
// mark it, a test of its first bytes and an opener that returns its
// ArchiveReader. Both programs detect with detect_format and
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
#include <vector>

#include "formats/archive.h"
#include "formats/format_row.h"

namespace morvane::formats {

// Which formats a program's detection knows, and by which rules. The console
// program answers with a fixed set of kinds. The window program knows every
// format here and names more of them by extension (".jar", ".cbz", ".gzip"),
// compares the compound endings without regard to case, reads only the
// first 8 KiB for the content test and tells only the kinds that have a
// common signature by it. All is every format, by the console's rules.
enum class Scope : uint8_t { Console, Window, All };

// How many leading bytes the content test reads (ISO 9660 puts its mark
// past 32 KiB); both programs' detection reads its fixed 8 KiB.
inline constexpr size_t kContentPeek = 64 * 1024;
inline constexpr size_t kConsoleContentPeek = 8192;

// The kind name the window program answers for a file nothing identifies.
inline constexpr std::string_view kUnknownFormat = "unknown";
// The kind name of the first volume of a split set (".001"); it has no
// reader of its own: the set is joined and the result read by its kind.
inline constexpr std::string_view kSplitFormat = "split001";

// The catalogue, in detection order.
std::span<const FormatInfo* const> registered_formats();
// Every name that serves `use` (one of use::...), in its rank's order for
// the lists the user sees in a fixed order, else in catalogue order.
std::vector<const FormatName*> names_for(uint32_t use);
// The names the program offers to be the default handler of, in the
// settings' order.
std::vector<const FormatName*> association_names();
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
