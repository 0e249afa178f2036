// What the listing, testing and extraction loops (loops.h) take and give:
// their options, results and the errors they nest, apart from the loops so
// that the parts of a run in files of their own (loop_steps.h,
// write_behind.h, part_run.h) use them without the loops.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/output.h"
#include "formats/archive.h"

namespace morvane::formats {

// The context of a failure inside one entry; the cause is nested.
class EntryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hard links that carry no data of their own take the content of the
// earlier entry they name; this remembers where earlier files went.
class HardLinks {
 public:
  // Whether `e` is a hard link whose content is another entry's.
  static bool borrows(const Entry& e);
  // `e`, a file read to its end, can lend its content (written at `rel`).
  void add(const Entry& e, const std::filesystem::path& rel = {});
  // Where the content of the hard link `link` was written; nothing when no
  // earlier file of that name was read. Valid until the next call.
  const std::filesystem::path* find(const Entry& link) const;
  // The error of a hard link whose content the archive does not hold.
  [[noreturn]] static void missing(const Entry& link);

 private:
  // Every file of a run is a possible lender, millions of them: names and
  // places live once in an arena, a place that reads as its name shares its
  // bytes, and a node holds two views.
  std::string_view keep(std::string_view s);
  std::pmr::monotonic_buffer_resource arena_;
  std::unordered_map<std::string_view, std::string_view> files_;
  mutable std::filesystem::path found_;
};

// What one extraction may make of an input of a given size, where the
// caller gives it: a few hundred crafted bytes can declare terabytes, one
// range read again and again, or millions of entries. Each bound is a
// multiple of the input above a floor, so no honest archive, however
// small, meets it: holes cost nothing, and the tightest honest archives
// (7z of empty files under compressed headers) hold about two entries a
// byte.
inline constexpr uint64_t kStoredPerInputByte = 1024;
inline constexpr uint64_t kStoredFloor = 256ull << 20;
inline constexpr uint64_t kEntriesPerInputByte = 8;
inline constexpr uint64_t kEntriesFloor = 1u << 16;

struct LoopOptions {
  const std::atomic<bool>* cancel = nullptr;
  // The context of an entry's failure; nothing: the error as it is.
  std::function<std::string(const std::string& shown)> entry_context;
  // The context of a failure to open an entry's data (ArchiveReader::
  // open_data), where a caller words it apart; nothing: entry_context.
  std::function<std::string(const std::string& shown)> open_context;
  // Called with each entry met, folders and entries left out included,
  // and how many were met so far, before its data is read: progress by
  // entries, and the number a failure is reported by.
  std::function<void(const Entry& entry, uint64_t met)> reached;
};

// For readers that run a loop of their own (ArchiveReader::test_all): throws
// the cancel error worded `what` when the flag is set.
void check_cancel(const LoopOptions& options, std::string_view what);
// While it lives, what `reader` decodes only to pass over it sees the
// loop's cancel, worded `what` (ArchiveReader::watch_cancel).
class CancelWatch {
 public:
  CancelWatch(ArchiveReader& reader, const LoopOptions& options, std::string_view what) : reader_(reader) {
    if (options.cancel) reader.watch_cancel([&options, what] { check_cancel(options, what); });
  }
  ~CancelWatch() { reader_.watch_cancel({}); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  ArchiveReader& reader_;
};
// Runs f; its failure is nested in the entry's context when there is one.
// A cancel met inside an entry is no failure of it and passes as it is.
void within_entry(const LoopOptions& options, const std::string& shown, const std::function<void()>& f);

// A failure to create or write an output file or folder, as opposed to one
// of reading the archive; the cause is nested. Thrown only when
// ExtractOptions::mark_output_errors asks for it.
class OutputError : public base::KindedError {
 public:
  explicit OutputError(const std::string& text) : KindedError(base::ErrorKind::Io, text) {}
};

struct ExtractOptions : LoopOptions {
  bool encrypted = false;  // the archive was opened with a password: files stay 0600 without a stored mode
  std::function<void(const Entry&, const std::filesystem::path& rel)> extracted;
  // Which entries to write, by selection_name; unset: all. An entry left out
  // is passed over unread, so its data (and its password) is never needed.
  std::function<bool(const std::string& name)> selected;
  // Progress of a reader that extracts by itself (ArchiveReader::
  // extract_all) and counts its own way (the vault by chunks); the entry
  // loop reports through `reached` only.
  std::function<void(uint32_t percent, std::string_view stage)> progress;
  // Called with the bytes of entry data each time a block is handed to a
  // file, and with the size of an entry passed over unread: progress by the
  // data, which moves inside a large entry or a solid block where progress
  // by entries cannot. Parts read at once call it from their own threads.
  std::function<void(uint64_t bytes)> decoded;
  // The most bytes one file may take; an entry with more fails the run,
  // naming the entry, and leaves no file behind.
  uint64_t write_cap = UINT64_MAX;
  // The size of the archive's bytes (a set's whole, joined or read in
  // place), which bounds what the run may make of them (kStoredPerInputByte,
  // kEntriesPerInputByte); 0: unbounded. Set by bound_by_input.
  uint64_t input_size = 0;
  // Bytes the run wrote to disk before extracting, to read its input (a set
  // joined into a scratch copy): counted with the files written against the
  // bound on bytes.
  uint64_t scratch_bytes = 0;
  // Nests failures of the output side in OutputError, so callers can word
  // a full disk apart from a damaged archive.
  bool mark_output_errors = false;
  // An entry the archive's bytes keep from being read (damaged, or a method
  // not handled), or that the file system refuses alone (a name or path too
  // long, a file where a folder must be), is reported in
  // ExtractResult::failed or ::damaged and the run goes on with the next
  // one, as far as the reader can; unset, it stops the run. Passwords,
  // limits, the rest of the output side and the source file's own read
  // failures always stop it. Either way damaged bytes are kept beside.
  bool keep_going = false;
};

struct ExtractResult {
  uint64_t files = 0;    // files written
  uint64_t folders = 0;  // folders created
  uint64_t skipped = 0;  // entries left out by the selection
  // Entries written under another name than their own, "{name} -> {rel}":
  // a crafted archive can hold millions, so the count and the first few.
  base::ReportedNames renamed;
  // Entries whose names the path rules changed ("CON.txt -> _CON.txt", a
  // dropped "..") though nothing else took their place, by the same form.
  base::ReportedNames cleaned;
  // Link entries written as regular files (a symbolic link holding its
  // target's name, a hard link a copy of its target's content where no
  // second name could be made), by name.
  base::ReportedNames links_saved;
  // Hard links not written because the entry holding their content was not
  // selected, by name.
  base::ReportedNames links_left_out;
  // Entries that could not be read (keep_going), "{name} ({why})"; a
  // failure the reader cannot go on past is named after the last entry
  // before it.
  base::ReportedNames failed;
  // Entries whose check failed (a checksum, a truncated entry): never left
  // under their own name, their recovered bytes are kept beside it under
  // "{name}.damaged", reported "{name} ({why}) -> {rel}". Counted apart from
  // `failed`, whose entries left nothing.
  base::ReportedNames damaged;
  std::exception_ptr first_failure;  // the error of the first of them (damaged or failed)
  // The failure lines in full, where a reader that extracts by itself keeps
  // them all (the vault); `failed` still counts them.
  std::vector<std::string> failed_lines;
};

}  // namespace morvane::formats
