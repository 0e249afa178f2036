#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/delete_guard.h"
#include "base/error.h"
#include "base/shred.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/text.h"

namespace morvane::cli {

namespace {

// Paths that could not be destroyed, each with its reason. The run goes on
// past them and fails at the end, so one stubborn file never hides the rest.
struct ShredFailures {
  std::vector<std::string> lines;

  void add(const fs::path& p, const std::string& why) { lines.push_back(display_path(p) + ": " + why); }
};

std::string message_of(const std::exception& e) { return e.what(); }

void shred_one_at(int dir, const std::string& name, const fs::path& shown, ShredFailures& failures) {
  try {
    base::shred_file_at(dir, name, shown);
  } catch (const std::exception& e) {
    failures.add(shown, message_of(e));
  }
}

void shred_one(const fs::path& path, ShredFailures& failures) {
  try {
    base::shred_file(path);
  } catch (const std::exception& e) {
    failures.add(path, message_of(e));
  }
}

void remove_link(const fs::path& path, ShredFailures& failures) {
  if (::unlink(path.c_str()) != 0) failures.add(path, base::IoError::from_errno(errno).message());
}

// Opens a folder without following a link in its place.
int open_folder_at(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void shred_folder_at(int parent, const char* name, const fs::path& shown, dev_t device, ShredFailures& failures);

// A folder that another file system is mounted on (or bound onto) belongs
// to that file system's owner, not to the tree being shredded.
bool other_file_system(int folder, const std::string& name, const struct stat& st, dev_t device) {
  bool known = false;
  return st.st_dev != device || base::mount_root_at(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, &known);
}

// Contents first, then each folder itself. The walk holds a descriptor per
// folder level and names entries relative to it, so a folder swapped for a
// link meanwhile is never followed; links are removed, never followed.
void shred_tree(int folder, const fs::path& shown, dev_t device, ShredFailures& failures) {
  std::vector<std::string> names;
  {
    int fd = ::dup(folder);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
      if (fd >= 0) ::close(fd);
      failures.add(shown, base::IoError::from_errno(errno).message());
      return;
    }
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view n(e->d_name);
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    if (errno != 0) failures.add(shown, base::IoError::from_errno(errno).message());
    ::closedir(d);
  }
  for (const auto& name : names) {
    const fs::path item = shown / name;
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISLNK(st.st_mode)) {
      std::cout << "  Removing link: " << display_path(item) << "\n";
      if (::unlinkat(folder, name.c_str(), 0) != 0) failures.add(item, base::IoError::from_errno(errno).message());
    } else if (S_ISDIR(st.st_mode)) {
      if (other_file_system(folder, name, st, device))
        failures.add(item, "on another file system; left in place");
      else
        shred_folder_at(folder, name.c_str(), item, device, failures);
    } else if (S_ISREG(st.st_mode)) {
      std::cout << "  Shredding file: " << display_path(item) << "\n";
      shred_one_at(folder, name, item, failures);
    } else {
      failures.add(item, "not a regular file; left in place");
    }
  }
}

// The folder `name` of `parent`: its contents, then the folder itself.
void shred_folder_at(int parent, const char* name, const fs::path& shown, dev_t device, ShredFailures& failures) {
  int folder = open_folder_at(parent, name);
  if (folder < 0) {
    failures.add(shown, base::IoError::from_errno(errno).message());
    return;
  }
  shred_tree(folder, shown, device, failures);
  ::close(folder);
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) failures.add(shown, base::IoError::from_errno(errno).message());
}

bool confirmed(size_t count) {
  std::cout << "Are you sure you want to permanently shred " << count << " target(s)? [y/N]: " << std::flush;
  if (!std::cout) fail_errno(EIO);
  std::string line;
  if (!std::getline(std::cin, line)) {
    if (std::cin.bad()) fail_errno(EIO);
    std::cout << "Aborted.\n";
    return false;
  }
  if (!is_valid_utf8(line)) throw IoFailure("stream did not contain valid UTF-8", base::IoKind::InvalidData);
  const auto first = line.find_first_not_of(" \t\r\n\v\f");
  const auto last = line.find_last_not_of(" \t\r\n\v\f");
  const std::string answer = base::ascii_lower(first == std::string::npos ? "" : line.substr(first, last - first + 1));
  if (answer == "y" || answer == "yes") return true;
  std::cout << "Aborted.\n";
  return false;
}

}  // namespace

void cli_shred(bool force, const std::vector<fs::path>& paths) {
  if (!force && !confirmed(paths.size())) return;
  ShredFailures failures;
  for (const auto& given : paths) {
    // "link/" names the link: it goes, and its folder is not emptied through it.
    const fs::path path = base::deletion_target(given.native());
    // The window program's delete guard: never ".", "..", a mount root,
    // the home folder or a system folder.
    if (auto refusal = base::deletion_refusal(given.native())) {
      failures.add(given, *refusal);
      continue;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      std::cerr << "Warning: Path does not exist: " << display_path(path) << "\n";
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A named link goes; whatever it points to stays.
      std::cout << "Removing link (its target is left untouched): " << display_path(path) << "\n";
      remove_link(path, failures);
    } else if (S_ISREG(st.st_mode)) {
      std::cout << "Shredding file (3-pass DoD 5220.22-M): " << display_path(path) << "\n";
      shred_one(path, failures);
    } else if (S_ISDIR(st.st_mode)) {
      std::cout << "Shredding directory tree: " << display_path(path) << "\n";
      shred_folder_at(AT_FDCWD, path.c_str(), path, st.st_dev, failures);
    } else {
      failures.add(path, "not a regular file; left in place");
    }
  }
  if (!failures.lines.empty()) {
    std::string all;
    for (const auto& l : failures.lines) all += (all.empty() ? "" : "\n") + l;
    try {
      throw CliError(all);
    } catch (...) {
      std::throw_with_nested(CliError("Could not shred " + std::to_string(failures.lines.size()) + " path(s)"));
    }
  }
  std::cout << "\n=== Shredding Complete: All target sectors permanently sanitized ===\n";
}

}  // namespace morvane::cli
