#include "formats/loop_steps.h"

#include <optional>
#include <span>
#include <vector>

#include "base/io.h"

namespace morvane::formats::loop_steps {

void record_failure(ExtractResult& result, const ExtractOptions& o, const std::string& shown, std::string line) {
  result.failed.add([&] { return std::move(line); });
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

bool write_entry(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& o, const Entry& e,
                 const std::string& shown, const fs::path& rel, const fs::path* lender, ExtractResult& result,
                 const std::atomic<bool>* stop) {
  bool read = true;
  in_entry(o, shown, [&] {
    // Parts hand a thread many entries at once: none is begun after a cancel.
    check_cancel(o, base::kExtractionCancelled);
    base::OutputFile file = open_output(out, rel, o);
    uint64_t written = 0;
    const DataSink put = [&](std::span<const uint8_t> d) {
      check_cancel(o, base::kExtractionCancelled);
      if (stop && stop->load(std::memory_order_relaxed)) throw Stopped{};
      written += d.size();
      check_cap(written, shown, o);
      on_output(o, [&] { file.write(d); });
      if (o.decoded) o.decoded(d.size());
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
      if (!o.keep_going || !entry_fault(x)) throw;
      record_failure(result, o, shown, shown + " (" + x.what() + ")");
      read = false;
      return;  // the file is dropped with its temporary
    }
    on_output(o, [&] { file.commit(finish_of(e, o)); });
  });
  return read;
}

}  // namespace morvane::formats::loop_steps
