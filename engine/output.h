// The one place that writes extracted files: the vault's extraction, every
// foreign format and the self-extractor go through it.
//
// Rules:
//  - every folder below the output folder is opened one component at a
//    time without following symbolic links; a link in the way is an error;
//  - a file is written under a unique temporary name beside its target,
//    created 0600 so nobody else can read it while it is written, and
//    renamed into place only when complete; a temporary that is dropped is
//    removed;
//  - the archive being read is never overwritten;
//  - the final permissions are the stored mode (permission bits only, under
//    the umask); without one, files of an encrypted archive stay 0600 and
//    the rest get the usual 0666 under the umask;
//  - names go through sanitize_entry_path, and NamePlan makes sure that no
//    entry silently takes another's file: an entry whose name is refused,
//    or whose sanitized name an earlier entry with another stored name
//    already has, gets a unique name that the caller reports.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane::vault {

// Where an entry goes below the output folder.
struct Placement {
  std::filesystem::path rel;  // relative, sanitized
  bool renamed = false;       // not the name the entry asked for (refused or taken)
  bool again = false;         // an earlier entry of the same stored name has this place
};

// Names chosen so far in one extraction (or the dry run of a test).
class NamePlan {
 public:
  // `exists` (optional) tells whether a relative path is already on disk, so
  // that a unique name never replaces a file the extraction did not write.
  explicit NamePlan(std::function<bool(const std::filesystem::path&)> exists = {});
  NamePlan(const NamePlan&) = delete;
  NamePlan& operator=(const NamePlan&) = delete;
  // The place of an entry; nothing for a folder whose name reduces to the
  // output folder itself ("./", "/").
  std::optional<Placement> place(std::string_view stored_name, bool is_dir);
  // Room for this many names at once, where the archive says how many it
  // holds: growing the table step by step rehashes every name many times.
  void expect(uint64_t names);

 private:
  std::function<bool(const std::filesystem::path&)> exists_;
  // Names are kept for the whole run, so they and the tables' nodes live in one
  // arena: a crafted archive of millions of entries costs no allocation
  // and no free per name.
  std::pmr::monotonic_buffer_resource arena_;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename T>
  using NameMap = std::pmr::unordered_map<std::pmr::string, T, NameHash, std::equal_to<>>;
  // The stored name is kept only where it differs from the place, so most
  // entries cost one copy of their name.
  struct Taken {
    std::string_view stored;  // in the arena
    bool stored_is_key;
    bool is_dir;
  };
  // Takes `key` for this entry unless it is taken; the entry that has it.
  std::pair<NameMap<Taken>::iterator, bool> remember(std::string_view key, std::string_view stored_name, bool is_dir);
  NameMap<Taken> taken_{&arena_};  // sanitized relative path -> its first owner
  // Base name -> the lowest number not yet tried, so a crafted archive of a
  // million entries of one name does not search from 2 each time.
  NameMap<int> next_number_{&arena_};
};

// How a test reports an entry that would not be restored under its own
// name: "{shown} (would be saved as {rel})".
std::string would_be_saved_as(std::string_view shown, const Placement& place);

// Names a run reports (entries renamed, or that would be): every one
// counted, the first few kept, so an archive of millions of them costs
// neither memory nor time.
struct ReportedNames {
  static constexpr size_t kKept = 20;
  std::vector<std::string> first;
  uint64_t count = 0;

  template <typename Make>
  void add(Make make) {
    if (first.size() < kKept) first.push_back(make());
    ++count;
  }
};

// An open folder below the output folder, shared by the files written in it.
struct FolderHandle {
  explicit FolderHandle(int f) : fd(f) {}
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int fd;
};

// A file being written: see OutputFolder::create_file.
class OutputFile {
 public:
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();  // removes the temporary unless committed

  void write(std::span<const uint8_t> data);
  struct Finish {
    std::optional<int64_t> mtime_ns;
    std::optional<uint32_t> mode;  // stored permission bits
    bool encrypted = false;        // from an encrypted archive: 0600 when no mode is stored
    bool replace = true;           // false: only a free name is taken, else the file is dropped
  };
  // Closes and renames into place. Returns false when `replace` is false and
  // the name was taken (the temporary is then removed).
  bool commit(const Finish& finish);
  // Removes the temporary.
  void abandon() noexcept;
  const std::filesystem::path& shown() const { return shown_; }

 private:
  friend class OutputFolder;
  OutputFile(std::shared_ptr<const FolderHandle> dir, std::string temp, std::string name, int fd,
             std::filesystem::path shown);
  int dir_fd() const { return dir_->fd; }
  std::shared_ptr<const FolderHandle> dir_;
  int fd_ = -1;
  std::string temp_, name_;
  std::filesystem::path shown_;
};

class OutputFolder {
 public:
  // Creates `out_dir` with its parents and opens it. `archive` (optional) is
  // the file being read, which no output may replace.
  explicit OutputFolder(const std::filesystem::path& out_dir, const std::filesystem::path& archive = {});
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Creates a folder (with missing levels) below the output folder.
  void make_dir(const std::filesystem::path& rel);
  // Starts a file at `rel` (its folders are created). Safe from several
  // threads at once: folders are opened once and shared by their files.
  OutputFile create_file(const std::filesystem::path& rel);
  // Whether `rel` exists (without following a final link).
  bool exists(const std::filesystem::path& rel) const;

  const std::filesystem::path& path() const { return out_dir_; }
  int fd() const { return dir_fd_; }

 private:
  int open_folder(const std::filesystem::path& rel, bool create) const;
  std::shared_ptr<const FolderHandle> folder(const std::filesystem::path& rel);
  std::filesystem::path out_dir_;
  int dir_fd_ = -1;
  // Folders opened so far, a bounded number of descriptors.
  std::mutex folders_lock_;
  std::unordered_map<std::string, std::shared_ptr<const FolderHandle>> folders_;
  // Temporaries are named from one random draw per output folder and a
  // counter: creating them exclusively keeps them safe, and a file costs no
  // draw of its own.
  std::string temp_prefix_;
  std::atomic<uint64_t> temp_counter_{0};
  std::optional<std::pair<dev_t, ino_t>> archive_id_;
};

}  // namespace morvane::vault
