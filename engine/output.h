// The one place that writes extracted files: the vault's extraction, every
// foreign format and the self-extractor go through it.
//
// Rules:
//  - every folder below the output folder is opened one component at a
//    time without following symbolic links; a link in the way is an error;
//  - a file is written as an unnamed file in its target's folder (a
//    unique temporary name beside it where the file system has no unnamed
//    files), created 0600 so nobody else can read it while it is written,
//    and given its name only when complete; a temporary that is dropped is
//    removed (an unnamed one vanishes with its descriptor, even on a crash);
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

#include "engine/io.h"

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
  // The stored name is kept only where it differs from the place, so most
  // entries cost one copy of their name.
  struct Taken {
    std::string_view place;   // in the arena
    std::string_view stored;  // in the arena
    bool stored_is_key;
    bool is_dir;
    bool released;  // given back: the place is free again
  };
  // Takes `key` for this entry unless it is taken; the entry that has it.
  std::pair<Taken*, bool> remember(std::string_view key, std::string_view stored_name, bool is_dir);
  void grow(size_t slots);
  // A copy of `s` in the arena.
  std::string_view keep(std::string_view s);
  // Sanitized relative path -> its first owner, open-addressed and at most
  // half full: a lookup reads one slot where a node-based map reads three
  // or four scattered nodes, which decides the time for millions of names.
  struct Slot {
    size_t hash;
    Taken* taken;  // in the arena; null when free
  };
  std::vector<Slot> slots_;
  size_t used_ = 0;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Base name -> how it is numbered, so a crafted archive of a million
  // entries of one name neither searches from 2 nor splits the name each
  // time. Built in
  // the arena and never destroyed: nothing in it owns anything outside it.
  struct Numbering {
    int next;               // the lowest number not yet tried
    std::string_view head;  // "{folder}/{stem} (", in the arena
    std::string_view tail;  // "){ext}", in the arena
  };
  using NumberMap = std::pmr::unordered_map<std::string_view, Numbering, NameHash, std::equal_to<>>;
  NumberMap& next_number_;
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

class OutputFolder;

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
  // Closes and names the file. Returns false when `replace` is false and
  // the name was taken (the temporary is then removed).
  bool commit(const Finish& finish);
  // Removes the temporary.
  void abandon() noexcept;
  const std::filesystem::path& shown() const { return shown_; }

 private:
  friend class OutputFolder;
  OutputFile(const OutputFolder& folder, std::shared_ptr<const FolderHandle> dir, std::string temp, std::string name,
             int fd, std::filesystem::path shown);
  int dir_fd() const { return dir_->fd; }
  // Gives the unnamed file its name: true when named, false when the name
  // is taken and `replace` is false (the file is dropped), nothing when it
  // is to replace a taken name (it then has a temporary name to rename).
  std::optional<bool> link_unnamed(bool replace);
  const OutputFolder* folder_;
  std::shared_ptr<const FolderHandle> dir_;
  int fd_ = -1;
  std::string temp_;  // empty for an unnamed file
  std::string name_;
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
  // Opens for reading a regular file this run wrote at `rel` (a later entry
  // that shares its content copies it from there). Never through a link:
  // anything else under that name is an error.
  File open_written(const std::filesystem::path& rel);

  const std::filesystem::path& path() const { return out_dir_; }
  int fd() const { return dir_fd_; }

 private:
  friend class OutputFile;
  // Opens (creating it when missing) the last level of `rel` in `parent`,
  // never through a link.
  int open_child(int parent, const std::filesystem::path& rel) const;
  std::shared_ptr<const FolderHandle> folder(const std::filesystem::path& rel);
  std::string next_temp_name() const;
  // Throws when `name` in `dir` is the archive being read.
  void refuse_archive(int dir, const std::string& name) const;
  std::filesystem::path out_dir_;
  int dir_fd_ = -1;
  // Folders opened so far, a bounded number of descriptors.
  std::mutex folders_lock_;
  std::unordered_map<std::string, std::shared_ptr<const FolderHandle>> folders_;
  // Temporaries are named from one random draw per output folder and a
  // counter: creating them exclusively keeps them safe, and a file costs no
  // draw of its own.
  std::string temp_prefix_;
  mutable std::atomic<uint64_t> temp_counter_{0};
  // Whether files start unnamed (one change of the folder per file instead
  // of a create and a rename, which matters when many files are written into
  // one folder at once); cleared on the first file system that refuses it.
  std::atomic<bool> unnamed_{true};
  std::optional<std::pair<dev_t, ino_t>> archive_id_;
};

}  // namespace morvane::vault
