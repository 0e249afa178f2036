/*
 * Registers the program with the desktop by writing into the user's data and config folders:
 * icons, a shared-mime-info package, two desktop entries and the associations in mimeapps.list.
 * Start-up does this only when the stamp in the main desktop entry differs from the current one,
 * and writes that entry last so that the stamp marks a finished run. The settings side reads and
 * edits mimeapps.list by extension. Both sides map extensions to MIME types through one table
 * built from the format catalogue, and both write entries only with a program path that an Exec
 * line can hold.
 */
#include "app/platform/freedesktop_registration.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/config/app_context.h"
#include "app/platform/association_table.h"
#include "app/platform/launch_switches.h"
#include "formats/registry.h"
#include "formats/vault/vault_reader.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;

using formats::vaultfmt::kVaultMimeType;

// Holds views, not copies, so the catalogue's strings must outlive the table, which stays for the
// rest of the process.
struct TypeOf {
  std::string_view ext, type;
};

// The MIME type of each association of the format catalogue: the names
// shared-mime-info gives these extensions, and names of our own
// (application/x-morvane-...) where it gives none.
const std::vector<TypeOf>& types() {
  // Built on the first call and then shared; the language guarantees that concurrent first calls
  // build it once.
  static const std::vector<TypeOf> all = [] {
    std::vector<TypeOf> out;
    for (const formats::FormatName* n : formats::association_names()) out.push_back({n->name, n->association.mime});
    return out;
  }();
  return all;
}

// Types the package defines or extends: (type, comment, parent type).
struct OwnType {
  std::string_view type, comment, parent;
};
// An empty parent means that no sub-class-of element is written. The three packages that are ZIP
// files inside name application/zip, so that programs for ZIP can still be matched to them. Each
// type must be spelled exactly as in the catalogue, because write_mime_package finds the globs by
// comparing the two.
constexpr OwnType kOwnTypes[] = {
    {"application/x-morvane-brotli-compressed-tar", "Tar archive (Brotli-compressed)", ""},
    {"application/x-morvane-brotli", "Brotli-compressed file", ""},
    {"application/x-morvane-split-volume", "First volume of a split archive", ""},
    {"application/x-morvane-split-zip", "Volume of a split ZIP archive", ""},
    {"application/x-morvane-wheel", "Python wheel package", "application/zip"},
    {"application/x-morvane-nupkg", "NuGet package", "application/zip"},
    {"application/x-morvane-vsix", "Visual Studio extension", "application/zip"},
};

constexpr const char* kUpdateMimeDatabase = "/usr/bin/update-mime-database";
constexpr const char* kStampKey = "X-Morvane-Registered";
constexpr const char* kMimeApps = "mimeapps.list";
constexpr const char* kDefaults = "Default Applications";
constexpr const char* kAdded = "Added Associations";
constexpr const char* kRemoved = "Removed Associations";

using KeyFile = std::unique_ptr<GKeyFile, void (*)(GKeyFile*)>;
KeyFile new_key_file() { return KeyFile(g_key_file_new(), g_key_file_free); }

// Writes through a temporary beside the target and a rename; folders are
// created private, as the XDG rules ask.
bool write_file(const fs::path& path, std::string_view bytes) {
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0) return false;
  return g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

bool save_key_file(GKeyFile* kf, const fs::path& path) {
  gsize len = 0;
  gchar* data = g_key_file_to_data(kf, &len, nullptr);
  // data is null when the conversion fails, and then nothing is written. g_free accepts null, so
  // both outcomes share one way out.
  const bool ok = data && write_file(path, std::string_view(data, len));
  g_free(data);
  return ok;
}

std::vector<std::string> get_list(GKeyFile* kf, const char* group, std::string_view key) {
  std::vector<std::string> out;
  gsize n = 0;
  // A missing group or key gives null, which reads as an empty list. Empty items are dropped as
  // well: "a;;b;" yields a and b.
  gchar** items = g_key_file_get_string_list(kf, group, std::string(key).c_str(), &n, nullptr);
  for (gsize i = 0; items && i < n; ++i)
    if (items[i][0] != '\0') out.emplace_back(items[i]);
  g_strfreev(items);
  return out;
}

void set_list(GKeyFile* kf, const char* group, std::string_view key, const std::vector<std::string>& items) {
  const std::string k(key);
  // An empty list removes the key instead of leaving one without a value. Removing a key that is
  // not there only raises an error, which is ignored here.
  if (items.empty()) {
    g_key_file_remove_key(kf, group, k.c_str(), nullptr);
    return;
  }
  // The pointers borrow the buffers of items, which stays unchanged until GLib has joined them
  // into the value.
  std::vector<const gchar*> ptrs;
  for (const auto& s : items) ptrs.push_back(s.c_str());
  g_key_file_set_string_list(kf, group, k.c_str(), ptrs.data(), ptrs.size());
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::vector<std::string> without(std::vector<std::string> v, std::string_view s) {
  v.erase(std::remove(v.begin(), v.end(), s), v.end());
  return v;
}

// Puts s in front exactly once and keeps the order of the others: [a, s, b] becomes [s, a, b].
std::vector<std::string> first_with(std::vector<std::string> v, std::string_view s) {
  v = without(std::move(v), s);
  v.insert(v.begin(), std::string(s));
  return v;
}

// Runs a command, waits for it and ignores its result. Where the tool is not installed this does
// nothing, so registration carries on without it.
void default_run(const std::vector<std::string>& argv) {
  if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) return;
  std::vector<gchar*> args;
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  // The argument array ends with a null pointer, which is how g_spawn_sync finds its length.
  args.push_back(nullptr);
  // No PATH search: argv[0] is a full path.
  g_spawn_sync(nullptr, args.data(), nullptr,
               static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
               nullptr, nullptr, nullptr, nullptr);
}

// The PNG images of an ICO file with their edge lengths.
std::vector<std::pair<unsigned, std::string_view>> ico_png_images(std::string_view ico) {
  std::vector<std::pair<unsigned, std::string_view>> out;
  // ICO numbers are little-endian: bytes 0x34 0x12 give 0x1234. The casts to uint8_t stop a signed
  // char from spreading its sign into the high bits. Neither lambda checks bounds, so the size
  // must be tested before each use.
  auto u16 = [&](size_t at) { return unsigned(uint8_t(ico[at])) | unsigned(uint8_t(ico[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return size_t(u16(at)) | size_t(u16(at + 2)) << 16; };
  // The six-byte header holds a zero, the type (1 for icons) and the image count. The size test
  // stands first because the reads after it rely on it.
  if (ico.size() < 6 || u16(0) != 0 || u16(2) != 1) return out;
  const unsigned count = u16(4);
  for (unsigned i = 0; i < count; ++i) {
    // Directory entries of 16 bytes follow the header, so entry 2 starts at 6 + 2 * 16 = 38. A
    // count larger than the data can hold ends the loop at the first entry that does not fit.
    const size_t at = 6 + size_t(i) * 16;
    if (at + 16 > ico.size()) break;
    // The edge is stored in one byte, where 0 stands for 256.
    const unsigned edge = uint8_t(ico[at]) == 0 ? 256 : uint8_t(ico[at]);
    const size_t size = u32(at + 8), offset = u32(at + 12);
    // Subtracting avoids a sum that could wrap. In a file of 1000 bytes, offset 900 with size 200
    // is skipped because only 100 bytes remain; the first test keeps the subtraction from going
    // below zero.
    if (offset > ico.size() || size > ico.size() - offset) continue;
    const std::string_view image = ico.substr(offset, size);
    // Images stored as bitmaps are left out by the PNG signature. The views point into ico and are
    // valid only as long as its bytes are.
    if (image.starts_with("\x89PNG")) out.emplace_back(edge, image);
  }
  return out;
}

bool usable_in_desktop_entry(const std::string& s) {
  if (!g_utf8_validate(s.c_str(), static_cast<gssize>(s.size()), nullptr)) return false;
  // Control characters such as a line feed would break the one-line value. Without the cast, bytes
  // of multi-byte UTF-8 characters could be negative and would be refused as well.
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Program "/opt/m" with switch "--x" gives "/opt/m --x %F", where the desktop replaces %F with the
// chosen files. Only the program is quoted, so the switch must be plain text that needs no
// quoting.
std::string exec_line(const std::string& program, std::string_view switch_arg) {
  std::string line = desktop_exec_argument(program);
  if (!switch_arg.empty()) line += " " + std::string(switch_arg);
  return line + " %F";
}

std::string mime_type_list() {
  std::string out;
  std::vector<std::string_view> seen;
  for (const auto& t : types()) {
    // Several extensions may share one type; it is listed once, at the place of its first
    // extension.
    if (std::find(seen.begin(), seen.end(), t.type) != seen.end()) continue;
    seen.push_back(t.type);
    out += std::string(t.type) + ";";
  }
  return out;
}

// Works on one source character at a time, so the ampersand of an inserted entity is not escaped
// again.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The comparison is exact, so ext must be given as the catalogue spells it. An unknown extension
// gives an empty view, which set_file_associations takes as a sign to skip it.
std::string_view association_mime_type(std::string_view ext) {
  for (const auto& t : types())
    if (t.ext == ext) return t.type;
  return {};
}

std::string desktop_exec_argument(std::string_view arg) {
  // Quoted only where the rules ask: some readers of desktop entries take
  // the program as the Exec line's first word.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, since without quotes it would disappear from the line.
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out = quote ? "\"" : "";
  for (char c : arg) {
    // Inside quotes these four characters need a backslash: /opt/a$b becomes "/opt/a\$b" with its
    // quotes. A percent sign alone asks for no quotes, so /opt/50% becomes /opt/50%%. The escaping
    // that desktop entry values need in general is added later by g_key_file_set_string.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';  // a field code otherwise
    out += c;
  }
  return quote ? out + "\"" : out;
}

FreedesktopRegistration::FreedesktopRegistration(Options options) : opt_(std::move(options)) {
  // Commands go through opt_.run, so a caller that supplies its own runner decides what is
  // started.
  if (!opt_.run) opt_.run = default_run;
}

FreedesktopRegistration::Options FreedesktopRegistration::for_current_user() {
  Options o;
  o.home.data_home = g_get_user_data_dir();
  o.home.config_home = g_get_user_config_dir();
  return o;
}

fs::path FreedesktopRegistration::desktop_path() const {
  return opt_.home.data_home / "applications" / std::string(kDesktopId);
}

// GLib looks up an Exec line's program before it turns "%%" back into '%',
// so a program whose path holds '%' is started through a link of a plain
// name in the user's data folder; nothing when no such link can be made.
std::optional<std::string> FreedesktopRegistration::launcher_path(const std::string& program) const {
  if (!usable_in_desktop_entry(program)) return std::nullopt;
  if (program.find('%') == std::string::npos) return program;
  const fs::path dir = opt_.home.data_home / std::string(kIdentifier);
  // Only the file name is carried over: /opt/50%/m%x is linked as m_x, and the link still leads to
  // the full original path.
  std::string name = fs::path(program).filename().string();
  std::replace(name.begin(), name.end(), '%', '_');
  const fs::path link = dir / name;
  // The data folder's own path may hold a percent sign, and then no link name can help. This is
  // settled before anything is created.
  if (name.empty() || link.string().find('%') != std::string::npos || !usable_in_desktop_entry(link.string()))
    return std::nullopt;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  // Replaced in one step: an entry never names a missing link.
  const fs::path temp = dir / (name + ".new");
  ::unlink(temp.c_str());
  // symlink does not replace an existing name, which is why a leftover temporary is unlinked first
  // and the rename does the replacing.
  if (::symlink(program.c_str(), temp.c_str()) != 0) return std::nullopt;
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  return link.string();
}

void FreedesktopRegistration::write_icons(bool program_icon) {
  const fs::path hicolor = opt_.home.data_home / "icons" / "hicolor";
  // Icon themes name a type's icon after the type with a dash for the slash: application/x-foo
  // becomes application-x-foo.
  const std::string vault_icon = std::string(kVaultMimeType).replace(std::string(kVaultMimeType).find('/'), 1, "-");
  for (const auto& [edge, png] : ico_png_images(opt_.icon_ico)) {
    const fs::path size_dir = hicolor / (std::to_string(edge) + "x" + std::to_string(edge));
    // Start-up asks for both icons; set_file_associations passes false and refreshes only the icon
    // of the vault type. A failed write is not reported, and the remaining sizes are still tried.
    if (program_icon) write_file(size_dir / "apps" / (std::string(kIdentifier) + ".png"), png);
    write_file(size_dir / "mimetypes" / (vault_icon + ".png"), png);
  }
}

void FreedesktopRegistration::write_mime_package() {
  // A nested match counts only when the outer one does. The file must start with the seven letters
  // and have a zero byte at offset 7, so a text that merely begins with the word is not taken for
  // a vault.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" +
      std::string(kVaultMimeType) +
      "\">\n"
      "    <comment>Morvane vault archive</comment>\n"
      "    <magic priority=\"80\">\n"
      "      <match type=\"string\" value=\"MORVANE\" offset=\"0\">\n"
      "        <match type=\"byte\" value=\"0\" offset=\"7\"/>\n"
      "      </match>\n"
      "    </magic>\n"
      "    <glob pattern=\"*." +
      std::string(vault_extension()) +
      "\"/>\n"
      "  </mime-type>\n";
  for (const auto& own : kOwnTypes) {
    xml +=
        "  <mime-type type=\"" + xml_escape(own.type) + "\">\n    <comment>" + xml_escape(own.comment) + "</comment>\n";
    if (!own.parent.empty()) xml += "    <sub-class-of type=\"" + xml_escape(own.parent) + "\"/>\n";
    for (const auto& t : types())
      if (t.type == own.type) xml += "    <glob pattern=\"*." + std::string(t.ext) + "\"/>\n";
    xml += "  </mime-type>\n";
  }
  // The system names SquashFS images only by ".sqsh".
  constexpr std::string_view kSquashfs = "application/vnd.squashfs";
  // Only globs are given here: shared-mime-info merges packages, so the system's own description
  // of this type stays in force.
  xml += "  <mime-type type=\"" + std::string(kSquashfs) + "\">\n";
  for (const auto& t : types())
    if (t.type == kSquashfs) xml += "    <glob pattern=\"*." + std::string(t.ext) + "\"/>\n";
  xml += "  </mime-type>\n</mime-info>\n";
  // The database is rebuilt only once the package is on disk. The tool is given the mime folder
  // and not packages, because it writes its results beside that sub-folder.
  const fs::path mime = opt_.home.data_home / "mime";
  if (write_file(mime / "packages" / (std::string(kIdentifier) + ".xml"), xml))
    opt_.run({kUpdateMimeDatabase, mime.string()});
}

void FreedesktopRegistration::write_desktop_entries(const std::string& program,
                                                    const std::optional<std::string>& stamp) {
  const fs::path apps = opt_.home.data_home / "applications";
  {
    KeyFile kf = new_key_file();
    const char* g = "Desktop Entry";
    g_key_file_set_string(kf.get(), g, "Type", "Application");
    g_key_file_set_string(kf.get(), g, "Name", "Add to Archive with Morvane");
    g_key_file_set_string(kf.get(), g, "Exec", exec_line(program, kCompressSwitch).c_str());
    g_key_file_set_string(kf.get(), g, "Icon", std::string(kIdentifier).c_str());
    g_key_file_set_string(kf.get(), g, "Terminal", "false");
    // Keeps the entry out of the application menus; it is there to be offered for files and
    // folders.
    g_key_file_set_string(kf.get(), g, "NoDisplay", "true");
    // File types count as descendants of application/octet-stream in the shared MIME rules, so
    // with inode/directory this covers files and folders alike.
    g_key_file_set_string(kf.get(), g, "MimeType", "application/octet-stream;inode/directory;");
    save_key_file(kf.get(), apps / std::string(kCompressDesktopId));
  }
  // The main entry follows the compress entry because it may carry the stamp: once that is on
  // disk, the next start takes the registration as done.
  KeyFile kf = new_key_file();
  const char* g = "Desktop Entry";
  g_key_file_set_string(kf.get(), g, "Type", "Application");
  g_key_file_set_string(kf.get(), g, "Name", std::string(kProductName).c_str());
  g_key_file_set_string(kf.get(), g, "GenericName", "Archive Manager");
  g_key_file_set_string(kf.get(), g, "Comment", "Open in Morvane");
  g_key_file_set_string(kf.get(), g, "Exec", exec_line(program, "").c_str());
  g_key_file_set_string(kf.get(), g, "Icon", std::string(kIdentifier).c_str());
  g_key_file_set_string(kf.get(), g, "Terminal", "false");
  g_key_file_set_string(kf.get(), g, "Categories", "Utility;Archiving;Compression;");
  g_key_file_set_string(kf.get(), g, "MimeType", mime_type_list().c_str());
  // Each id listed here needs a group "Desktop Action" followed by the same id, as set below; the
  // two spellings have to be changed together.
  g_key_file_set_string(kf.get(), g, "Actions", "extract-here;extract-to;");
  // Without a stamp, as when set_file_associations writes the entry, the next start finds no match
  // and does the full registration.
  if (stamp) g_key_file_set_string(kf.get(), g, kStampKey, stamp->c_str());
  g_key_file_set_string(kf.get(), "Desktop Action extract-here", "Name", "Extract Here");
  g_key_file_set_string(kf.get(), "Desktop Action extract-here", "Exec",
                        exec_line(program, kExtractHereSwitch).c_str());
  g_key_file_set_string(kf.get(), "Desktop Action extract-to", "Name", "Extract to subfolder");
  g_key_file_set_string(kf.get(), "Desktop Action extract-to", "Exec", exec_line(program, kExtractToSwitch).c_str());
  save_key_file(kf.get(), desktop_path());
}

void FreedesktopRegistration::register_at_startup() {
  std::string program;
  try {
    program = opt_.program_path();
  } catch (const std::exception&) {
    // A start must not fail for want of a registration, so the error ends here;
    // set_file_associations lets the same error through to its caller.
    return;
  }
  // A desktop entry is UTF-8 text of one line per key: a path that cannot
  // be written there is not registered rather than registered wrongly.
  if (program.empty()) return;
  const std::optional<std::string> launcher = launcher_path(program);
  if (!launcher) return;
  // Made from the real program path, not from the launcher link.
  const std::string stamp = registration_stamp(program);
  {
    KeyFile kf = new_key_file();
    if (g_key_file_load_from_file(kf.get(), desktop_path().c_str(), G_KEY_FILE_NONE, nullptr)) {
      gchar* old = g_key_file_get_string(kf.get(), "Desktop Entry", kStampKey, nullptr);
      const bool same = old && stamp == old;
      g_free(old);
      // With a matching stamp nothing is touched, so a default the user has chosen since the last
      // registration is kept.
      if (same) return;
    }
  }
  write_icons(true);
  write_mime_package();
  // The vault type opens with this program, as the registry form makes it
  // the vault's handler.
  const fs::path mimeapps = opt_.home.config_home / kMimeApps;
  KeyFile apps = new_key_file();
  // The whole file is written back later, so it is loaded first to keep the comments and the
  // entries of other programs. When there is no file yet, the lists simply start empty.
  g_key_file_load_from_file(apps.get(), mimeapps.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  const std::string vault(kVaultMimeType);
  // The default is replaced outright, while the added list keeps other programs behind this one.
  // The id also has to leave the removed list, because an id found there is read as switched off
  // whatever the other two say.
  set_list(apps.get(), kDefaults, vault, {std::string(kDesktopId)});
  set_list(apps.get(), kAdded, vault, first_with(get_list(apps.get(), kAdded, vault), kDesktopId));
  set_list(apps.get(), kRemoved, vault, without(get_list(apps.get(), kRemoved, vault), kDesktopId));
  save_key_file(apps.get(), mimeapps);
  // Last, with the stamp: a run cut short is repeated at the next start.
  write_desktop_entries(*launcher, stamp);
}

AssociationFlags FreedesktopRegistration::get_file_associations() {
  KeyFile apps = new_key_file();
  g_key_file_load_from_file(apps.get(), (opt_.home.config_home / kMimeApps).c_str(), G_KEY_FILE_NONE, nullptr);
  AssociationFlags out;
  for (const auto& t : types()) {
    // Either list is enough to count as on, but an entry under the removed associations overrules
    // both. The lists are kept by type, so extensions that share a type show the same flag.
    // Without a file, everything reads as off.
    const bool listed = contains(get_list(apps.get(), kDefaults, t.type), kDesktopId) ||
                        contains(get_list(apps.get(), kAdded, t.type), kDesktopId);
    out[std::string(t.ext)] = listed && !contains(get_list(apps.get(), kRemoved, t.type), kDesktopId);
  }
  return out;
}

void FreedesktopRegistration::set_file_associations(const AssociationFlags& associations) {
  const std::string program = opt_.program_path();  // its failure is the command's
  // Switching associations off needs no launcher, so a program path that cannot stand in a desktop
  // entry does not prevent it.
  const bool any_wanted = std::any_of(associations.begin(), associations.end(), [](const auto& a) { return a.second; });
  // An association that names an entry the desktop cannot start is dead:
  // refused before anything names it.
  const std::optional<std::string> launcher = any_wanted ? launcher_path(program) : std::nullopt;
  if (any_wanted && !launcher)
    throw std::runtime_error("The program's path cannot be named in a desktop entry: " + program);
  write_icons(false);
  const fs::path mimeapps = opt_.home.config_home / kMimeApps;
  KeyFile apps = new_key_file();
  g_key_file_load_from_file(apps.get(), mimeapps.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  // Becomes true only for a known extension that is switched on. That implies any_wanted, so
  // launcher holds a value where it is dereferenced at the end.
  bool any_on = false;
  for (const auto& [ext, on] : associations) {
    const std::string_view type = association_mime_type(ext);
    // An extension outside the catalogue has no type to be listed under; it is passed over and the
    // others are still applied.
    if (type.empty()) continue;
    const std::string_view id = kDesktopId;
    if (on) {
      any_on = true;
      // As xdg-mime sets a default: this program alone.
      set_list(apps.get(), kDefaults, type, {std::string(id)});
      set_list(apps.get(), kAdded, type, first_with(get_list(apps.get(), kAdded, type), id));
      set_list(apps.get(), kRemoved, type, without(get_list(apps.get(), kRemoved, type), id));
    } else {
      // Taking the id out of the first two lists is not enough, because the desktop entry's own
      // MimeType line still claims the type. Listing the id as removed overrides that claim.
      set_list(apps.get(), kDefaults, type, without(get_list(apps.get(), kDefaults, type), id));
      set_list(apps.get(), kAdded, type, without(get_list(apps.get(), kAdded, type), id));
      set_list(apps.get(), kRemoved, type, first_with(get_list(apps.get(), kRemoved, type), id));
    }
  }
  // Saved once after the loop, so the file goes from the old set of associations to the new one in
  // a single replacement.
  save_key_file(apps.get(), mimeapps);
  // A default names a desktop entry; write it when start-up has not (yet).
  if (any_on && !fs::exists(desktop_path())) write_desktop_entries(*launcher, std::nullopt);
}

std::unique_ptr<DesktopRegistration> desktop_registration() {
  return std::make_unique<FreedesktopRegistration>(FreedesktopRegistration::for_current_user());
}

}  // namespace morvane::app
