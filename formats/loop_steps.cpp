#include "formats/loop_steps.h"

#include <optional>
#include <span>
#include <vector>

#include "base/io.h"

namespace morvane::formats::loop_steps {

void record_failure(ExtractResult& result, const ExtractOptions& o, const std::string& shown, std::string line,
                    bool damaged) {
  (damaged ? result.damaged : result.failed).add([&] { return std::move(line); });
  if (result.first_failure) return;
  if (!o.entry_context) {
    result.first_failure = std::current_exception();
    return;
  }
  try {
    std::throw_with_nested(EntryError(o.entry_context(shown)));
  } catch (...) {
    result.first_failure = std::current_exception();
  }
}

Finish finish_of(const Entry& e, const ExtractOptions& o) {
  Finish finish;
  finish.mtime_ns = e.mtime_ns;
  if (e.mode && (e.type == EntryType::File || e.type == EntryType::Hardlink)) finish.mode = *e.mode;
  finish.encrypted = o.encrypted || e.encrypted;
  return finish;
}

base::OutputFile open_output(base::OutputFolder& out, const fs::path& rel, const ExtractOptions& o) {
  std::optional<base::OutputFile> file;
  on_output(o, [&] { file.emplace(out.create_file(rel)); });
  return std::move(*file);
}

void check_cap(uint64_t written, const std::string& shown, const ExtractOptions& o) {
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

std::optional<std::string> refused_line(const ExtractOptions& o, const std::string& shown, const std::exception& x) {
  if (!o.keep_going) return std::nullopt;
  auto why = base::refused_alone(x);
  if (!why) return std::nullopt;
  return shown + " (" + *why + ")";
}

bool write_entry(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& o, const Entry& e,
                 const std::string& shown, const fs::path& rel, const fs::path* lender, ExtractResult& result,
                 const std::atomic<bool>* stop) {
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
      if (stop && stop->load(std::memory_order_relaxed)) throw Stopped{};
      written += d.size();
      check_cap(written, shown, o);
      on_output(o, [&] { file.write(d); });
    };
    try {
      reader.read_to(put);
      if (HardLinks::borrows(e)) {
        if (!lender) HardLinks::missing(e);
        // A copy, not a link: nothing extracted may lead to another file.
        base::File from;
        on_output(o, [&] { from = out.open_written(*lender); });
        std::vector<uint8_t> block(64 * 1024);
        for (;;) {
          size_t n = 0;
          on_output(o, [&] { n = from.read_some(block.data(), block.size()); });
          if (n == 0) break;
          put(std::span<const uint8_t>(block.data(), n));
        }
      }
    } catch (const FormatError& x) {
      if (!entry_fault(x)) throw;
      // What was read before the damage is kept, beside the real name.
      const bool damaged = keeps_damaged(x, written);
      std::string line =
          damaged ? keep_damaged(file, o, finish_of(e, o), shown, rel, x.what()) : shown + " (" + x.what() + ")";
      if (!o.keep_going) throw;
      record_failure(result, o, shown, std::move(line), damaged);
      read = false;
      return;  // anything else is dropped with its temporary
    }
    try {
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
