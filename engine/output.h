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
#include "engine/name_plan.h"

namespace morvane::vault {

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
