// Drives, user folders and the processor, for the sidebar and the
// benchmark. Each has its Linux form, which the program uses, and the
// Windows form (drive letters, known folders, the registry tool's output)
// written over injected queries, so that its rules live in one place and are
// tested with fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::app::platform {

struct DriveInfo {
  std::string letter;  // Windows: "C"; Linux: empty (no drive letters)
  std::string path;    // Windows: "C:\"; Linux: the mount point
  std::string label;
  std::string drive_type;  // "removable", "fixed", "remote", "cdrom", "ramdisk"
};

// ---- Windows form

struct WindowsDriveQueries {
  uint32_t logical_drives = 0;                                                     // bit k: drive "A" + k
  std::function<unsigned(const std::string& root)> drive_type;                     // GetDriveTypeW codes
  std::function<std::optional<std::string>(const std::string& root)> volume_name;  // UTF-8, untrimmed
};
std::vector<DriveInfo> windows_drives(const WindowsDriveQueries& q);

// ---- Linux form

struct MountEntry {
  unsigned major = 0, minor = 0;
  std::string root;         // the part of the file system mounted here ("/" unless a bind mount)
  std::string mount_point;  // unescaped
  std::string fs_type;
  std::string source;  // unescaped
};

// The lines of /proc/self/mountinfo; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

struct LinuxDriveFacts {
  // The volume label of a block device, if it has one.
  std::function<std::optional<std::string>(const MountEntry&)> volume_label;
  std::function<bool(const MountEntry&)> removable;
  // False for a mount whose file system holds no blocks (a pseudo one)
  // or cannot be asked; never called for network mounts, which may hang.
  std::function<bool(const MountEntry&)> has_storage;
};

// Real file systems only, one row per device, "/" first, then by mount
// point; never empty.
std::vector<DriveInfo> linux_drives(const std::vector<MountEntry>& mounts, const LinuxDriveFacts& facts);

std::vector<DriveInfo> system_drives();

// ---- User folders

struct UserDirectories {
  std::string home, desktop, documents, downloads, pictures, music, videos;
};

enum class UserFolder { Desktop, Documents, Downloads, Pictures, Music, Videos };
inline constexpr UserFolder kUserFolders[] = {UserFolder::Desktop,  UserFolder::Documents, UserFolder::Downloads,
                                              UserFolder::Pictures, UserFolder::Music,     UserFolder::Videos};

// `home` or its fallback, then each folder from `lookup` or, failing that,
// home joined with the folder's English name ('separator' between them
// unless home already ends with one).
UserDirectories resolve_user_directories(std::optional<std::string> home, std::string_view home_fallback,
                                         const std::function<std::optional<std::string>(UserFolder)>& lookup,
                                         char separator);

// The folders named in an XDG user-dirs file ("XDG_DESKTOP_DIR="$HOME/Desktop"").
std::optional<std::string> xdg_user_dir(std::string_view file_text, UserFolder folder, std::string_view home);

UserDirectories user_directories();

// ---- Processor

// The name from the output of "reg query ... /v ProcessorNameString".
std::optional<std::string> cpu_name_from_reg_output(std::string_view output);
// The "model name" of /proc/cpuinfo.
std::optional<std::string> cpu_name_from_cpuinfo(std::string_view text);
// This machine's processor name, "Host Processor" when unknown.
std::string cpu_brand();
// Logical processors available to this process, at least 1.
uint64_t cpu_count();

}  // namespace morvane::app::platform
