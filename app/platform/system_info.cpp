/*
 * Builds the sidebar's drive rows, the user folder paths and the processor facts. The rules sit in
 * functions that take text or injected callbacks, while system_drives, user_directories, cpu_brand
 * and cpu_count gather the real input and hand it to them. For drives, the mount table is parsed
 * into MountEntry values, which linux_drives filters, names and sorts with the help of the
 * LinuxDriveFacts callbacks. Nothing is kept between calls, so each call looks at the machine
 * again. A file that can't be read counts as empty text, which leads to the built-in fallbacks: a
 * "/" row, English folder names or "Host Processor".
 */
#include "app/platform/system_info.h"

#include <sched.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <span>
#include <sstream>

#include "app/platform/files.h"
#include "base/utf8.h"

namespace morvane::app::platform {

namespace {

// Copies the stream buffer until it ends instead of asking for the size first, because files under
// /proc report a size of 0. A missing file and an empty one both give "", so callers can't tell
// them apart.
std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns an owned copy, so the result may outlive the text it was cut from.
std::string trimmed(std::string_view s) { return std::string(base::trim_white_space(s)); }

// mountinfo writes space, tab, newline and backslash as three octal digits.
std::string unescape_octal(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The length test comes first so that the three digits are read only if they lie inside the
    // text. "\040" gives 0*64 + 4*8 + 0 = 32, a space; a backslash without three octal digits
    // after it is copied as it stands.
    if (s[i] == '\\' && i + 4 <= s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Runs of spaces count as one separator and give no empty fields. The views point into `line`, so
// its text must outlive them. Unescaping has to wait until after this split, or a mount point with
// a space in it would fall apart into two fields.
std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Types are compared whole, so "fuse.sshfs" matches but another "fuse." type doesn't. A type
// listed here is spared the /dev/ source test, the storage query, the label query and the
// one-row-per-device rule in linux_drives.
constexpr std::array<std::string_view, 14> kNetworkTypes = {
    "nfs",  "nfs4",      "cifs", "smb3",       "smbfs", "ncpfs",       "afs",
    "ceph", "glusterfs", "9p",   "fuse.sshfs", "davfs", "fuse.davfs2", "fuse.rclone",
};
constexpr std::array<std::string_view, 3> kOpticalTypes = {"iso9660", "udf", "hsfs"};
// Read-only images that packaging systems mount by the dozen.
constexpr std::array<std::string_view, 2> kImageTypes = {"squashfs", "erofs"};
// Places whose mounts belong to the system, not to the user.
constexpr std::array<std::string_view, 8> kSystemMountPrefixes = {"/boot", "/proc", "/sys", "/dev",
                                                                  "/run",  "/snap", "/var", "/usr"};

bool one_of(std::string_view s, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// The character after the prefix must be a slash, so "/dev/shm" is under "/dev" but "/devices" is
// not. The prefix itself must not end with a slash.
bool under(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

// Trailing slashes go first, so "/mnt/nas/" gives "nas". For "/" the result is empty, which is why
// linux_drives names the root separately.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// ---- drives

std::vector<DriveInfo> windows_drives(const WindowsDriveQueries& q) {
  std::vector<DriveInfo> rows;
  for (int k = 0; k < 26; ++k) {
    // Bit k stands for letter 'A' + k, so a mask of 0b1100 visits C and D. Rows therefore come out
    // in letter order without a sort.
    if (!(q.logical_drives & (1u << k))) continue;
    std::string letter(1, char('A' + k));
    std::string root = letter + ":\\";
    unsigned type = q.drive_type(root);
    // Asks for the volume name, so it is used for codes 3 and 6 only; the other kinds get a fixed
    // label and their volume is never queried. A missing or blank name becomes "Local Disk (X:)".
    auto named = [&](std::string_view kind) {
      std::string name;
      if (auto v = q.volume_name(root)) name = trimmed(*v);
      std::string label = name.empty() ? "Local Disk (" + letter + ":)" : name + " (" + letter + ":)";
      return DriveInfo{letter, root, label, std::string(kind)};
    };
    switch (type) {
      // These two codes give no row, although the drive's bit is set.
      case 0:
      case 1:
        break;
      case 2:
        rows.push_back({letter, root, "USB Drive (" + letter + ":)", "removable"});
        break;
      case 3:
        rows.push_back(named("fixed"));
        break;
      case 4:
        rows.push_back({letter, root, "Network Drive (" + letter + ":)", "remote"});
        break;
      case 5:
        rows.push_back({letter, root, "CD/DVD Drive (" + letter + ":)", "cdrom"});
        break;
      case 6:
        rows.push_back(named("ramdisk"));
        break;
      // A code outside the list still shows the drive, as a fixed disk, without asking for its
      // name.
      default:
        rows.push_back({letter, root, "Local Disk (" + letter + ":)", "fixed"});
        break;
    }
  }
  // Callers can count on at least one row, even with an empty mask or when each drive was skipped.
  if (rows.empty()) rows.push_back({"C", "C:\\", "Local Disk (C:)", "fixed"});
  return rows;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto f = split_spaces(line);
    // A varying number of optional fields stands before the "-", so the type and source are found
    // relative to it, while the device, root and mount point have fixed places. At least three
    // fields must remain from the dash on, or dash[1] and dash[2] would read past the end.
    auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 6 || dash == f.end() || f.end() - dash < 3) continue;
    MountEntry m;
    std::string_view dev = f[2];
    size_t colon = dev.find(':');
    if (colon == std::string_view::npos) continue;
    // strtoul needs a terminated string, hence the copies. Text that isn't a number gives 0 and
    // doesn't reject the line.
    m.major = unsigned(std::strtoul(std::string(dev.substr(0, colon)).c_str(), nullptr, 10));
    m.minor = unsigned(std::strtoul(std::string(dev.substr(colon + 1)).c_str(), nullptr, 10));
    m.root = unescape_octal(f[3]);
    m.mount_point = unescape_octal(f[4]);
    m.fs_type = std::string(dash[1]);
    m.source = unescape_octal(dash[2]);
    out.push_back(std::move(m));
  }
  return out;
}

// The root skips the filters below, so a system whose "/" is an overlay without a /dev/ source
// still gets its row. Other mounts pass the cheap text checks first, and the storage query runs
// last, only for local mounts that are left.
std::vector<DriveInfo> linux_drives(const std::vector<MountEntry>& mounts, const LinuxDriveFacts& facts) {
  std::vector<DriveInfo> rows;
  std::set<std::pair<unsigned, unsigned>> devices;
  for (const auto& m : mounts) {
    bool network = one_of(m.fs_type, kNetworkTypes);
    bool is_root = m.mount_point == "/";
    if (!is_root) {
      if (m.root != "/") continue;  // a bind mount of a folder shows something already listed
      if (!network && !m.source.starts_with("/dev/")) continue;  // pseudo and virtual file systems
      if (one_of(m.fs_type, kImageTypes)) continue;
      // "/run/media" lies under the system prefix "/run", so without this exception a stick
      // mounted there would be hidden.
      bool user_media = under(m.mount_point, "/run/media") || under(m.mount_point, "/media");
      bool system = std::any_of(kSystemMountPrefixes.begin(), kSystemMountPrefixes.end(),
                                [&](auto p) { return under(m.mount_point, p); });
      if (system && !user_media) continue;
      if (!network && !facts.has_storage(m)) continue;
    }
    // The first mount of a device wins, so the order of `mounts` decides which path is shown. The
    // insertion must stay below the filters: a bind mount or a hidden system mount would otherwise
    // claim the device and suppress its proper row.
    if (!network && !devices.insert({m.major, m.minor}).second) continue;  // the same device mounted twice

    // The kinds are tested in order: a disc stays "cdrom" even if its device is removable, and the
    // root is never called removable.
    DriveInfo row;
    row.path = m.mount_point;
    if (network)
      row.drive_type = "remote";
    else if (one_of(m.fs_type, kOpticalTypes))
      row.drive_type = "cdrom";
    else if (!is_root && facts.removable(m))
      row.drive_type = "removable";
    else
      row.drive_type = "fixed";
    std::string name;
    if (!network) {
      if (auto label = facts.volume_label(m)) name = trimmed(*label);
    }
    // A blank label counts as none. A network mount is never asked for one, so "/mnt/nas" appears
    // as "nas".
    if (name.empty()) name = is_root ? "File System" : last_component(m.mount_point);
    row.label = name;
    rows.push_back(std::move(row));
  }
  // The first test puts "/" ahead of the rest explicitly; the stable sort keeps mount order for
  // equal paths.
  std::stable_sort(rows.begin(), rows.end(), [](const DriveInfo& a, const DriveInfo& b) {
    if ((a.path == "/") != (b.path == "/")) return a.path == "/";
    return a.path < b.path;
  });
  // This check relies on the sort above: if a root row exists, it is at the front.
  if (rows.empty() || rows.front().path != "/") rows.insert(rows.begin(), {"", "/", "File System", "fixed"});
  return rows;
}

std::vector<DriveInfo> system_drives() {
  LinuxDriveFacts facts;
  facts.volume_label = [](const MountEntry& m) -> std::optional<std::string> {
    // udev names each labelled device in /dev/disk/by-label, with the label
    // escaped as \xNN.
    auto device = canonical_path(m.source);
    if (!device) return std::nullopt;
    std::vector<DirEntryInfo> labels;
    try {
      // The folder may not exist when no device has a label, so a failure to read it means "no
      // label" and not an error.
      labels = read_directory("/dev/disk/by-label");
    } catch (const std::exception&) {
      return std::nullopt;
    }
    for (const auto& e : labels) {
      // The entries are links to device nodes, and the mount's source may be a link too, so both
      // are resolved before they are compared.
      auto target = canonical_path("/dev/disk/by-label/" + e.name);
      if (!target || *target != *device) continue;
      std::string label;
      for (size_t i = 0; i < e.name.size(); ++i) {
        // The escape takes four characters, so "My\x20Disk" becomes "My Disk": 0x20 is 32, a
        // space. Adding 3 to i, plus the loop's own step, moves past it.
        if (e.name.compare(i, 2, "\\x") == 0 && i + 4 <= e.name.size()) {
          label += char(std::strtoul(e.name.substr(i + 2, 2).c_str(), nullptr, 16));
          i += 3;
        } else {
          label += e.name[i];
        }
      }
      return label;
    }
    return std::nullopt;
  };
  facts.removable = [](const MountEntry& m) {
    // A partition's own folder has no "removable"; its disk's has.
    std::string base = "/sys/dev/block/" + std::to_string(m.major) + ":" + std::to_string(m.minor);
    // The base path is a link to the device's real folder, so "/.." leads to that folder's parent:
    // for partition 8:17 the disk that holds it. The first file with content decides, so a whole
    // disk never gets as far as its parent.
    for (std::string dir : {base, base + "/.."}) {
      std::string v = trimmed(read_text_file(dir + "/removable"));
      if (!v.empty()) return v == "1";
    }
    return false;
  };
  facts.has_storage = [](const MountEntry& m) {
    struct statvfs sv;
    return ::statvfs(m.mount_point.c_str(), &sv) == 0 && sv.f_blocks > 0;
  };
  return linux_drives(parse_mountinfo(read_text_file("/proc/self/mountinfo")), facts);
}

// ---- user folders

UserDirectories resolve_user_directories(std::optional<std::string> home, std::string_view home_fallback,
                                         const std::function<std::optional<std::string>(UserFolder)>& lookup,
                                         char separator) {
  UserDirectories out;
  // Must be set before `fallback` runs, because that reads out.home. A home that is present but
  // empty is kept, and home_fallback isn't used.
  out.home = home ? *home : std::string(home_fallback);
  auto fallback = [&](std::string_view name) {
    std::string p = out.home;
    // Either kind of slash counts as an ending, whatever `separator` is. An empty home gets the
    // separator too, giving "/Desktop".
    if (p.empty() || (p.back() != '/' && p.back() != '\\')) p += separator;
    return p + std::string(name);
  };
  struct Slot {
    UserFolder folder;
    std::string* field;
    std::string_view name;
  };
  const Slot slots[] = {
      {UserFolder::Desktop, &out.desktop, "Desktop"},
      {UserFolder::Documents, &out.documents, "Documents"},
      {UserFolder::Downloads, &out.downloads, "Downloads"},
      {UserFolder::Pictures, &out.pictures, "Pictures"},
      {UserFolder::Music, &out.music, "Music"},
      {UserFolder::Videos, &out.videos, "Videos"},
  };
  for (const auto& s : slots) {
    auto found = lookup(s.folder);
    *s.field = found ? *found : fallback(s.name);
  }
  return out;
}

std::optional<std::string> xdg_user_dir(std::string_view text, UserFolder folder, std::string_view home) {
  static constexpr std::string_view kKeys[] = {"XDG_DESKTOP_DIR",  "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR",
                                               "XDG_PICTURES_DIR", "XDG_MUSIC_DIR",     "XDG_VIDEOS_DIR"};
  // The keys are indexed by the enum's value, so kKeys and UserFolder must keep the same order.
  std::string_view key = kKeys[static_cast<int>(folder)];
  std::optional<std::string> found;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = base::trim_white_space(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The "=" must follow the key at once, so a longer key that merely begins with this one is
    // passed over.
    if (!line.starts_with(key) || line.substr(key.size()).find('=') != 0) continue;
    std::string_view value = base::trim_white_space(line.substr(key.size() + 1));
    // The file's format: a double-quoted path that is absolute or starts
    // with $HOME; backslash escapes the next character.
    if (value.size() < 2 || value.front() != '"') continue;
    // A quote with a backslash just before it doesn't close the value. Without a closing quote the
    // line is dropped, and a value found on an earlier line stays.
    size_t close = value.find('"', 1);
    while (close != std::string_view::npos && value[close - 1] == '\\') close = value.find('"', close + 1);
    if (close == std::string_view::npos) continue;
    std::string_view raw = value.substr(1, close - 1);
    std::string path;
    if (raw.starts_with("$HOME")) {
      path = std::string(home);
      raw.remove_prefix(5);
    } else if (!raw.starts_with('/')) {
      continue;
    }
    // Drops each escaping backslash and keeps the character after it, so \" becomes a plain quote.
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      path += raw[i];
    }
    found = path;  // the last assignment wins, as in a shell
  }
  return found;
}

UserDirectories user_directories() {
  auto home = home_directory();
  std::string config;
  // A relative XDG_CONFIG_HOME is ignored in favour of the home folder's .config. With neither,
  // the text stays empty and each folder falls back to its English name.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/')
    config = c;
  else if (home)
    config = *home + "/.config";
  std::string text = config.empty() ? std::string() : read_text_file(config + "/user-dirs.dirs");
  std::string h = home.value_or("/");
  return resolve_user_directories(
      home, "/", [&](UserFolder f) { return xdg_user_dir(text, f, h); }, '/');
}

// ---- processor

std::optional<std::string> cpu_name_from_reg_output(std::string_view output) {
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line must hold both the value's name and its type, which passes over the key path and
    // blank lines. The name starts 6 characters after "REG_SZ" begins, and spaces inside it are
    // kept.
    if (line.find("ProcessorNameString") == std::string_view::npos) continue;
    size_t at = line.find("REG_SZ");
    if (at == std::string_view::npos) continue;
    std::string name = trimmed(line.substr(at + 6));
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::optional<std::string> cpu_name_from_cpuinfo(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The key is padded with a tab before the colon, so it is trimmed and then compared whole; the
    // plain "model" line doesn't match. The first processor with a name speaks for the machine.
    if (base::trim_white_space(line.substr(0, colon)) != "model name") continue;
    std::string name = trimmed(line.substr(colon + 1));
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::string cpu_brand() { return cpu_name_from_cpuinfo(read_text_file("/proc/cpuinfo")).value_or("Host Processor"); }

// The affinity mask comes first because a process may be confined to some of the processors:
// pinned to 2 of 8, it gets 2. The call fails when the kernel's mask is larger than cpu_set_t;
// then the online count is used, and 1 if that fails too.
uint64_t cpu_count() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return uint64_t(n);
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? uint64_t(n) : 1;
}

}  // namespace morvane::app::platform
