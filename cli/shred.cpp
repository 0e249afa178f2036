#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/text.h"
#include "engine/shred.h"

namespace morvane::cli {

namespace {

// Paths that could not be destroyed, each with its reason. The run goes on
// past them and fails at the end, so one stubborn file never hides the rest.
struct ShredFailures {
  std::vector<std::string> lines;

  void add(const fs::path& p, const std::string& why) { lines.push_back(display_path(p) + ": " + why); }
};

std::string message_of(const std::exception& e) { return e.what(); }

void shred_one(const fs::path& path, ShredFailures& failures) {
  try {
    vault::shred_file(path);
  } catch (const std::exception& e) {
    failures.add(path, message_of(e));
  }
}

void remove_link(const fs::path& path, ShredFailures& failures) {
  if (::unlink(path.c_str()) != 0) failures.add(path, vault::IoError::from_errno(errno).message());
}

// Contents first, then the folder itself; links are removed, never followed,
// so the walk stays inside the named tree.
void shred_tree(const fs::path& folder, ShredFailures& failures) {
  std::error_code ec;
  std::vector<fs::path> items;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    items.push_back(it->path());
  }
  if (ec) failures.add(folder, vault::IoError::from_errno(ec.value()).message());
  for (const auto& item : items) {
    struct stat st;
    if (::lstat(item.c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISLNK(st.st_mode)) {
      std::cout << "  Removing link: " << display_path(item) << "\n";
      remove_link(item, failures);
    } else if (S_ISDIR(st.st_mode)) {
      shred_tree(item, failures);
      if (::rmdir(item.c_str()) != 0) failures.add(item, vault::IoError::from_errno(errno).message());
    } else if (S_ISREG(st.st_mode)) {
      std::cout << "  Shredding file: " << display_path(item) << "\n";
      shred_one(item, failures);
    } else {
      failures.add(item, "not a regular file; left in place");
    }
  }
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
  if (!is_valid_utf8(line)) throw IoFailure("stream did not contain valid UTF-8", vault::IoKind::InvalidData);
  const auto first = line.find_first_not_of(" \t\r\n\v\f");
  const auto last = line.find_last_not_of(" \t\r\n\v\f");
  std::string answer = first == std::string::npos ? "" : line.substr(first, last - first + 1);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (answer == "y" || answer == "yes") return true;
  std::cout << "Aborted.\n";
  return false;
}

}  // namespace

void cli_shred(bool force, const std::vector<fs::path>& paths) {
  if (!force && !confirmed(paths.size())) return;
  ShredFailures failures;
  for (const auto& path : paths) {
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
      shred_tree(path, failures);
      if (::rmdir(path.c_str()) != 0) failures.add(path, vault::IoError::from_errno(errno).message());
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
