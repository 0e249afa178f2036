// Folder listing: rows with type descriptions and attribute letters, sorted
// with folders first.
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/operations/tools.h"
#include "app/platform/files.h"
#include "formats/registry.h"

namespace morvane::app::tools {

namespace {

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: there a byte such as 0xC3 is negative and would pass a
  // plain comparison with 0x80. Empty text counts as ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// ASCII letters from one case to the other; the full mappings agree there.
std::string map_ascii(std::string_view s, char first, char to_first) {
  std::string out(s);
  // The offset within the alphabet is kept: with 'A' and 'a', 'Q' (81) becomes 81 - 65 + 97 = 113,
  // 'q'. Other characters and the length stay as they are.
  for (char& c : out)
    if (c >= first && c <= first + 25) c = char(c - first + to_first);
  return out;
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Goes from UTF-8 to UTF-16, maps there, and comes back, since ICU's case functions work on
// UTF-16. Malformed bytes turn into U+FFFD on the way in, so the result can differ from the input
// in more than case.
std::string map_case(std::string_view s, CaseMap map) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &n16, s.data(), int32_t(s.size()), 0xFFFD, nullptr, &status);
  // The measuring call above reports a buffer overflow by design, and ICU functions do nothing
  // when handed a failed status. Without this reset the real conversion would leave the text as
  // zeros.
  status = U_ZERO_ERROR;
  std::u16string in(size_t(n16), u'\0');
  u_strFromUTF8WithSub(in.data(), n16, nullptr, s.data(), int32_t(s.size()), 0xFFFD, nullptr, &status);
  // Full case mappings can grow a text (ß -> SS), at most threefold.
  std::u16string out(in.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  int32_t len = map(out.data(), int32_t(out.size()), in.data(), int32_t(in.size()), "", &status);
  // A failed mapping gives the input back unchanged, so callers need no error path.
  if (U_FAILURE(status)) return std::string(s);
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so this is always enough. The surplus is cut off once n8 is known.
  std::string utf8(size_t(len) * 3, '\0');
  int32_t n8 = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(utf8.data(), int32_t(utf8.size()), &n8, out.data(), len, 0xFFFD, nullptr, &status);
  utf8.resize(size_t(n8));
  return utf8;
}

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test must come first: with a longer tail the subtraction would wrap round and substr
  // would throw.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Description {
  std::string_view extension;
  std::string_view text;
};

// The types of other files than archives (those are the format catalogue's).
constexpr Description kDescriptions[] = {
    {"exe", "Application"},
    {"dll", "Application Extension"},
    {"sys", "System File"},
    {"bat", "Windows Command Script"},
    {"cmd", "Windows Command Script"},
    {"ps1", "PowerShell Script"},
    {"sh", "Shell Script"},
    {"jpg", "JPEG Image"},
    {"jpeg", "JPEG Image"},
    {"png", "PNG Image"},
    {"gif", "GIF Image"},
    {"bmp", "Bitmap Image"},
    {"webp", "WebP Image"},
    {"svg", "SVG Vector Image"},
    {"ico", "Icon File"},
    {"mp4", "Video File"},
    {"mkv", "Video File"},
    {"avi", "Video File"},
    {"mov", "Video File"},
    {"wmv", "Video File"},
    {"webm", "Video File"},
    {"mp3", "Audio File"},
    {"wav", "Audio File"},
    {"aac", "Audio File"},
    {"ogg", "Audio File"},
    {"m4a", "Audio File"},
    {"flac", "Audio File"},
    {"pdf", "PDF Document"},
    {"doc", "Microsoft Word Document"},
    {"docx", "Microsoft Word Document"},
    {"xls", "Microsoft Excel Worksheet"},
    {"xlsx", "Microsoft Excel Worksheet"},
    {"ppt", "Microsoft PowerPoint Presentation"},
    {"pptx", "Microsoft PowerPoint Presentation"},
    {"txt", "Text Document"},
    {"md", "Markdown Document"},
    {"csv", "CSV Spreadsheet"},
    {"xml", "XML Document"},
    {"json", "JSON Document"},
    {"htm", "HTML Document"},
    {"html", "HTML Document"},
    {"css", "Cascading Style Sheet"},
    {"js", "JavaScript File"},
    {"ts", "TypeScript File"},
    {"tsx", "TypeScript File"},
    {"py", "Python Source File"},
    {"rs", "Rust Source File"},
    {"java", "Java Source File"},
    {"c", "C/C++ Source File"},
    {"h", "C/C++ Source File"},
    {"cpp", "C/C++ Source File"},
    {"hpp", "C/C++ Source File"},
    {"ini", "Configuration File"},
    {"cfg", "Configuration File"},
    {"conf", "Configuration File"},
    {"toml", "Configuration File"},
    {"yaml", "Configuration File"},
    {"yml", "Configuration File"},
    {"log", "Log File"},
};

// The archive names the catalogue gives a type text for the listing.
const std::vector<const formats::FormatName*>& listed_names() {
  // Built once, on the first call. The list holds pointers into the catalogue, whose entries must
  // therefore outlive it, and it keeps the catalogue's order, which decides between several
  // matches in describe_file_type.
  static const std::vector<const formats::FormatName*> names = [] {
    std::vector<const formats::FormatName*> out;
    for (const formats::FormatInfo* f : formats::registered_formats())
      for (const formats::FormatName& n : f->names)
        if (!n.listing.empty()) out.push_back(&n);
    return out;
  }();
  return names;
}

// Lower-cased name beside each row, so the sort maps case once per row.
struct Keyed {
  DirectoryEntry row;
  std::string key;
};

}  // namespace

std::string lower_text(std::string_view s) { return is_ascii(s) ? map_ascii(s, 'A', 'a') : map_case(s, u_strToLower); }

std::string upper_text(std::string_view s) { return is_ascii(s) ? map_ascii(s, 'a', 'A') : map_case(s, u_strToUpper); }

// Goes from the most specific rule to the least: folder, archive ending, catalogue extension, the
// table above, then the bare extension in capitals. The first match wins, so moving a step changes
// results.
std::string describe_file_type(std::string_view name, bool is_dir) {
  if (is_dir) return "File folder";
  std::string lower = lower_text(name);
  // Endings are compared with the whole name before the extension is cut off. This is how
  // "Archive.TAR.GZ" is typed by both parts, and how ".tgz" gets a type although the dot test
  // below would call it a plain "File".
  for (const formats::FormatName* n : listed_names())
    if (n->has(formats::use::ListingEnding) && ends_with(lower, "." + std::string(n->name)))
      return std::string(n->listing);
  size_t dot = name.rfind('.');
  // No dot ("Makefile"), a single dot in front (".gitignore") or a dot at the end ("notes.")
  // leaves no extension to go by.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "File";
  std::string ext = lower_text(name.substr(dot + 1));
  // Here a name needs no ListingEnding mark, but it must equal the last extension exactly.
  for (const formats::FormatName* n : listed_names())
    if (n->name == ext) return std::string(n->listing);
  for (const auto& d : kDescriptions)
    if (d.extension == ext) return std::string(d.text);
  return upper_text(ext) + " File";
}

std::string attribute_letters(bool is_dir, bool is_file, uint32_t attributes) {
  std::string out;
  if (is_dir) out += 'D';
  if (attributes & kAttrReadOnly) out += 'R';
  if (attributes & kAttrHidden) out += 'H';
  if (attributes & kAttrSystem) out += 'S';
  if (attributes & kAttrArchive) out += 'A';
  // The letter stands in for "nothing else to say" on a regular file, so a hidden file shows "H"
  // and not "HA". Links and pipes without bits stay empty.
  if (out.empty() && is_file) out = "A";
  return out;
}

// Must give the same order as the comparison inside list_directory_rows, which uses stored keys
// instead of mapping both names on each call.
bool directory_entry_less(const DirectoryEntry& a, const DirectoryEntry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return lower_text(a.name) < lower_text(b.name);
}

// Works on the text alone and does not resolve links or "..". No value means there is nothing
// above, while an empty string is the parent of a single relative name such as "docs".
std::optional<std::string> parent_path(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::nullopt;  // "/" or "": nothing above
  // The search starts before any trailing slashes: for "/a/b/" end is 4, the slash found is at 2,
  // and the result is "/a".
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return std::string();
  size_t cut = slash;
  while (cut > 0 && path[cut - 1] == '/') --cut;
  if (cut == 0) return std::string("/");
  return std::string(path.substr(0, cut));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::vector<DirectoryEntry> list_directory_rows(const std::optional<std::string>& path) {
  // Only a missing path means the home folder. An empty one is passed on as it is.
  std::string folder = path ? *path : platform::home_directory().value_or("/");
  std::vector<Keyed> rows;
  // The parent row is made up from the path, without asking the system, so it has no time. It is
  // sorted like any other row, and a folder such as "$recycle.bin" can come before it.
  if (auto parent = parent_path(folder)) {
    DirectoryEntry up;
    up.path = *parent;
    up.name = "..";
    up.is_dir = true;
    up.file_type = "File folder";
    up.attributes = "D";
    rows.push_back({std::move(up), ".."});
  }
  auto entries = platform::read_directory(folder);
  rows.reserve(rows.size() + entries.size());
  for (auto& e : entries) {
    DirectoryEntry row;
    row.is_link = e.kind == platform::EntryKind::Link;
    // A link to a folder is entered like the folder. A link to a file keeps
    // is_file false: what acts on files in place (shredding, say) must not
    // reach through it.
    row.is_dir =
        e.kind == platform::EntryKind::Directory || (row.is_link && e.target == platform::EntryKind::Directory);
    row.is_file = e.kind == platform::EntryKind::File;
    row.size = e.size;
    if (e.mtime) row.modified = uint64_t(*e.mtime);
    row.file_type = describe_file_type(e.name, row.is_dir);
    // Only these two bits are set here, so an "A" in a row comes from the fallback in
    // attribute_letters.
    uint32_t attributes = (e.read_only ? kAttrReadOnly : 0) | (e.name.starts_with('.') ? kAttrHidden : 0);
    row.attributes = attribute_letters(row.is_dir, row.is_file, attributes);
    row.path = join_path(folder, e.name);
    // The key has to be taken before the next line moves the name away.
    std::string key = lower_text(e.name);
    row.name = std::move(e.name);
    rows.push_back({std::move(row), std::move(key)});
  }
  // Names with equal keys keep the order in which read_directory gave them.
  std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
    if (a.row.is_dir != b.row.is_dir) return a.row.is_dir;
    return a.key < b.key;
  });
  std::vector<DirectoryEntry> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.row));
  return out;
}

}  // namespace morvane::app::tools
