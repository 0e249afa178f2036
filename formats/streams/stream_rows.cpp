#include "formats/streams/stream_reader.h"

namespace morvane::formats::streams {
namespace {

using namespace use;

template <StreamKind K>
bool sniff(std::span<const uint8_t> head) {
  return sniff_stream(K, head);
}

template <StreamKind K>
std::unique_ptr<ArchiveReader> open(const std::filesystem::path& p, const OpenOptions& o) {
  return std::make_unique<StreamReader>(p, K, o.warning);
}

// What the front end does with every name of a single stream.
constexpr uint32_t kShown = ArchiveName | Icon | OutputName;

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
constexpr FormatName kLzmaNames[] = {
    {"lzma", Extension | Associated | ArchiveName | NotWritten, {15, "application/x-lzma", "Raw LZMA Stream"}},
};
constexpr FormatName kLzipNames[] = {{"lz", NotWritten}, {"tlz", NotWritten}};
constexpr FormatName kCompressNames[] = {{"z", NotWritten}, {"taz", NotWritten}, {"tz", NotWritten}};

}  // namespace

// The smallest streams: gzip's 10-byte header and 8-byte trailer; xz's
// 12-byte header, 8-byte empty index and 12-byte footer; bzip2's 4-byte
// header, 6-byte end marker and 4-byte checksum.
constinit const FormatInfo kGzFormat = {.name = "gz",
                                        .names = kGzNames,
                                        .sniff = sniff<StreamKind::Gzip>,
                                        .open = open<StreamKind::Gzip>,
                                        .console = ConsoleUse::Read,
                                        .family = "compressed",
                                        .min_size = 18};
constinit const FormatInfo kXzFormat = {.name = "xz",
                                        .names = kXzNames,
                                        .sniff = sniff<StreamKind::Xz>,
                                        .open = open<StreamKind::Xz>,
                                        .console = ConsoleUse::Read,
                                        .family = "compressed",
                                        .min_size = 32};
constinit const FormatInfo kBz2Format = {.name = "bz2",
                                         .names = kBz2Names,
                                         .sniff = sniff<StreamKind::Bzip2>,
                                         .open = open<StreamKind::Bzip2>,
                                         .console = ConsoleUse::Read,
                                         .family = "compressed",
                                         .min_size = 14};
constinit const FormatInfo kBrFormat = {"br",  kBrNames, nullptr,     open<StreamKind::Brotli>, ConsoleUse::Named,
                                        false, true,     "compressed"};
constinit const FormatInfo kZstFormat = {
    "zst", kZstNames, sniff<StreamKind::Zstd>, open<StreamKind::Zstd>, ConsoleUse::None, false, true, "compressed"};
constinit const FormatInfo kLz4Format = {
    "lz4", kLz4Names, sniff<StreamKind::Lz4>, open<StreamKind::Lz4>, ConsoleUse::None, false, true, "compressed"};
constinit const FormatInfo kLzmaFormat = {"lzma",           kLzmaNames, nullptr, open<StreamKind::LzmaAlone>,
                                          ConsoleUse::None, false,      true,    "compressed"};
constinit const FormatInfo kLzipFormat = {"lz", kLzipNames, nullptr, nullptr};
constinit const FormatInfo kCompressFormat = {"z", kCompressNames, nullptr, nullptr};

}  // namespace morvane::formats::streams
