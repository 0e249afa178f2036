/*
 * Describes the 7z format to the rest of the program as one constant record, kSevenZipFormat,
 * which ties together the file names, the signature test, the function that opens a reader, and
 * the wording and looks shown to users. The record holds no parsing of its own: sniff_7z looks
 * only at leading bytes, and open_7z hands the path and password to SevenZipReader.
 */
#include <cstring>

#include "formats/sevenzip/reader.h"

namespace morvane::formats::sevenzip {
namespace {

using namespace use;

// The length is tested first, so shorter or empty input gives false before memcmp could read past
// its end. Six matching bytes are enough here; the 32-byte minimum is a separate field of the
// record.
bool sniff_7z(std::span<const uint8_t> b) {
  // The array holds seven bytes, counting the literal's terminating zero, so the comparison uses 6
  // and not sizeof.
  constexpr char kMark[] = "7z\xBC\xAF\x27\x1C";
  return b.size() >= 6 && std::memcmp(b.data(), kMark, 6) == 0;
}

std::unique_ptr<ArchiveReader> open_7z(const std::filesystem::path& p, const OpenOptions& o) {
  return std::make_unique<SevenZipReader>(p, o.password);
}

// Both names lead to the same sniff and open functions, so a cb7 file is read exactly as a 7z.
constexpr FormatName kNames[] = {
    {"7z",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | OutputName | Subtitled,
     {3, "application/x-7z-compressed", "7-Zip Archive"},
     "7-Zip Archive",
     "7-Zip Archive",
     3,
     3},
    {"cb7", WindowExtension | OpenDialog | ArchiveName | Icon, {}, "", "Comic Book Archive", 37},
};

}  // namespace

// An empty archive is its 32-byte signature header alone.
constinit const FormatInfo kSevenZipFormat = {
    .name = "7z",
    .names = kNames,
    .sniff = sniff_7z,
    .open = open_7z,
    .console = ConsoleUse::Read,
    .family = "7z",
    .min_size = 32,
    .window = {.open = "Failed to read 7z archive: {}",
               .missing = "Failed to read 7z archive: {}",
               .list_entry = "Failed to read 7z archive: {}",
               .crc = "Data corruption detected in 7z archive: CRC checksum mismatch",
               .other = "Failed to extract 7z archive: {}",
               .output = "Failed to extract 7z archive: {}",
               .progress = ExtractProgress::Decoded,
               .label = "Extracting 7z"},
    .verify = {.empty_password = true, .open_failure_is_the_answer = true, .counted_ahead = "7z decompression error: "},
    .console_words = {.open_context = "Failed to read 7z archive", .entry_word = "7z"},
    .looks = {.badge_color = "#7c3aed",
              .badge_icon = "7z",
              .subtitle = "7-Zip Archive",
              .subtitle_encrypted = "7-Zip Archive (Encrypted)",
              .written_with = "LZMA2, level 6 (8 MB dictionary)",
              .button_rank = 3,
              .button_badge = "High Ratio",
              .button_icon = "📦"},
    .pitch = {.tag = "MAX ARCHIVE",
              .look = "7z",
              .text = "**Extreme LZMA2 Ratio:** Compresses large files and source code into the smallest possible file "
                      "footprint."},
};

}  // namespace morvane::formats::sevenzip
