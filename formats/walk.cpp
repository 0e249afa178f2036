#include "formats/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/crew.h"
#include "base/error.h"
#include "base/io.h"
#include "base/utf8.h"
#include "formats/ignore.h"

namespace morvane::formats {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int err, const std::string& context) { base::throw_errno(err, context); }

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A folder's names in byte order, each with its status (links not
// followed) or the error reading it; `list_error` when the folder could not
// be listed (to its end).
struct FolderScan {
  struct Item {
    std::string name;
    std::string path;  // the folder's path and the name, made where the folder is read
    struct stat st {};
    int error = 0;
  };
  std::vector<Item> entries;
  int list_error = 0;
};

// `dir`/`name`, as fs::path's operator/ joins them.
std::string joined(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

FolderScan scan_folder(const std::string& dir) {
  FolderScan scan;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) {
    scan.list_error = errno;
    return scan;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      scan.list_error = errno;
      break;
    }
    std::string_view n = e->d_name;
    if (n != "." && n != "..") scan.entries.emplace_back().name = n;
  }
  std::sort(scan.entries.begin(), scan.entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // Relative to the open folder: no walk of the whole path for each entry.
  for (auto& item : scan.entries) {
    if (::fstatat(::dirfd(d.get()), item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) item.error = errno;
    item.path = joined(dir, item.name);
  }
  return scan;
}

// Folders scanned ahead of the walk on the crew's threads: the walk is one
// thread making a few system calls per file, most of its time on a large
// tree. The walk still takes each folder in its own order and handles its
// entries exactly as if it had read them itself; only the reading moved.
// What is read ahead and not yet taken stays within a bound, so a tree of
// millions of files costs no more memory than one of thousands.
class FolderScans {
 public:
  FolderScans() : s_(std::make_shared<State>()) {}
  ~FolderScans() {
    std::lock_guard g(s_->m);
    s_->stopping = true;  // queued scans end at once; running ones are dropped when done
  }
  FolderScans(const FolderScans&) = delete;
  FolderScans& operator=(const FolderScans&) = delete;

  // The scan of `dir`: the one read ahead (waiting for it if under way),
  // or one made here.
  FolderScan take(const std::string& dir) {
    std::shared_ptr<Slot> slot;
    {
      std::unique_lock l(s_->m);
      auto it = s_->slots.find(dir);
      if (it != s_->slots.end()) {
        slot = it->second;
        s_->slots.erase(it);
        if (slot->state == Slot::Queued) {
          slot->state = Slot::Dropped;  // not started: quicker done here
          s_->folders--;
          slot.reset();
        } else {
          s_->cv.wait(l, [&] { return slot->state == Slot::Done; });
          s_->folders--;
          s_->entries -= slot->scan.entries.size();
        }
      }
    }
    if (slot) return std::move(slot->scan);
    return scan_folder(dir);
  }

  // Queues scans of the folders `scan` holds, in walk order,
  // while the bound allows; each scan queues its own folders in turn.
  void read_ahead(const FolderScan& scan) { queue_inside(s_, scan); }

 private:
  struct Slot {
    enum { Queued, Running, Done, Dropped } state = Queued;
    FolderScan scan;
  };
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots;  // by path, until taken
    size_t folders = 0;                                            // slots not yet taken
    size_t entries = 0;                                            // entries their scans hold
    bool stopping = false;
  };
  static constexpr size_t kMaxFolders = 4096;
  static constexpr size_t kMaxEntries = 1 << 16;

  static void queue_inside(const std::shared_ptr<State>& s, const FolderScan& scan) {
    base::Crew& crew = base::Crew::shared();
    if (crew.threads() == 0) return;
    for (const auto& item : scan.entries) {
      if (item.error != 0 || !S_ISDIR(item.st.st_mode)) continue;
      std::string path = item.path;
      auto slot = std::make_shared<Slot>();
      {
        std::lock_guard g(s->m);
        if (s->stopping || s->folders >= kMaxFolders || s->entries >= kMaxEntries) return;
        if (!s->slots.emplace(path, slot).second) continue;
        s->folders++;
      }
      crew.run([s, slot, path = std::move(path)] { run(s, *slot, path); });
    }
  }

  static void run(const std::shared_ptr<State>& s, Slot& slot, const std::string& path) {
    {
      std::lock_guard g(s->m);
      if (s->stopping || slot.state == Slot::Dropped) return;
      slot.state = Slot::Running;
    }
    FolderScan scan = scan_folder(path);
    // Queued while the scan is still this thread's alone: once it is done,
    // the walk may take it and move it away at any moment.
    queue_inside(s, scan);
    {
      std::lock_guard g(s->m);
      slot.scan = std::move(scan);
      slot.state = Slot::Done;
      s->entries += slot.scan.entries.size();
    }
    s->cv.notify_all();
  }

  std::shared_ptr<State> s_;
};

class Walker {
 public:
  Walker(const WalkOptions& o, const std::function<void(WalkItem&&)>& out) : o_(o), out_(out) {}

  void input(const fs::path& path, size_t index) {
    check_cancel();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (lenient()) return;
      fail(errno, "Failed to read input " + path.string());
    }
    std::string name = input_base_name(path);
    if (name.empty() && lenient() && S_ISDIR(st.st_mode)) {
      std::error_code ec;
      name = input_base_name(fs::weakly_canonical(path, ec));
    }
    // A folder without a name of its own (".", "..", "/") gives its
    // contents, each under its own name, as "cd there && archive *" would.
    const bool contents_only = name.empty() && S_ISDIR(st.st_mode) && !lenient();
    if (name.empty() && !contents_only) {
      if (lenient()) return;
      throw base::ArchiveError::io(base::IoKind::InvalidInput,
                                   "Cannot archive " + path.string() + ": the path has no name to store it under");
    }
    if (excluded(st)) {
      if (lenient()) return;
      throw base::ArchiveError::io(base::IoKind::InvalidInput,
                                   "The archive being written cannot be one of its inputs: " + path.string());
    }
    if (S_ISREG(st.st_mode)) {
      out_(WalkItem{path.native(), std::move(name), false, index, st});
    } else if (S_ISDIR(st.st_mode)) {
      std::unique_ptr<IgnoreFilter> filter;
      if (o_.ignore_rules) filter = std::make_unique<IgnoreFilter>(path);
      if (!contents_only) out_(WalkItem{path.native(), name, true, index, st});
      folder(path.native(), name, st, index, filter.get());
    } else if (!lenient()) {
      throw base::ArchiveError::io(base::IoKind::InvalidInput, path.string() + " has unknown file type");
    }
  }

 private:
  void check_cancel() const { base::stop_if_cancelled(o_.cancel); }
  bool lenient() const { return o_.take_what_can_be_read; }

  bool excluded(const struct stat& st) const {
    return std::find(o_.exclude.begin(), o_.exclude.end(), id_of(st)) != o_.exclude.end();
  }

  void folder(const std::string& dir, const std::string& prefix, const struct stat& dir_st, size_t index,
              IgnoreFilter* filter) {
    // Links are not followed, but a bind mount can still show a folder
    // inside itself.
    if (std::find(open_.begin(), open_.end(), id_of(dir_st)) != open_.end()) {
      if (lenient()) return;
      throw base::ArchiveError::io(base::IoKind::InvalidInput, dir + " leads back to a folder that contains it");
    }
    open_.push_back(id_of(dir_st));
    if (filter) filter->enter(fs::path(dir));
    FolderScan scan = scans_.take(dir);
    if (scan.list_error != 0 && !lenient()) fail(scan.list_error, "Failed to list " + dir);
    // What lies below the folders inside comes ahead of the walk, unless
    // rules may leave those folders out.
    if (!filter) scans_.read_ahead(scan);
    for (size_t i = 0; i < scan.entries.size(); ++i) {
      check_cancel();
      const std::string& child = scan.entries[i].name;
      std::string& path = scan.entries[i].path;
      if (scan.entries[i].error != 0) {
        if (lenient()) continue;
        fail(scan.entries[i].error, "Failed to read " + path);
      }
      const struct stat& st = scan.entries[i].st;
      const bool is_dir = S_ISDIR(st.st_mode);
      const bool is_link = S_ISLNK(st.st_mode);
      if (!is_dir && !is_link && !S_ISREG(st.st_mode)) continue;  // devices, FIFOs, sockets
      if (filter && filter->ignored(fs::path(path), child, is_dir)) continue;
      if (is_link) {
        if (o_.link_left_out) o_.link_left_out(fs::path(path));
        continue;
      }
      std::string name = prefix.empty() ? child : prefix + "/" + child;
      if (is_dir) {
        out_(WalkItem{path, name, true, index, st});
        folder(path, name, st, index, filter);
      } else if (!excluded(st)) {
        out_(WalkItem{std::move(path), std::move(name), false, index, st});
      }
    }
    if (filter) filter->leave();
    open_.pop_back();
  }

  const WalkOptions& o_;
  const std::function<void(WalkItem&&)>& out_;
  std::vector<FileId> open_;
  FolderScans scans_;
};

}  // namespace

void walk_input_files(const std::vector<fs::path>& inputs, const WalkOptions& options,
                      const std::function<void(WalkItem&&)>& sink) {
  Walker walker(options, sink);
  for (size_t i = 0; i < inputs.size(); ++i) walker.input(inputs[i], i);
}

std::vector<std::pair<size_t, size_t>> repeated_keys(size_t count,
                                                     const std::function<std::optional<std::string>(size_t)>& key_of) {
  // The keys are made on every core: a key is often a cleaned-up name, and a
  // tree has as many as it has files.
  constexpr size_t kLeftOut = SIZE_MAX;
  std::vector<std::pair<uint64_t, size_t>> hashes(count);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      const auto key = key_of(i);
      hashes[i] = {key ? std::hash<std::string>{}(*key) : 0, key ? i : kLeftOut};
    }
  });
  std::erase_if(hashes, [](const auto& h) { return h.second == kLeftOut; });
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::pair<size_t, size_t>> repeats;
  // Within one hash, items in order; each is compared with the first of
  // every distinct key seen so far in that run (almost always one).
  for (size_t a = 0, b = 0; a < hashes.size(); a = b) {
    while (b < hashes.size() && hashes[b].first == hashes[a].first) ++b;
    if (b - a == 1) continue;
    std::vector<std::pair<std::string, size_t>> firsts;
    for (size_t k = a; k < b; ++k) {
      std::string key = *key_of(hashes[k].second);
      auto it = std::find_if(firsts.begin(), firsts.end(), [&](const auto& f) { return f.first == key; });
      if (it == firsts.end())
        firsts.emplace_back(std::move(key), hashes[k].second);
      else
        repeats.emplace_back(hashes[k].second, it->second);
    }
  }
  std::sort(repeats.begin(), repeats.end());
  return repeats;
}

void refuse_same_name(const std::string& name, const std::string& first_source, const std::string& later_source) {
  throw base::ArchiveError::io(base::IoKind::InvalidInput, "Two inputs would be stored under the same name \"" + name +
                                                               "\": " + first_source + " and " + later_source +
                                                               "; rename one of them or put them in different folders")
      .shown_as(base::ErrorKind::DuplicateName);
}

std::vector<WalkItem> collect_input_files(const std::vector<fs::path>& inputs, const WalkOptions& options) {
  std::vector<WalkItem> items;
  walk_input_files(inputs, options, [&](WalkItem&& item) { items.push_back(std::move(item)); });
  const auto repeats = repeated_keys(items.size(), [&](size_t i) { return entry_name_text(items[i].name); });
  if (!repeats.empty()) {
    const auto [later, first] = repeats.front();
    refuse_same_name(entry_name_text(items[later].name), items[first].source, items[later].source);
  }
  return items;
}

std::string input_base_name(const fs::path& input) {
  fs::path p = input;
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // "photos/" -> "photos"
  std::string name = p.filename().string();
  if (name == "." || name == "..") return {};
  return name;
}

std::string entry_name_text(std::string_view name) {
  std::string s = base::utf8_lossy(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

WalkOptions walk_options_for(const base::AtomicFile& archive, const std::atomic<bool>* cancel, bool ignore_rules) {
  WalkOptions o;
  o.ignore_rules = ignore_rules;
  o.cancel = cancel;
  if (auto id = file_id(archive.temp_path())) o.exclude.push_back(*id);
  if (auto id = file_id(archive.target())) o.exclude.push_back(*id);
  return o;
}

uint64_t total_file_bytes(const std::vector<WalkItem>& items) {
  uint64_t total = 0;
  for (const auto& i : items)
    if (!i.directory) total += uint64_t(i.st.st_size);
  return total;
}

}  // namespace morvane::formats
