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
//    already has, gets a unique name that the caller reports;
//  - a file that was there before the run is replaced as the caller's
//    ExistingFilePolicy says, when it gives one (see set_existing_policy);
//    files the run wrote itself are replaced by later copies unasked.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/io_fwd.h"
#include "base/name_plan.h"

namespace morvane::base {

class OutputFolder;

// What a file whose check failed is named after: its own name and this.
inline constexpr std::string_view kDamagedSuffix = ".damaged";

// Whether a failure to create an entry's file or folder is that entry's
// alone (a name or path longer than the file system takes, a file standing
// where a folder must be, a folder where a file must be), so that a run may
// name it and go on with the rest; a full or read-only disk is not. Gives
// the system's words for it.
std::optional<std::string> refused_alone(const std::exception& e);

// What becomes of a file that was there before the run, when an entry is
// to be named over it.
enum class ExistingFile : uint8_t {
  Replace,
  Skip,      // the file stays as it was; the entry is dropped
  KeepBoth,  // the entry takes the first free "name (n).ext" beside it
};
// Asked with the path below the output folder. It may be called from
// several threads at once and may block (a person answers); it may throw
// to stop the run, and the entry is then dropped.
using ExistingFilePolicy = std::function<ExistingFile(const std::filesystem::path& rel)>;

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

  // Runs of zeros are left as holes where the file system has them: the
  // file is new, so what is passed over reads back as zeros.
  void write(std::span<const uint8_t> data);
  struct Finish {
    std::optional<int64_t> mtime_ns;
    std::optional<uint32_t> mode;  // stored permission bits
    bool encrypted = false;        // from an encrypted archive: 0600 when no mode is stored
    bool replace = true;           // false: only a free name is taken, else the file is dropped
  };
  // Closes and names the file. Returns false when the name was taken and
  // the file is dropped (`replace` false, or the folder's policy said
  // Skip); the temporary is then removed.
  bool commit(const Finish& finish);
  // Names the file "{name}.damaged" beside its target, or the first free
  // numbered form of that name, never replacing anything: bytes whose check
  // failed are kept for the user without passing for the file itself.
  // Returns the name given (one component).
  std::string commit_damaged(const Finish& finish);
  // Removes the temporary.
  void abandon() noexcept;
  const std::filesystem::path& shown() const { return shown_; }

 private:
  friend class OutputFolder;
  OutputFile(const OutputFolder& folder, std::shared_ptr<const FolderHandle> dir, std::string temp, std::string name,
             int fd, std::filesystem::path shown);
  int dir_fd() const { return dir_->fd; }
  // Gives the file its stored mode and time (on its descriptor: a file
  // kept back by its folder has them already).
  void settle(const Finish& finish);
  // Closes the file under a temporary name and leaves it to the folder,
  // which holds names back.
  void park(const Finish& finish);
  // Gives the unnamed file the name `name` in its folder, never replacing:
  // false when the name is taken.
  bool link_unnamed(const std::string& name);
  // Gives the unnamed file a temporary name, to be renamed over a taken one.
  void link_temporary();
  // Names the temporary `name`, never replacing: false when it is taken.
  bool rename_free(const std::string& name);
  // The policy's word on the file under our name; Replace for a file this
  // run wrote.
  ExistingFile decide() const;
  // Takes the first free "name (n).ext".
  void keep_both(bool unnamed);
  const OutputFolder* folder_;
  std::shared_ptr<const FolderHandle> dir_;
  int fd_ = -1;
  std::string temp_;          // empty for an unnamed file
  bool linked_temp_ = false;  // an unnamed file given a temporary name to replace a taken one
  std::string name_;
  std::filesystem::path shown_;
  uint64_t at_ = 0;  // where the next byte goes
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
  // Makes the folders of a file at `rel` and checks its name and path
  // against what the file system takes, so that a refusal is met before
  // the file is handed to another thread to write.
  void prepare_file(const std::filesystem::path& rel);
  // Starts a file at `rel` (its folders are created). Safe from several
  // threads at once: folders are opened once and shared by their files.
  OutputFile create_file(const std::filesystem::path& rel);
  // From now on a file that was there before the run is replaced, kept or
  // kept beside as `policy` says; without one it is replaced. Set before
  // the first file is written.
  void set_existing_policy(ExistingFilePolicy policy) { existing_policy_ = std::move(policy); }
  // Whether `rel` exists (without following a final link).
  bool exists(const std::filesystem::path& rel) const;
  // Opens for reading a regular file this run wrote at `rel` (a later entry
  // that shares its content copies it from there). Never through a link:
  // anything else under that name is an error.
  File open_written(const std::filesystem::path& rel);
  // Gives the regular file this run wrote at `from` a second name, `rel`,
  // as a hard link, named as a finished file is (the existing-file policy
  // asked where `rel` is taken); the file's mode and time stay as they are.
  // False, with nothing done, where the two cannot share their data: the
  // file system refuses links there, or `from` is not a file this run
  // named. The caller then writes a copy.
  bool link_written(const std::filesystem::path& from, const std::filesystem::path& rel);
  // Bytes the files of this run put on disk so far, holes left out.
  uint64_t stored() const { return stored_.load(std::memory_order_relaxed); }

  // From now on a file that is committed keeps its temporary name until
  // release_held() names it: for an archive whose one check covers every
  // entry and is read only after them (a compressed tar), so that nothing
  // it holds passes for good before that check. A file kept back is still
  // found by open_written() and link_written() under its own name.
  void hold_names();
  // What became of a file kept back, as release_held() tells it.
  struct HeldFate {
    enum Kind : uint8_t { Named, Skipped, Damaged, Refused } kind = Named;
    std::string detail;  // Damaged: the name given; Refused: why
  };
  using HeldTold = std::function<void(const std::filesystem::path& rel, const HeldFate& fate)>;
  // Names the files kept back, in the order they were committed, and stops
  // keeping them: each as commit() would (`intact`), or beside its name as
  // commit_damaged() does. `told` hears of every file not named as its own.
  // A name the file system refuses is that file's alone; any other failure
  // (a cancel while the policy asks) removes the rest and is thrown.
  void release_held(bool intact, const HeldTold& told);
  // Files kept back so far.
  size_t held() const;

  const std::filesystem::path& path() const { return out_dir_; }
  int fd() const { return dir_fd_; }

 private:
  friend class OutputFile;
  // Opens (creating it when missing) the last level of `rel` in `parent`,
  // never through a link.
  int open_child(int parent, const std::filesystem::path& rel) const;
  std::shared_ptr<const FolderHandle> folder(const std::filesystem::path& rel);
  std::shared_ptr<const FolderHandle> keep_folder(const std::string& key, std::shared_ptr<const FolderHandle> handle);
  // Throws when the path of `rel` is longer than the system opens by name.
  void check_length(const std::filesystem::path& rel) const;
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
  ExistingFilePolicy existing_policy_;
  // The files this run named, kept only under a policy: a later copy of an
  // entry replaces an earlier one without a question. Known by device,
  // inode and change time as they were once named: an inode number alone
  // comes back for the next file made after one is deleted.
  using FileId = std::tuple<dev_t, ino_t, int64_t>;
  static std::optional<FileId> id_of(int dir, const std::string& name);
  void note_written(const FileId& id) const;
  bool wrote(const FileId& id) const;
  mutable std::mutex written_lock_;
  mutable std::set<FileId> written_;
  mutable std::atomic<uint64_t> stored_{0};
  // Files kept back under their temporaries, in the order they were
  // committed. A run may hold millions: the temporary is known by its
  // number (see next_temp_name), the path is kept once in blocks that never
  // move, and an index by path is made only when something looks one up
  // (a hard link to a file kept back).
  struct Held {
    uint64_t temp;
    const char* path;
    uint16_t path_size;
    OutputFile::Finish finish;
    std::string_view rel() const { return {path, path_size}; }
  };
  // Parks a file committed while names are held.
  void hold(const std::filesystem::path& rel, uint64_t temp, const OutputFile::Finish& finish) const;
  // The name in its folder under which the file at `rel` is found now.
  std::string current_name(const std::filesystem::path& rel, bool* held = nullptr) const;
  std::string temp_name(uint64_t number) const;
  void drop_held() noexcept;
  std::atomic<bool> holding_{false};
  mutable std::mutex held_lock_;
  mutable std::deque<Held> held_;  // grows without moving what it holds
  mutable std::vector<std::unique_ptr<char[]>> held_paths_;
  mutable size_t held_paths_free_ = 0;                               // bytes left in the last block
  mutable std::unordered_map<std::string_view, size_t> held_index_;  // the latest row of each path, once looked up
};

}  // namespace morvane::base
