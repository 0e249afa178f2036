/*
 * Writes one archive entry to an output file, keeps the run within its limits, and sorts failures
 * into those that end the run and those that are noted and passed over. write_entry is the centre:
 * it opens the file, sends each block through the cancel and size checks, then commits it, links
 * it, or keeps its damaged bytes. The other functions are the steps it uses, shared with loops
 * that write files their own way. Failures travel as exceptions, and ExtractResult collects the
 * ones that are let pass.
 */
#include "formats/loop_steps.h"

#include <sys/statvfs.h>

#include <optional>
#include <span>
#include <vector>

#include "base/io.h"

namespace morvane::formats::loop_steps {

// Must be called from inside a catch block, as the stored failure is taken from the exception
// being handled. Each call adds a line, but only the first fills first_failure.
void record_failure(ExtractResult& result, const ExtractOptions& o, const std::string& shown, std::string line,
                    bool damaged) {
  (damaged ? result.damaged : result.failed).add([&] { return std::move(line); });
  if (result.first_failure) return;
  if (!o.entry_context) {
    result.first_failure = std::current_exception();
    return;
  }
  try {
    // Thrown only to be caught just below: the throw attaches the current exception to the
    // EntryError, and the handler can then store the pair as one exception_ptr.
    std::throw_with_nested(EntryError(o.entry_context(shown)));
  } catch (...) {
    result.first_failure = std::current_exception();
  }
}

Finish finish_of(const Entry& e, const ExtractOptions& o) {
  Finish finish;
  finish.mtime_ns = e.mtime_ns;
  // Other entry types keep the default mode even when the archive stores one.
  if (e.mode && (e.type == EntryType::File || e.type == EntryType::Hardlink)) finish.mode = *e.mode;
  finish.encrypted = o.encrypted || e.encrypted;
  return finish;
}

base::OutputFile open_output(base::OutputFolder& out, const fs::path& rel, const ExtractOptions& o) {
  // on_output returns nothing, so the file comes out through this variable; a failed create throws
  // past the dereference.
  std::optional<base::OutputFile> file;
  on_output(o, [&] { file.emplace(out.create_file(rel)); });
  return std::move(*file);
}

void check_cap(uint64_t written, const std::string& shown, const ExtractOptions& o) {
  // A file of exactly write_cap bytes passes. With a cap of 100, blocks of 64 and 36 are accepted
  // and one more byte throws.
  if (written > o.write_cap) {
    throw FormatError(FormatError::Kind::Limit, "Entry " + shown + " is larger than the limit of " +
                                                    std::to_string(o.write_cap) +
                                                    " bytes for one file; it was not extracted");
  }
}

std::string keep_damaged(base::OutputFile& file, const ExtractOptions& o, const Finish& finish,
                         const std::string& shown, const fs::path& rel, const std::string& why) {
  std::string name;
  on_output(o, [&] { name = file.commit_damaged(finish); });
  return shown + " (" + why + ") -> " + (rel.parent_path() / name).string();
}

// An empty result tells the caller to rethrow, either because keep_going is off or because the
// refusal does not concern this entry alone.
std::optional<std::string> refused_line(const ExtractOptions& o, const std::string& shown, const std::exception& x) {
  if (!o.keep_going) return std::nullopt;
  auto why = base::refused_alone(x);
  if (!why) return std::nullopt;
  return shown + " (" + *why + ")";
}

namespace {

// Computes input * per_byte + floor, giving UINT64_MAX where that would overflow. An input of 1000
// bytes at 1024 per byte over a floor of 268435456 gives 269459456. per_byte must not be zero.
uint64_t bound(uint64_t input, uint64_t per_byte, uint64_t floor) {
  return input > (UINT64_MAX - floor) / per_byte ? UINT64_MAX : input * per_byte + floor;
}

}  // namespace

void check_stored(const base::OutputFolder& out, const ExtractOptions& o) {
  if (!o.input_size) return;
  const uint64_t most = bound(o.input_size, kStoredPerInputByte, kStoredFloor);
  // The first test guarantees that the subtraction cannot wrap, and comparing against the
  // remainder avoids a sum that could overflow.
  if (out.stored() > most || o.scratch_bytes > most - out.stored()) {
    throw FormatError(FormatError::Kind::Limit, "The archive's " + std::to_string(o.input_size) +
                                                    " bytes expand to more than " + std::to_string(most) +
                                                    " bytes written, beyond " + std::to_string(kStoredPerInputByte) +
                                                    " times their size; the extraction was stopped");
  }
}

void check_entries(uint64_t entries, const ExtractOptions& o) {
  if (!o.input_size) return;
  const uint64_t most = bound(o.input_size, kEntriesPerInputByte, kEntriesFloor);
  // For an input of 100 bytes the bound is 100 * 8 + 65536 = 66336, so entry 66337 is the first to
  // throw.
  if (entries > most) {
    throw FormatError(FormatError::Kind::Limit,
                      "The archive's " + std::to_string(o.input_size) + " bytes declare more than " +
                          std::to_string(most) + " entries to extract, beyond " + std::to_string(kEntriesPerInputByte) +
                          " a byte; the extraction was stopped");
  }
}

void require_room(const base::OutputFolder& out, uint64_t bytes, const std::string& shown) {
  struct statvfs fs {};
  if (::fstatvfs(out.fd(), &fs) != 0) return;  // unknown: the writes tell
  // Counts the blocks open to unprivileged users, widened before multiplying so that a large disk
  // does not overflow a narrower type.
  const uint64_t free = uint64_t(fs.f_bavail) * fs.f_frsize;
  if (free < bytes) {
    throw base::ArchiveError(base::IoError(
        base::IoKind::StorageFull, "Insufficient disk space for " + shown + ": requires " + std::to_string(bytes) +
                                       " bytes, but only " + std::to_string(free) + " bytes available"));
  }
}

// Returns false only after a failure was recorded in result; a failure that ends the run is thrown
// instead. A return inside the lambda leaves only the lambda, so the outcome is carried in `read`.
bool write_entry(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& o, const Entry& e,
                 const std::string& shown, const fs::path& rel, const fs::path* lender, ExtractResult& result,
                 const std::atomic<bool>* stop, bool* linked) {
  bool read = true;
  in_entry(o, shown, [&] {
    // Parts hand a thread many entries at once: none is begun after a cancel.
    check_cancel(o, base::kExtractionCancelled);
    std::optional<base::OutputFile> opened;
    try {
      opened.emplace(open_output(out, rel, o));
    } catch (const std::exception& x) {
      auto line = refused_line(o, shown, x);
      if (!line) throw;
      record_failure(result, o, shown, std::move(*line));
      read = false;
      return;
    }
    base::OutputFile& file = *opened;
    uint64_t written = 0;
    const DataSink put = [&](std::span<const uint8_t> d) {
      check_cancel(o, base::kExtractionCancelled);
      // Stopped is no std::exception, so the handlers here let it through and in_context passes it
      // on without the entry's context.
      if (stop && stop->load(std::memory_order_relaxed)) throw Stopped{};
      written += d.size();
      // The block is already counted but not yet written, so no byte beyond write_cap reaches the
      // file.
      check_cap(written, shown, o);
      on_output(o, [&] { file.write(d); });
      check_stored(out, o);
      if (o.decoded) o.decoded(d.size());
    };
    try {
      // A hard link without a lender takes the other branch and is read like a file, using
      // whatever data it carries itself.
      if (e.type == EntryType::Hardlink && lender) {
        // Its data, where it carries any, is that of the file it names,
        // which this run wrote: the file gets a second name, its data once
        // on disk however many names it has.
        reader.skip();
        bool made = false;
        on_output(o, [&] { made = out.link_written(*lender, rel); });
        if (made) {
          if (linked) *linked = true;
          return;  // the file begun above is dropped unused
        }
        base::File from;
        on_output(o, [&] { from = out.open_written(*lender); });
        // A copy where no link can be made is data the listing counted as
        // nothing: it must fit.
        on_output(o, [&] { require_room(out, from.size(), shown); });
        std::vector<uint8_t> block(64 * 1024);
        for (;;) {
          size_t n = 0;
          on_output(o, [&] { n = from.read_some(block.data(), block.size()); });
          if (n == 0) break;
          // The copy goes through the same sink as archive data, so cancel, the cap and the run's
          // bound apply to it too.
          put(std::span<const uint8_t>(block.data(), n));
        }
      } else {
        reader.read_to(put);
        // Reached only when no lender was given, so the content is nowhere to be had; the Corrupt
        // error thrown is handled below as this entry's own fault.
        if (HardLinks::borrows(e)) HardLinks::missing(e);
      }
    } catch (const FormatError& x) {
      if (!entry_fault(x)) throw;
      // What was read before the damage is kept, beside the real name.
      const bool damaged = keeps_damaged(x, written);
      // Runs before keep_going is looked at, so recovered bytes are kept even when the run then
      // stops. Corrupt data after 4096 bytes leaves a damaged file; the same error before the
      // first byte, or an unsupported method, leaves only a line.
      std::string line =
          damaged ? keep_damaged(file, o, finish_of(e, o), shown, rel, x.what()) : shown + " (" + x.what() + ")";
      if (!o.keep_going) throw;
      record_failure(result, o, shown, std::move(line), damaged);
      read = false;
      return;  // anything else is dropped with its temporary
    }
    try {
      // Reached only once all the data was read without error. It has its own try because a
      // refusal here comes from the file system and says nothing about the archive's data.
      on_output(o, [&] { file.commit(finish_of(e, o)); });
    } catch (const std::exception& x) {
      auto line = refused_line(o, shown, x);
      if (!line) throw;
      record_failure(result, o, shown, std::move(*line));
      read = false;
    }
  });
  return read;
}

}  // namespace morvane::formats::loop_steps
