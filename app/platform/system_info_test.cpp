/*
 * Checks the drive, folder and processor rules on made-up machines: FakeWindows and fake_facts
 * stand in for the system queries, and string constants for the system's files. Expected rows are
 * compared in full and in order, so a change in filtering, naming or sorting shows up. The last
 * test feeds malformed text to the parsers and checks the promises that must hold even then. Only
 * a few checks touch the real machine, and they ask for no more than a non-empty or positive
 * answer.
 */
#include "app/platform/system_info.h"

#include <map>

#include <gtest/gtest.h>

namespace morvane::app::platform {
namespace {

// Reduces the rows to their labels so that one comparison covers count, order and text.
std::vector<std::string> labels(const std::vector<DriveInfo>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

// A Windows machine described by its drive types and volume names.
struct FakeWindows {
  // Keyed by drive letter. A letter in `types` sets its bit in the mask; one missing from `names`
  // has no volume name.
  std::map<char, unsigned> types;
  std::map<char, std::string> names;
  // Records each root passed to volume_name, in call order, so a test can show which drives were
  // not asked.
  std::vector<std::string> asked_names;

  // The callbacks hold `this`, so the fake must stay alive and in place while the returned queries
  // are in use.
  WindowsDriveQueries queries() {
    WindowsDriveQueries q;
    for (auto [letter, type] : types) q.logical_drives |= 1u << (letter - 'A');
    // `at` throws for a letter without a type, so asking about a drive outside the mask would fail
    // the test.
    q.drive_type = [this](const std::string& root) { return types.at(root[0]); };
    q.volume_name = [this](const std::string& root) -> std::optional<std::string> {
      asked_names.push_back(root);
      auto it = names.find(root[0]);
      if (it == names.end()) return std::nullopt;
      return it->second;
    };
    return q;
  }
};

TEST(WindowsDrives, LabelsAndKindsByDriveType) {
  FakeWindows w;
  w.types = {{'C', 3}, {'D', 3}, {'E', 2}, {'F', 4}, {'G', 5}, {'H', 6},
             {'I', 6}, {'J', 9}, {'K', 0}, {'L', 1}, {'M', 3}, {'Z', 3}};
  w.names = {{'C', "System"}, {'D', "  Data\t"}, {'E', "STICK"}, {'F', "share"},
             {'G', "DVD"},    {'H', "Fast"},     {'M', "   "}};
  auto rows = w.queries();
  auto drives = windows_drives(rows);
  EXPECT_EQ(labels(drives),
            (std::vector<std::string>{"System (C:)", "Data (D:)", "USB Drive (E:)", "Network Drive (F:)",
                                      "CD/DVD Drive (G:)", "Fast (H:)", "Local Disk (I:)", "Local Disk (J:)",
                                      "Local Disk (M:)", "Local Disk (Z:)"}));
  std::vector<std::string> kinds;
  for (const auto& d : drives) kinds.push_back(d.drive_type);
  EXPECT_EQ(kinds, (std::vector<std::string>{"fixed", "fixed", "removable", "remote", "cdrom", "ramdisk", "ramdisk",
                                             "fixed", "fixed", "fixed"}));
  EXPECT_EQ(drives[0].letter, "C");
  EXPECT_EQ(drives[0].path, "C:\\");
  // Only fixed drives and RAM disks are asked for their names.
  EXPECT_EQ(w.asked_names, (std::vector<std::string>{"C:\\", "D:\\", "H:\\", "I:\\", "M:\\", "Z:\\"}));
}

// Two ways to end up without rows: no drive bit at all, and two drives whose codes are both
// skipped.
TEST(WindowsDrives, NoUsableDriveGivesDriveC) {
  for (auto types : std::vector<std::map<char, unsigned>>{{}, {{'A', 0}, {'B', 1}}}) {
    FakeWindows w;
    w.types = types;
    auto drives = windows_drives(w.queries());
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].letter, "C");
    EXPECT_EQ(drives[0].path, "C:\\");
    EXPECT_EQ(drives[0].label, "Local Disk (C:)");
    EXPECT_EQ(drives[0].drive_type, "fixed");
  }
}

// Sixteen valid lines and one malformed one, where most lines exist to be filtered out for a
// particular reason: no /dev/ source (/proc, /tmp), a system place (/boot/efi), an image
// (/snap/core/1), a bind mount (/srv/projects), a repeated device (/data2) and a file system
// without blocks (/empty). Only the first line and /proc carry an optional "shared" field, so the
// place of the "-" varies.
constexpr std::string_view kMountinfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:22 / /sys rw - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw - devtmpfs udev rw\n"
    "26 22 0:25 / /run rw - tmpfs tmpfs rw\n"
    "27 22 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
    "28 22 259:3 / /home rw - ext4 /dev/nvme0n1p3 rw\n"
    "29 22 7:1 / /snap/core/1 ro - squashfs /dev/loop1 ro\n"
    "30 22 8:17 / /run/media/ann/My\\040Stick rw - vfat /dev/sdb1 rw\n"
    "31 22 0:50 / /mnt/nas rw - nfs4 server:/export rw\n"
    "32 22 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
    "33 22 259:3 /ann/projects /srv/projects rw - ext4 /dev/nvme0n1p3 rw\n"
    "34 22 259:4 / /data rw - btrfs /dev/nvme0n1p4 rw\n"
    "35 22 259:4 / /data2 rw - btrfs /dev/nvme0n1p4 rw\n"
    "36 22 0:60 / /tmp rw - tmpfs tmpfs rw\n"
    "37 22 259:5 / /empty rw - ext4 /dev/nvme0n1p5 rw\n"
    "garbage line\n";

// The label with spaces around it checks that linux_drives trims what it gets. Devices not named
// here have no label, so their rows take the last part of the mount point.
LinuxDriveFacts fake_facts() {
  LinuxDriveFacts f;
  f.volume_label = [](const MountEntry& m) -> std::optional<std::string> {
    if (m.source == "/dev/nvme0n1p3") return "  Home Disk ";
    if (m.source == "/dev/sdb1") return "STICK";
    return std::nullopt;
  };
  f.removable = [](const MountEntry& m) { return m.source == "/dev/sdb1"; };
  f.has_storage = [](const MountEntry& m) { return m.mount_point != "/empty"; };
  return f;
}

TEST(LinuxDrives, RealFileSystemsOnlyRootFirst) {
  auto mounts = parse_mountinfo(kMountinfo);
  // "garbage line" is dropped without disturbing the entries before it. Entry 8 shows "\040"
  // turned back into a space, and entry 11 the root of a bind mount.
  ASSERT_EQ(mounts.size(), 16u);
  EXPECT_EQ(mounts[8].mount_point, "/run/media/ann/My Stick");
  EXPECT_EQ(mounts[8].major, 8u);
  EXPECT_EQ(mounts[8].minor, 17u);
  EXPECT_EQ(mounts[11].root, "/ann/projects");

  auto drives = linux_drives(mounts, fake_facts());
  struct Row {
    std::string path, label, type;
  };
  // The rows are in path order, not mount order: /data is mounted after /home but listed before
  // it. "cdrom" is a folder name in one column and a kind in the other.
  const Row expected[] = {
      {"/", "File System", "fixed"},   {"/data", "data", "fixed"},
      {"/home", "Home Disk", "fixed"}, {"/media/cdrom", "cdrom", "cdrom"},
      {"/mnt/nas", "nas", "remote"},   {"/run/media/ann/My Stick", "STICK", "removable"},
  };
  ASSERT_EQ(drives.size(), std::size(expected));
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i].path, expected[i].path);
    EXPECT_EQ(drives[i].label, expected[i].label);
    EXPECT_EQ(drives[i].drive_type, expected[i].type);
    EXPECT_EQ(drives[i].letter, "");
  }
}

TEST(LinuxDrives, NeverEmpty) {
  // /proc is filtered out and nothing else is mounted, so the root row must come from the
  // fallback.
  auto drives = linux_drives(parse_mountinfo("23 1 0:21 / /proc rw - proc proc rw\n"), fake_facts());
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].path, "/");
  // A container's overlay root still counts as the root.
  drives = linux_drives(parse_mountinfo("1 0 0:40 / / rw - overlay overlay rw\n"), fake_facts());
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].label, "File System");
  // Runs against the real mount table, whose content is unknown, so only the promise of at least
  // one row is checked.
  EXPECT_FALSE(system_drives().empty());
}

// A lookup that knows no folder, which forces the fallback for all six.
std::optional<std::string> none(UserFolder) { return std::nullopt; }

// The first case has neither a home nor known folders, so everything hangs off the fallback home.
// The second has one redirected folder and a home that ends with a separator. The third joins with
// a forward slash.
TEST(UserDirectories, KnownFoldersWithFallbacks) {
  auto all_missing = resolve_user_directories(std::nullopt, "C:\\Users\\Default", none, '\\');
  EXPECT_EQ(all_missing.home, "C:\\Users\\Default");
  EXPECT_EQ(all_missing.downloads, "C:\\Users\\Default\\Downloads");
  EXPECT_EQ(all_missing.videos, "C:\\Users\\Default\\Videos");

  auto redirected = resolve_user_directories(
      "C:\\Users\\ann\\", "C:\\Users\\Default",
      [](UserFolder f) -> std::optional<std::string> {
        if (f == UserFolder::Desktop) return "D:\\Desk";
        return std::nullopt;
      },
      '\\');
  EXPECT_EQ(redirected.desktop, "D:\\Desk");
  EXPECT_EQ(redirected.documents, "C:\\Users\\ann\\Documents");  // no doubled separator

  auto linux = resolve_user_directories("/home/ann", "/", none, '/');
  EXPECT_EQ(linux.music, "/home/ann/Music");
}

// Each key tries one rule. The download folder is assigned twice and the later line counts; the
// music path holds escaped quotes. Pictures lacks quotes, videos is quoted but relative, and the
// documents key has an extra letter, so these three give no value.
TEST(UserDirectories, ReadsTheXdgUserDirsFile) {
  constexpr std::string_view kFile =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "XDG_DOWNLOAD_DIR=\"/data/dl\"\n"
      "XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n"
      "XDG_PICTURES_DIR=relative/not/allowed\n"
      "XDG_VIDEOS_DIR=\"videos\"\n"
      "XDG_DOCUMENTS_DIRX=\"/wrong/key\"\n";
  EXPECT_EQ(xdg_user_dir(kFile, UserFolder::Desktop, "/home/ann"), "/home/ann/Schreibtisch");
  EXPECT_EQ(xdg_user_dir(kFile, UserFolder::Downloads, "/home/ann"), "/data/dl");
  EXPECT_EQ(xdg_user_dir(kFile, UserFolder::Music, "/home/ann"), "/home/ann/My \"Music\"");
  EXPECT_EQ(xdg_user_dir(kFile, UserFolder::Pictures, "/home/ann"), std::nullopt);
  EXPECT_EQ(xdg_user_dir(kFile, UserFolder::Videos, "/home/ann"), std::nullopt);
  EXPECT_EQ(xdg_user_dir(kFile, UserFolder::Documents, "/home/ann"), std::nullopt);
}

TEST(Processor, NameFromTheRegistryToolOrCpuinfo) {
  // The key path and blank lines around the value are passed over, the outer spaces and "\r" are
  // removed, and the double space inside the name stays.
  EXPECT_EQ(cpu_name_from_reg_output("\r\nHKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0\r\n"
                                     "    ProcessorNameString    REG_SZ    Intel(R) Core(TM)  i7 CPU   \r\n\r\n"),
            "Intel(R) Core(TM)  i7 CPU");
  // Three lines that each lack one part: the name after the type, the type, and the value's name.
  EXPECT_EQ(cpu_name_from_reg_output("    ProcessorNameString    REG_SZ      \n"), std::nullopt);
  EXPECT_EQ(cpu_name_from_reg_output("    ProcessorNameString  Intel\n"), std::nullopt);
  EXPECT_EQ(cpu_name_from_reg_output("REG_SZ Intel\n"), std::nullopt);
  // The first usable line wins, and the last line needs no newline.
  EXPECT_EQ(cpu_name_from_reg_output("x ProcessorNameString REG_SZ first\nProcessorNameString REG_SZ second"), "first");
  EXPECT_EQ(cpu_name_from_cpuinfo("processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13\n"),
            "AMD EPYC 7B13");
  EXPECT_EQ(cpu_name_from_cpuinfo("processor\t: 0\n"), std::nullopt);
  // The real processor may have any name and count, so only the guaranteed minimum is checked.
  EXPECT_FALSE(cpu_brand().empty());
  EXPECT_GE(cpu_count(), 1u);
}

}  // namespace
}  // namespace morvane::app::platform

namespace morvane::app::platform {
namespace {

// Asserts what must hold for whatever text comes in: no parsed entry has an empty mount point, the
// drive list starts with "/", and a folder that is found is absolute.
TEST(SystemFileParsers, MalformedInputNeverBreaksThem) {
  // The last entry gives its length explicitly, because a view made from the plain literal would
  // end at the embedded zero byte.
  const std::string_view hostile[] = {
      "",
      "\n\n\n",
      "1 2 3:4 / / rw - ext4",                   // no source
      "1 2 nocolon / / rw - ext4 /dev/x rw",     // no device numbers
      "1 2 3:4 / /mnt\\04 rw - ext4 /dev/x rw",  // escape cut short
      "1 2 3:4 / /mnt\\ rw - ext4 /dev/x\\",     // backslash at the end
      "1 2 3:4 / /m\\777 rw - ext4 /dev/x rw",   // escape beyond a byte
      "- - - - - - - -",
      std::string_view("1 2 3:4 / /a\0b rw - ext4 /dev/x rw", 35),
  };
  for (auto text : hostile) {
    auto mounts = parse_mountinfo(text);
    for (const auto& m : mounts) EXPECT_FALSE(m.mount_point.empty());
    auto drives = linux_drives(mounts, fake_facts());
    // Entries that survive parsing are mounted elsewhere than "/", so the root row in front is the
    // one linux_drives adds.
    EXPECT_EQ(drives.front().path, "/");
    for (auto folder : kUserFolders) {
      auto dir = xdg_user_dir(text, folder, "/home/ann");
      if (dir) {
        EXPECT_TRUE(dir->starts_with('/'));
      }
    }
    // The results are ignored; the calls only have to return.
    cpu_name_from_cpuinfo(text);
    cpu_name_from_reg_output(text);
  }
  // In turn: no closing quote, a closing quote that is escaped, an empty path, nothing after the
  // "=", and no "=" at all. Each must count as no entry and not as an empty path.
  const std::string_view bad_user_dirs[] = {
      "XDG_DESKTOP_DIR=\"$HOME/unterminated\n",
      "XDG_DESKTOP_DIR=\"\\\"",
      "XDG_DESKTOP_DIR=\"\"",
      "XDG_DESKTOP_DIR=",
      "XDG_DESKTOP_DIR",
  };
  for (auto text : bad_user_dirs) EXPECT_EQ(xdg_user_dir(text, UserFolder::Desktop, "/h"), std::nullopt) << text;
  // Two digits are too few for an escape, so the text is kept exactly, backslash included.
  EXPECT_EQ(parse_mountinfo("1 2 3:4 / /mnt\\04 rw - ext4 /dev/x rw")[0].mount_point, "/mnt\\04");
}

}  // namespace
}  // namespace morvane::app::platform
