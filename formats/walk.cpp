#include "formats/walk.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/io.h"
#include "base/utf8.h"
#include "formats/ignore.h"

namespace morvane::formats {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int err, const std::string& context) { base::throw_errno(err, context); }

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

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
    if (name.empty()) {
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
      out_(WalkItem{path, std::move(name), false, index, st});
    } else if (S_ISDIR(st.st_mode)) {
      std::unique_ptr<IgnoreFilter> filter;
      if (o_.ignore_rules) filter = std::make_unique<IgnoreFilter>(path);
      out_(WalkItem{path, name, true, index, st});
      folder(path, name, st, index, filter.get());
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

  using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

  // The names in `dir`, in byte order; `d` stays open, so each entry's
  // status is read relative to it, without walking the whole path again.
  std::vector<std::string> list(const fs::path& dir, Folder& d) const {
    d.reset(::opendir(dir.c_str()));
    if (!d) {
      if (lenient()) return {};
      fail(errno, "Failed to list " + dir.string());
    }
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d.get());
      if (!e) {
        if (errno != 0 && !lenient()) fail(errno, "Failed to list " + dir.string());
        break;
      }
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void folder(const fs::path& dir, const std::string& prefix, const struct stat& dir_st, size_t index,
              IgnoreFilter* filter) {
    // Links are not followed, but a bind mount can still show a folder
    // inside itself.
    if (std::find(open_.begin(), open_.end(), id_of(dir_st)) != open_.end()) {
      if (lenient()) return;
      throw base::ArchiveError::io(base::IoKind::InvalidInput,
                                   dir.string() + " leads back to a folder that contains it");
    }
    open_.push_back(id_of(dir_st));
    if (filter) filter->enter(dir);
    Folder d(nullptr, ::closedir);
    for (const std::string& child : list(dir, d)) {
      check_cancel();
      const fs::path path = dir / child;
      struct stat st;
      if (::fstatat(::dirfd(d.get()), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (lenient()) continue;
        fail(errno, "Failed to read " + path.string());
      }
      const bool is_dir = S_ISDIR(st.st_mode);
      const bool is_link = S_ISLNK(st.st_mode);
      if (!is_dir && !is_link && !S_ISREG(st.st_mode)) continue;  // devices, FIFOs, sockets
      if (filter && filter->ignored(path, child, is_dir)) continue;
      if (is_link) {
        if (o_.link_left_out) o_.link_left_out(path);
        continue;
      }
      if (is_dir) {
        out_(WalkItem{path, prefix + "/" + child, true, index, st});
        folder(path, prefix + "/" + child, st, index, filter);
      } else if (!excluded(st)) {
        out_(WalkItem{path, prefix + "/" + child, false, index, st});
      }
    }
    if (filter) filter->leave();
    open_.pop_back();
  }

  const WalkOptions& o_;
  const std::function<void(WalkItem&&)>& out_;
  std::vector<FileId> open_;
};

}  // namespace

void walk_input_files(const std::vector<fs::path>& inputs, const WalkOptions& options,
                      const std::function<void(WalkItem&&)>& sink) {
  Walker walker(options, sink);
  for (size_t i = 0; i < inputs.size(); ++i) walker.input(inputs[i], i);
}

std::vector<std::pair<size_t, size_t>> repeated_keys(size_t count,
                                                     const std::function<std::optional<std::string>(size_t)>& key_of) {
  std::vector<std::pair<uint64_t, size_t>> hashes;
  hashes.reserve(count);
  for (size_t i = 0; i < count; ++i)
    if (auto key = key_of(i)) hashes.emplace_back(std::hash<std::string>{}(*key), i);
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

std::vector<WalkItem> collect_input_files(const std::vector<fs::path>& inputs, const WalkOptions& options) {
  std::vector<WalkItem> items;
  walk_input_files(inputs, options, [&](WalkItem&& item) { items.push_back(std::move(item)); });
  const auto repeats = repeated_keys(items.size(), [&](size_t i) { return entry_name_text(items[i].name); });
  if (!repeats.empty()) {
    const auto [later, first] = repeats.front();
    throw base::ArchiveError::io(base::IoKind::InvalidInput,
                                 "Two inputs would be stored under the same name \"" +
                                     entry_name_text(items[later].name) + "\": " + items[first].source.string() +
                                     " and " + items[later].source.string() +
                                     "; rename one of them or put them in different folders");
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
