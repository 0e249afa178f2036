/*
 * Builds the catalogue rows by which single compressed streams are recognised and opened. Each row
 * points at an array of names with their flags and, where the stream can be read, at a function
 * made from a template for its StreamKind, which returns a StreamReader. Rows without a sniff
 * function can't be told by content, and the last two have names alone. The rows are constants
 * initialised at compile time, so other static initialisers can use them in any order.
 */
#include "formats/streams/stream_looks.h"
#include "formats/streams/stream_reader.h"

namespace morvane::formats::streams {
namespace {

using namespace use;

// Fixes the kind at compile time, so that each instance is a plain function of `head` whose
// address a row can hold.
template <StreamKind K>
bool sniff(std::span<const uint8_t> head) {
  return sniff_stream(K, head);
}

// The warning is passed on for every kind, but StreamDecoder reports trailing bytes just for gzip
// and bzip2 and fails on them for the others.
template <StreamKind K>
std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions& o) {
  return std::make_unique<StreamReader>(p, K, o.warning);
}

// What the front end does with every name of a single stream.
constexpr uint32_t kShown = ArchiveName | Icon | OutputName;

// The extract page's badge of the streams that show one.
constexpr const char* kStreamColor = "#dc2626";

// The main name takes the flags for dialogs and associations; the alias "gzip" has two flags and
// leaves its remaining fields at their defaults.
constexpr FormatName kGzNames[] = {
    {"gz",
     Extension | OpenDialog | Picker | Associated | kShown | Badge,
     {12, "application/gzip", "GZIP Compressed File"},
     "GZIP Compressed File",
     "GZIP Compressed",
     6,
     6},
    {"gzip", WindowExtension | ArchiveName},
};
constexpr FormatName kXzNames[] = {
    {"xz",
     Extension | OpenDialog | Picker | Associated | kShown | Badge,
     {14, "application/x-xz", "XZ Compressed File"},
     "XZ Compressed File",
     "XZ Compressed",
     8,
     8},
};
constexpr FormatName kBz2Names[] = {
    {"bz2",
     Extension | OpenDialog | Picker | Associated | kShown | Badge,
     {13, "application/x-bzip", "BZIP2 Compressed File"},
     "BZIP2 Compressed File",
     "BZIP2 Compressed",
     7,
     7},
    {"bzip2", WindowExtension | ArchiveName},
};
constexpr FormatName kBrNames[] = {
    {"br",
     Extension | OpenDialog | Picker | Associated | kShown,
     {16, "application/x-morvane-brotli", "Brotli Compressed File"},
     "",
     "Brotli Compressed",
     9,
     9},
};
// Both names carry NotWritten, the one flag on the lzip and compress names; here the row still has
// an open function, so such files can be read.
constexpr FormatName kZstNames[] = {
    {"zst",
     Extension | OpenDialog | Picker | Associated | kShown | NotWritten,
     {17, "application/zstd", "Zstandard Compressed File"},
     "",
     "Zstandard Compressed",
     10,
     10},
    {"zstd", NotWritten},
};
constexpr FormatName kLz4Names[] = {
    {"lz4",
     Extension | OpenDialog | Picker | Associated | kShown | NotWritten,
     {18, "application/x-lz4", "LZ4 Compressed Frame"},
     "",
     "LZ4 Compressed",
     11,
     11},
};
// Spells out ArchiveName instead of using kShown, which would bring in Icon and OutputName as
// well.
constexpr FormatName kLzmaNames[] = {
    {"lzma", Extension | Associated | ArchiveName | NotWritten, {15, "application/x-lzma", "Raw LZMA Stream"}},
};
constexpr FormatName kLzipNames[] = {{"lz", NotWritten}, {"tlz", NotWritten}};
constexpr FormatName kCompressNames[] = {{"z", NotWritten}, {"taz", NotWritten}, {"tz", NotWritten}};

}  // namespace

// The smallest streams: gzip's 10-byte header and 8-byte trailer; xz's
// 12-byte header, 8-byte empty index and 12-byte footer; bzip2's 4-byte
// header, 6-byte end marker and 4-byte checksum.
constinit const FormatInfo kGzFormat = {
    .name = "gz",
    .names = kGzNames,
    .sniff = sniff<StreamKind::Gzip>,
    .open = open<StreamKind::Gzip>,
    .console = ConsoleUse::Read,
    .family = "compressed",
    .min_size = 18,
    .window = {.other = "Failed to decompress gz: {}", .output = "Failed to decompress gz: {}"},
    .console_words = {.entry_word = "gz"},
    .looks = {.badge_color = kStreamColor, .badge_icon = "compressed", .written_with = kGzipMethod},
};
// The designated initialisers of these rows must keep the order in which FormatInfo declares its
// fields, or the row does not compile.
constinit const FormatInfo kXzFormat = {
    .name = "xz",
    .names = kXzNames,
    .sniff = sniff<StreamKind::Xz>,
    .open = open<StreamKind::Xz>,
    .console = ConsoleUse::Read,
    .family = "compressed",
    .min_size = 32,
    .window = {.other = "Failed to decompress xz: {}", .output = "Failed to decompress xz: {}"},
    .console_words = {.entry_word = "xz"},
    .looks = {.badge_color = kStreamColor, .badge_icon = "compressed", .written_with = kXzMethod},
};
constinit const FormatInfo kBz2Format = {
    .name = "bz2",
    .names = kBz2Names,
    .sniff = sniff<StreamKind::Bzip2>,
    .open = open<StreamKind::Bzip2>,
    .console = ConsoleUse::Read,
    .family = "compressed",
    .min_size = 14,
    .window = {.other = "Failed to decompress bz2: {}", .output = "Failed to decompress bz2: {}"},
    .console_words = {.entry_word = "bz2"},
    .looks = {.badge_color = kStreamColor, .badge_icon = "compressed", .written_with = kBzip2Method},
};
// No sniff: sniff_stream() returns false for Brotli whatever the bytes, so content can't pick this
// row.
constinit const FormatInfo kBrFormat = {
    .name = "br",
    .names = kBrNames,
    .open = open<StreamKind::Brotli>,
    .console = ConsoleUse::Named,
    .family = "compressed",
    .window = {.other = "Failed to decompress br: {}", .output = "Failed to decompress br: {}"},
    .looks = {.written_with = kBrotliMethod},
    .pitch = kBrotliPitch,
};
constinit const FormatInfo kZstFormat = {
    .name = "zst",
    .names = kZstNames,
    .sniff = sniff<StreamKind::Zstd>,
    .open = open<StreamKind::Zstd>,
    .family = "compressed",
    .window = {.other = "Failed to decompress zst: {}", .output = "Failed to decompress zst: {}"},
    .looks = {.written_with = kZstdMethod},
    .pitch = kZstdPitch,
};
constinit const FormatInfo kLz4Format = {
    .name = "lz4",
    .names = kLz4Names,
    .sniff = sniff<StreamKind::Lz4>,
    .open = open<StreamKind::Lz4>,
    .family = "compressed",
    .window = {.other = "Failed to decompress lz4: {}", .output = "Failed to decompress lz4: {}"},
    .looks = {.written_with = kLz4Method},
};
// Also without sniff, as lzma-alone has no signature that sniff_stream() could test.
constinit const FormatInfo kLzmaFormat = {
    .name = "lzma",
    .names = kLzmaNames,
    .open = open<StreamKind::LzmaAlone>,
    .family = "compressed",
    .window = {.list_entry = "Failed to read LZMA: {}",
               .other = "Failed to decompress LZMA: {}",
               .output = "Failed to decompress LZMA: {}"},
};
// Named only, so that nothing is written under their names.
constinit const FormatInfo kLzipFormat = {.name = "lz", .names = kLzipNames};
// With neither sniff nor open, the row can't recognise content or produce a reader. It is visible
// to other files through the extern declaration in stream_reader.h; a const is otherwise local to
// its file.
constinit const FormatInfo kCompressFormat = {.name = "z", .names = kCompressNames};

}  // namespace morvane::formats::streams
