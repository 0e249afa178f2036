/*
 * Builds the catalogue rows that tie tar file names to a way of opening them, one row for plain
 * tar and one for each compression. A row points at its table of names, whose flags say where a
 * name is used, and at an open function that returns a TarReader with the fitting decoder. Plain
 * tar can also be recognised by its bytes, while the compressed rows go without a sniff function.
 * The rows and tables are constant data, so the work happens when a caller follows a row's
 * function pointers.
 */
#include "formats/streams/stream_looks.h"
#include "formats/tar/tar.h"

namespace morvane::formats::tar {
namespace {

using namespace use;
using streams::StreamKind;

// The uses every name of a compressed tar shares: the front end calls it
// an archive and draws it as a tar.
constexpr uint32_t kShown = ArchiveName | Icon;
// The short names (".tgz"), as the front end widens them and the compress
// dialog writes them.
constexpr uint32_t kShort = Ending | kShown | Widened | ShortOutput;
// The long names (".tar.gz").
constexpr uint32_t kLong = Ending | kShown | Widened | OutputName;

// The extract page's badge of the tars that show one.
constexpr const char* kTarColor = "#78716c";
// The archive view's line under the plain and gzip tars' names.
constexpr const char* kTarball = "Tarball Archive";

// Looks for the magic at offset 257 of the first header. Five letters are compared, so POSIX
// headers ("ustar" and a zero byte) and GNU ones ("ustar" and spaces) both match. A tar from
// before that magic is not recognised here.
bool sniff_tar(std::span<const uint8_t> b) {
  constexpr std::string_view kUstar = "ustar";
  // The size test must come first, as it keeps the view inside the buffer: 257 + 5 means at least
  // 262 bytes, and a shorter or empty start gives false.
  return b.size() >= 257 + kUstar.size() &&
         std::string_view(reinterpret_cast<const char*>(b.data()) + 257, 5) == kUstar;
}

// The options go unused: the warning callback concerns bytes after the last gzip or bzip2 member,
// and a plain tar has no such stream.
std::unique_ptr<ArchiveReader> open_plain(const fs::path& p, const OpenOptions&) {
  return TarReader::open(p, std::nullopt);
}

// The stream kind is a template argument, so each instance is an ordinary function with the same
// signature as open_plain, and its address can stand in a constant row.
template <StreamKind K>
std::unique_ptr<ArchiveReader> open_compressed(const fs::path& p, const OpenOptions& o) {
  return TarReader::open(p, K, o.warning);
}

// Names are written without the leading dot. The inner braces are filled for names flagged
// Associated and left empty for the others, here and in the tables below; keep the two in step.
constexpr FormatName kTarNames[] = {
    {"tar",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | OutputName | Subtitled,
     {5, "application/x-tar", "TAR Archive / Tarball"},
     "TAR Archive",
     "TAR Archive",
     5,
     5},
    {"cbt", WindowExtension | OpenDialog | ArchiveName | Icon, {}, "", "Comic Book Archive", 38},
};
// Both names carry Subtitled, as "tar" does; the plain and gzip rows are the ones that set a
// subtitle.
constexpr FormatName kGzNames[] = {
    {"tar.gz", kLong | Badge | ListingEnding | Subtitled, {}, "GZIP Tarball Archive", "GZIP Compressed"},
    {"tgz",
     kShort | OpenDialog | Picker | Associated | Badge | ListingEnding | Subtitled,
     {6, "application/x-compressed-tar", "GZip Tarball"},
     "GZIP Tarball Archive",
     "GZIP Compressed",
     12,
     12},
};
// ".tbz" is tar.bz2 in both programs' detection: read as one bzip2 stream,
// it would come out as a tar still named ".tbz". The front end and the
// listing do not widen it.
constexpr FormatName kBz2Names[] = {
    {"tar.bz2", kLong | Badge | ListingEnding, {}, "BZIP2 Tarball Archive", "BZIP2 Compressed"},
    {"tbz2",
     kShort | OpenDialog | Picker | Associated | Badge | ListingEnding,
     {7, "application/x-bzip-compressed-tar", "BZip2 Tarball"},
     "BZIP2 Tarball Archive",
     "BZIP2 Compressed",
     13,
     13},
    {"tbz",
     Ending | ArchiveName | ShortOutput | Associated | NotWritten,
     {8, "application/x-bzip-compressed-tar", "BZip2 Tarball (Short)"}},
    {"tb2", NotWritten},
};
// Same flags as "tar.bz2" and "tbz2", so both names show a badge and count as listing endings.
constexpr FormatName kXzNames[] = {
    {"tar.xz", kLong | Badge | ListingEnding, {}, "XZ Tarball Archive", "XZ Compressed"},
    {"txz",
     kShort | OpenDialog | Picker | Associated | Badge | ListingEnding,
     {9, "application/x-xz-compressed-tar", "XZ Tarball"},
     "XZ Tarball Archive",
     "XZ Compressed",
     14,
     14},
};
// No Badge or ListingEnding here, unlike gzip, bzip2 and xz; the row below accordingly sets no
// badge colour or icon.
constexpr FormatName kBrNames[] = {
    {"tar.br", kLong, {}, "", "Brotli Compressed"},
    {"tbr",
     kShort | OpenDialog | Picker | Associated,
     {10, "application/x-morvane-brotli-compressed-tar", "Brotli Tarball"},
     "",
     "Brotli Compressed",
     15,
     15},
};
// "tzst" has the flags of "tbr" plus NotWritten.
constexpr FormatName kZstNames[] = {
    {"tar.zst", kLong, {}, "", "Zstandard Compressed"},
    {"tzst",
     kShort | OpenDialog | Picker | Associated | NotWritten,
     {11, "application/x-zstd-compressed-tar", "Zstandard Tarball"},
     "",
     "Zstandard Compressed",
     16,
     16},
};
// "tlz4", like "tb2", has neither Ending nor the shared display flags, so it gets none of the uses
// that kShort would bring.
constexpr FormatName kLz4Names[] = {
    {"tar.lz4", kLong, {}, "", "LZ4 Compressed"},
    {"tlz4", NotWritten},
};

}  // namespace

// Every tar shows its progress by the entries met, as it has no count of
// them ahead.
constinit const FormatInfo kTarFormat = {.name = "tar",
                                         .names = kTarNames,
                                         .sniff = sniff_tar,
                                         .open = open_plain,
                                         .console = ConsoleUse::Read,
                                         .family = "tar",
                                         .window = {.progress = ExtractProgress::Tar},
                                         .console_words = {.entry_word = "TAR"},
                                         .looks = {.badge_color = kTarColor,
                                                   .badge_icon = "tar",
                                                   .subtitle = kTarball,
                                                   .subtitle_encrypted = kTarball,
                                                   .written_with = "No compression"}};
// No sniff function: the file starts with the compressor's bytes, and the tar magic appears only
// after decoding. The extern declaration in tar.h gives these const objects external linkage;
// without it they would be local to this source file.
constinit const FormatInfo kTarGzFormat = {.name = "tar.gz",
                                           .names = kGzNames,
                                           .open = open_compressed<StreamKind::Gzip>,
                                           .console = ConsoleUse::Read,
                                           .family = "tar",
                                           .window = {.progress = ExtractProgress::Tar},
                                           .console_words = {.entry_word = "TAR"},
                                           .looks = {.badge_color = kTarColor,
                                                     .badge_icon = "tar",
                                                     .subtitle = kTarball,
                                                     .subtitle_encrypted = kTarball,
                                                     .written_with = streams::kGzipMethod}};
// The kind given to open_compressed has to agree with the names table, since it alone picks the
// decoder.
constinit const FormatInfo kTarBz2Format = {
    .name = "tar.bz2",
    .names = kBz2Names,
    .open = open_compressed<StreamKind::Bzip2>,
    .console = ConsoleUse::Read,
    .family = "tar",
    .window = {.progress = ExtractProgress::Tar},
    .console_words = {.entry_word = "TAR"},
    .looks = {.badge_color = kTarColor, .badge_icon = "tar", .written_with = streams::kBzip2Method}};
constinit const FormatInfo kTarXzFormat = {
    .name = "tar.xz",
    .names = kXzNames,
    .open = open_compressed<StreamKind::Xz>,
    .console = ConsoleUse::Read,
    .family = "tar",
    .window = {.progress = ExtractProgress::Tar},
    .console_words = {.entry_word = "TAR"},
    .looks = {.badge_color = kTarColor, .badge_icon = "tar", .written_with = streams::kXzMethod}};
// A Brotli stream has no signature at its start, so such a file has to be known by its name.
constinit const FormatInfo kTarBrFormat = {
    .name = "tar.br",
    .names = kBrNames,
    .open = open_compressed<StreamKind::Brotli>,
    .console = ConsoleUse::Named,
    .family = "tar",
    .window = {.progress = ExtractProgress::Tar},
    .looks = {.written_with = streams::kBrotliMethod, .button_rank = 4, .button_badge = "Brotli", .button_icon = "📦"},
    .pitch = streams::kBrotliPitch};
// Leaves .console at its default, as the LZ4 row does. Its button rank of 5 follows Brotli's 4.
constinit const FormatInfo kTarZstFormat = {
    .name = "tar.zst",
    .names = kZstNames,
    .open = open_compressed<StreamKind::Zstd>,
    .family = "tar",
    .window = {.progress = ExtractProgress::Tar},
    .looks = {.written_with = streams::kZstdMethod, .button_rank = 5, .button_badge = "Zstd", .button_icon = "📦"},
    .pitch = streams::kZstdPitch};
// Sets no button fields and no pitch, unlike the Brotli and Zstandard rows.
constinit const FormatInfo kTarLz4Format = {.name = "tar.lz4",
                                            .names = kLz4Names,
                                            .open = open_compressed<StreamKind::Lz4>,
                                            .family = "tar",
                                            .window = {.progress = ExtractProgress::Tar},
                                            .looks = {.written_with = streams::kLz4Method}};

}  // namespace morvane::formats::tar
