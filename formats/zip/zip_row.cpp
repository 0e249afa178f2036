/*
 * Describes the ZIP format to the rest of the program through one constant record, kZipFormat,
 * which gathers the file names, the content test, the opener and the message texts. The content
 * test looks only at leading bytes and a plain byte search, without parsing the archive, and turns
 * down e-books and office documents even though they are ZIP files inside. The opener is separate
 * from that test: it does not repeat it, so a file handed to it directly is opened as ZIP whatever
 * its members are.
 */
#include <algorithm>
#include <cstring>

#include "formats/zip/reader.h"

namespace morvane::formats::zip {
namespace {

using namespace use;

// The length test comes before memcmp, so input too short for the signature gives false instead of
// a read past the end. The 28-character EPUB mark at offset 30, for example, needs at least 58
// bytes.
bool starts_at(std::span<const uint8_t> b, size_t off, std::string_view sig) {
  return b.size() >= off + sig.size() && std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
}

bool contains(std::span<const uint8_t> b, std::string_view needle) {
  // The cast matters where char is signed: a needle byte of 0x80 or above would otherwise become
  // negative and never equal the unsigned data byte.
  auto it = std::search(b.begin(), b.end(), needle.begin(), needle.end(),
                        [](uint8_t a, char c) { return a == static_cast<uint8_t>(c); });
  return it != b.end();
}

// A ZIP file whose first member marks it as an e-book or an office document
// is that document, not a plain ZIP archive: the "mimetype" member of EPUB
// and OpenDocument, or the package parts of OpenXML.
bool is_zip_based_document(std::span<const uint8_t> b) {
  // Offset 30 is where the first member's name starts, right after the fixed local header. Name
  // and content match as one string only if the member is stored uncompressed and has no extra
  // field: the 8 letters of "mimetype" end at 38 and the content follows at once.
  if (starts_at(b, 30, "mimetypeapplication/epub+zip")) return true;
  if (starts_at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.")) return true;
  if (starts_at(b, 30, "[Content_Types].xml") || starts_at(b, 30, "_rels/.rels") || starts_at(b, 30, "docProps/")) {
    // A leading "_rels/.rels" or "docProps/" is not enough alone; a second sign must occur
    // somewhere in the given bytes. Member names are not compressed, so a raw search finds "word/"
    // in a later header. A first member named "[Content_Types].xml" meets the last test by itself.
    return contains(b, "word/") || contains(b, "xl/") || contains(b, "ppt/") || contains(b, "[Content_Types].xml");
  }
  return false;
}

bool sniff_zip(std::span<const uint8_t> b) {
  // The size test must precede b[2] and b[3]. The pairs are 3,4 for a local header, 5,6 for the
  // end record that begins an empty archive, and 7,8 for the data descriptor signature. The
  // document check comes last because it may search the whole span.
  return starts_at(b, 0, "PK") && b.size() >= 4 &&
         ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8)) &&
         !is_zip_based_document(b);
}

std::unique_ptr<ArchiveReader> open_zip(const std::filesystem::path& p, const OpenOptions& o) {
  auto r = ZipReader::open(p);
  // Set before the reader is handed out, so the caller gets it with the password already in place,
  // whether or not any entry is encrypted.
  r->set_password(o.password);
  return r;
}

// The window program also opens the many formats that are ZIP archives
// under a name of their own.
constexpr uint32_t kOther = WindowExtension | OpenDialog | ArchiveName;
// Lacks the OpenDialog and ArchiveName flags of kOther.
constexpr uint32_t kDocument = WindowExtension;

// Values are positional, so a row that needs a later one fills the gap with {} or "", as "war"
// does to reach 25; trailing values left out take their defaults. The numbers do not follow row
// order: "epub" has 34 but stands after "vsix" with 39.
constexpr FormatName kNames[] = {
    {"zip",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | OutputName | Subtitled | Edited,
     {2, "application/zip", "Standard ZIP Archive", true},
     "ZIP Archive",
     "ZIP Archive",
     1,
     1},
    {"jar",
     kOther | Picker | Associated | Icon,
     {34, "application/x-java-archive", "Java Archive (JAR)"},
     "",
     "Java Archive",
     24,
     24},
    {"war", kOther, {}, "", "Java Archive", 25},
    {"ear", kOther, {}, "", "Java Archive", 26},
    {"apk",
     kOther | Picker | Associated | Icon,
     {35, "application/vnd.android.package-archive", "Android Package (APK)"},
     "",
     "Android Package",
     27,
     25},
    {"aab", kOther, {}, "", "Android Package", 28},
    {"ipa", kOther, {}, "", "", 29},
    {"xpi",
     kOther | Picker | Associated | Icon,
     {37, "application/x-xpinstall", "Firefox Extension"},
     "",
     "Extension Package",
     30,
     27},
    {"crx", kOther, {}, "", "Extension Package", 31},
    {"whl",
     kOther | Picker | Associated | Icon,
     {38, "application/x-morvane-wheel", "Python Wheel Package"},
     "",
     "Python Wheel",
     32,
     28},
    {"cbz",
     kOther | Picker | Associated | Icon,
     {40, "application/vnd.comicbook+zip", "Comic Book ZIP"},
     "",
     "Comic Book Archive",
     35,
     30},
    {"odt", kDocument},
    {"ods", kDocument},
    {"odp", kDocument},
    {"docx", kDocument},
    {"xlsx", kDocument},
    {"pptx", kDocument},
    {"vsix",
     kOther | Picker | Associated | Icon,
     {42, "application/x-morvane-vsix", "VS Code Extension"},
     "",
     "Extension Package",
     39,
     32},
    {"epub",
     kOther | Picker | Associated | Icon,
     {36, "application/epub+zip", "EPUB eBook Container"},
     "",
     "EPUB eBook",
     34,
     26},
    {"nupkg",
     kOther | Picker | Associated | Icon,
     {39, "application/x-morvane-nupkg", "NuGet Package"},
     "",
     "NuGet Package",
     33,
     29},
};

}  // namespace

// An empty archive is its end-of-central-directory record alone, 22 bytes.
constinit const FormatInfo kZipFormat = {
    .name = "zip",
    .names = kNames,
    .sniff = sniff_zip,
    .open = open_zip,
    .console = ConsoleUse::Read,
    .family = "zip",
    .comments = true,
    .min_size = 22,
    .window = {.open = "Failed to read ZIP archive: {}",
               .missing = "Failed to open archive: {}",
               .list_entry = "Failed to read ZIP entry: {}",
               .crc = "Data corruption detected in ZIP archive: CRC32 checksum mismatch",
               .other = "Failed to extract file: {}",
               .output = "Failed to create output file: {}",
               .progress = ExtractProgress::Entries,
               .label = "Extracting ZIP"},
    .verify = {.open_failure_is_the_answer = true,
               .kinded = true,
               .unopened = "Failed to read file #",
               .unopened_with_password = "Failed to read/decrypt file #",
               .data_failed = "CRC/read error on file #"},
    .console_words = {.open_context = "Failed to read ZIP archive", .entry_word = "ZIP"},
    .looks = {.badge_color = "#0891b2",
              .badge_icon = "zip",
              .subtitle = "Universal ZIP Archive",
              .subtitle_encrypted = "Universal ZIP (Encrypted)",
              .written_with = "Deflate, level 9 (already compressed files such as .jpg or .zip are stored)",
              .button_rank = 2,
              .button_badge = "Universal",
              .button_icon = "🗜️"},
    .pitch = {.tag = "UNIVERSAL",
              .look = "zip",
              .text = "**Universal Compatibility:** Opens natively on all Windows, macOS, iPhone, and Android devices "
                      "without installing any software."},
};

}  // namespace morvane::formats::zip
