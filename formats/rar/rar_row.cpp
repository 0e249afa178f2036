/*
 * Describes RAR to the format catalogue as one constant row: its names, a content sniffer, an
 * opener and the texts for failures. `rar` and `cbr` share the row, so a comic book archive is
 * recognised by the same bytes and read by the same RarReader.
 */
#include <cstring>

#include "formats/rar/rar_reader.h"

namespace morvane::formats::rar {
namespace {

using namespace use;

bool sniff_rar(std::span<const uint8_t> b) {
  constexpr char kMark[] = "Rar!\x1A\x07";
  // Six bytes are common to both layouts; the seventh is 0 for RAR 4 and 1 for RAR 5. The size
  // test comes first because b[6] is read.
  return b.size() >= 7 && std::memcmp(b.data(), kMark, 6) == 0 && (b[6] == 0 || b[6] == 1);
}

std::unique_ptr<ArchiveReader> open_rar(const std::filesystem::path& p, const OpenOptions& o) {
  return std::make_unique<RarReader>(p, o.password);
}

constexpr FormatName kNames[] = {
    // Read, never written: the compress dialog refuses the name.
    {"rar",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | OutputName | RefusedOutput | Subtitled,
     {4, "application/vnd.rar", "RAR Archive"},
     "RAR Archive",
     "RAR Archive",
     4,
     4},
    {"cbr",
     WindowExtension | OpenDialog | Picker | Associated | ArchiveName | Icon,
     {41, "application/vnd.comicbook-rar", "Comic Book RAR"},
     "",
     "Comic Book Archive",
     36,
     31},
};

}  // namespace

// constinit has the row ready before any start-up constructor runs, so initialisation order can't
// matter.
constinit const FormatInfo kRarFormat = {
    .name = "rar",
    .names = kNames,
    .sniff = sniff_rar,
    .open = open_rar,
    .console = ConsoleUse::Read,
    .family = "rar",
    .window = {.open = "Failed to open RAR archive: {}",
               .missing = "Failed to open RAR archive: {}",
               .list_entry = "Failed to read RAR entry: {}",
               .crc = "Data corruption detected in RAR archive: CRC checksum mismatch",
               .other = "Failed to extract RAR entry: {}",
               .output = "Failed to write output file: {}"},
    .console_words = {.open_context = "Failed to open RAR archive", .entry_word = "RAR"},
    .looks = {.badge_color = "#9333ea",
              .badge_icon = "compressed",
              .subtitle = "RAR Archive",
              .subtitle_encrypted = "RAR Archive (Encrypted)"},
};

}  // namespace morvane::formats::rar
