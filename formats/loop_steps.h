// The steps that the listing, testing and extraction loops (loops.h) share
// with the two parts of an extraction run that have files of their own: the
// write-behind queue (write_behind.h) and the parallel run (part_run.h).
// Only those files include it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/output.h"
#include "formats/archive.h"
#include "formats/loop_types.h"

namespace morvane::formats::loop_steps {

namespace fs = std::filesystem;
using Finish = base::OutputFile::Finish;

// Thrown inside a worker whose run has already failed elsewhere: no
// failure of the entry it was writing.
struct Stopped {};

using Context = std::function<std::string(const std::string& shown)>;

// Runs f; its failure is nested in `context` of the entry when there is one.
template <class F>
void in_context(const Context& context, const std::string& shown, F&& f) {
  if (!context) return f();
  try {
    f();
  } catch (const Stopped&) {
    throw;
  } catch (const base::ArchiveError& e) {
    if (e.is_io(base::IoKind::Interrupted)) throw;
    std::throw_with_nested(EntryError(context(shown)));
  } catch (...) {
    std::throw_with_nested(EntryError(context(shown)));
  }
}

// within_entry, inlined for the loops here.
template <class F>
void in_entry(const LoopOptions& o, const std::string& shown, F&& f) {
  in_context(o.entry_context, shown, std::forward<F>(f));
}

inline bool is_link(const Entry& e) { return e.type == EntryType::Symlink || e.type == EntryType::Hardlink; }

// Whether an entry's failure is the archive's own (damage, a method not
// handled), which leaves the entries after it readable where the format
// allows; anything else (passwords, limits, disks) ends the run.
inline bool entry_fault(const FormatError& x) {
  return x.kind() == FormatError::Kind::Corrupt || x.kind() == FormatError::Kind::Unsupported;
}

// Runs f, a step of the output side; its failure is marked when asked.
template <class F>
void on_output(const ExtractOptions& o, F&& f) {
  if (!o.mark_output_errors) return f();
  try {
    f();
  } catch (const std::exception& x) {
    std::throw_with_nested(OutputError(x.what()));
  }
}

// Notes the failure being handled: its line (in `failed`, or in `damaged`
// for an entry whose bytes were kept beside), and the first one whole, in
// the entry's context as the run would have thrown it.
void record_failure(ExtractResult& result, const ExtractOptions& o, const std::string& shown, std::string line,
                    bool damaged = false);

// Whether the failure of an entry read part way leaves bytes worth keeping
// beside it: damage met in the data, not a method or password missing.
inline bool keeps_damaged(const FormatError& x, uint64_t written) {
  return written > 0 && x.kind() == FormatError::Kind::Corrupt;
}

// Names a file whose check failed "{name}.damaged" and gives its line in
// the damaged list.
std::string keep_damaged(base::OutputFile& file, const ExtractOptions& o, const Finish& finish,
                         const std::string& shown, const fs::path& rel, const std::string& why);

// The line of an entry the file system refused, when the failure being
// handled is one that keep_going lets pass; nothing otherwise.
std::optional<std::string> refused_line(const ExtractOptions& o, const std::string& shown, const std::exception& x);

// How often a thread waiting for the crew looks at the cancel flag: well
// inside the tenth of a second a cancel must take.
inline constexpr auto kPoll = std::chrono::milliseconds(20);

Finish finish_of(const Entry& e, const ExtractOptions& o);

// The one step that opens an entry's output file, whichever thread writes it.
base::OutputFile open_output(base::OutputFolder& out, const fs::path& rel, const ExtractOptions& o);

// Refused whole rather than cut short: a truncated file that looks complete
// is worse than none.
void check_cap(uint64_t written, const std::string& shown, const ExtractOptions& o);

// The run's bounds on what its input may make (ExtractOptions::input_size):
// throws when the files written (and the run's scratch_bytes) hold more
// bytes than that, or when entry number `entries` is one too many.
void check_stored(const base::OutputFolder& out, const ExtractOptions& o);
void check_entries(uint64_t entries, const ExtractOptions& o);

// Throws when the output folder's file system has less than `bytes` free
// for the entry `shown`.
void require_room(const base::OutputFolder& out, uint64_t bytes, const std::string& shown);

// Reads the current entry of `reader` into a new file at `rel` and names
// it. False when keep_going let the entry's damage pass (it is recorded in
// `result` and no file is left). A hard link whose content this run wrote
// at `lender` becomes a second name of that file (`linked` is then set),
// or a copy where the file system makes no links.
bool write_entry(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& o, const Entry& e,
                 const std::string& shown, const fs::path& rel, const fs::path* lender, ExtractResult& result,
                 const std::atomic<bool>* stop = nullptr, bool* linked = nullptr);

}  // namespace morvane::formats::loop_steps
