/*
 * Keeps temporary folders and edit files from outliving the program. A ProcessScratchFolder is
 * created on first use and goes with remove() or, at the latest in a normal exit, with the exit
 * handler. A PendingTemporary keeps a locked record naming an edit's temporary file for as long as
 * the object lives. What a killed process leaves behind is collected by remove_stale_leftovers,
 * which takes folders by their prefix and edit files by their records, and uses the lock to tell
 * abandoned records from live ones.
 */
#include "app/platform/process_scratch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/io.h"
#include "base/scratch.h"
#include "base/volumes.h"

namespace morvane::app {

namespace fs = std::filesystem;

namespace {

std::mutex g_all_mutex;
// Plain pointers, never destroyed: the exit handler must still reach them
// whatever the order in which statics go.
std::vector<ProcessScratchFolder*>* g_all = nullptr;

void remove_all_at_exit() {
  std::lock_guard lock(g_all_mutex);
  if (g_all)
    for (ProcessScratchFolder* f : *g_all) f->remove();
}

// Nothing takes a folder off the list again, so a registered object must still exist when the exit
// handler runs.
void register_for_exit(ProcessScratchFolder* folder) {
  std::lock_guard lock(g_all_mutex);
  if (!g_all) {
    g_all = new std::vector<ProcessScratchFolder*>();
    std::atexit(remove_all_at_exit);
  }
  g_all->push_back(folder);
}

// Younger than `settle` seconds, a folder or record may be one another
// process is making right now, before it could take its lock.
bool settled(const struct stat& st, long settle) { return std::time(nullptr) - st.st_ctime >= settle; }

// The names the edit's temporaries have: ".{name}.morvane-{12 hex}.tmp".
bool is_edit_temporary_name(std::string_view name) {
  // For ".a.zip.morvane-0123456789ab.tmp" the tail and the 12 digits come off, leaving
  // ".a.zip.morvane-". That must be longer than 10 characters, the leading dot plus the 9 of
  // ".morvane-", so a temporary with an empty name is refused.
  constexpr std::string_view kTail = ".tmp";
  constexpr size_t kHex = 12;
  if (!name.starts_with('.') || !name.ends_with(kTail)) return false;
  name.remove_suffix(kTail.size());
  if (name.size() < kHex) return false;
  for (char c : name.substr(name.size() - kHex))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  name.remove_suffix(kHex);
  return name.ends_with(".morvane-") && name.size() > 1 + std::string_view(".morvane-").size();
}

size_t remove_abandoned_folders(const fs::path& temp_dir, long settle) {
  constexpr std::string_view kPrefixes[] = {kPreviewFolderPrefix, kDragFolderPrefix, base::kJoinedFolderPrefix};
  return base::remove_abandoned_scratch(temp_dir, kPrefixes, settle);
}

size_t remove_abandoned_temporaries(const fs::path& records, long settle) {
  size_t removed = 0;
  std::error_code ec;
  // The error_code forms do not throw on a missing or unreadable folder; the loop just ends.
  for (fs::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".rec") continue;
    struct stat st {};
    const int fd = base::lock_if_abandoned(it->path(), O_RDONLY, st);
    if (fd < 0) continue;
    std::array<char, 4096> buf{};
    const ssize_t n = S_ISREG(st.st_mode) ? ::read(fd, buf.data(), buf.size()) : -1;
    const fs::path temp = n > 0 ? fs::path(std::string(buf.data(), size_t(n))) : fs::path();
    // An empty record may be one whose writer has not written it yet.
    if (n > 0 || settled(st, settle)) {
      // A record is only text, so the path must qualify by itself: absolute, named like an edit's
      // temporary, and a regular file of this user, with links not followed. The record is deleted
      // whether or not the file was, and only deleted files are counted.
      struct stat tst {};
      if (temp.is_absolute() && is_edit_temporary_name(temp.filename().string()) && ::lstat(temp.c_str(), &tst) == 0 &&
          S_ISREG(tst.st_mode) && tst.st_uid == ::geteuid() && ::unlink(temp.c_str()) == 0)
        ++removed;
      ::unlink(it->path().c_str());
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace

// After remove(), the next call makes a new folder, so callers should not hold on to an earlier
// path. Registration for exit still happens once per object.
fs::path ProcessScratchFolder::path() {
  std::lock_guard lock(mutex_);
  if (!folder_) {
    try {
      folder_.emplace(base::system_temp_folder(), prefix_);
    } catch (const std::exception& e) {
      throw std::runtime_error(e.what());
    }
    std::call_once(registered_, [this] { register_for_exit(this); });
  }
  return folder_->path();
}

void ProcessScratchFolder::remove() {
  std::lock_guard lock(mutex_);
  folder_.reset();
}

// A relative XDG_STATE_HOME is ignored, as if unset. With HOME=/home/me the result is
// /home/me/.local/state/morvane/pending.
fs::path pending_records_folder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return fs::path(state) / "morvane" / "pending";
  const char* home = std::getenv("HOME");
  return fs::path(home && home[0] == '/' ? home : "/") / ".local" / "state" / "morvane" / "pending";
}

PendingTemporary::PendingTemporary(const fs::path& temp) {
  std::error_code ec;
  const fs::path folder = pending_records_folder();
  fs::create_directories(folder, ec);
  if (ec) return;
  std::string templ = (folder / "XXXXXX.rec").string();
  // The 4 is the length of ".rec", which follows the six characters filled in. Close-on-exec
  // matters because a started program would otherwise inherit the descriptor and keep the lock
  // alive after this process ends.
  fd_ = ::mkostemps(templ.data(), 4, O_CLOEXEC);
  if (fd_ < 0) return;
  record_ = templ;
  const std::string text = fs::absolute(temp, ec).string();
  // The lock comes before the text, so a record with content but no lock has lost its owner; an
  // empty one may still be in the making, hence the settling time in the clean-up.
  if (ec || ::flock(fd_, LOCK_EX) != 0 || ::write(fd_, text.data(), text.size()) != ssize_t(text.size())) {
    ::unlink(record_.c_str());
    ::close(fd_);
    fd_ = -1;
  }
}

// Only the record goes; the temporary file is left to the code that made it.
PendingTemporary::~PendingTemporary() {
  if (fd_ < 0) return;
  // Unlinked while still locked: a start that looks now finds no record.
  ::unlink(record_.c_str());
  ::close(fd_);
}

size_t remove_stale_leftovers(const fs::path& temp_dir, const fs::path& records, long settle_seconds) {
  try {
    return remove_abandoned_folders(temp_dir, settle_seconds) + remove_abandoned_temporaries(records, settle_seconds);
  } catch (...) {
    return 0;  // clean-up is a courtesy; a start never fails on it
  }
}

size_t remove_stale_leftovers() { return remove_stale_leftovers(base::system_temp_folder(), pending_records_folder()); }

}  // namespace morvane::app
