#include "formats/loops.h"

#include <exception>
#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/utf8.h"

namespace morvane::formats {

namespace {

void check_cancel(const LoopOptions& o, const char* what) {
  if (o.cancel && o.cancel->load(std::memory_order_relaxed))
    throw vault::ArchiveError(vault::IoError(vault::IoKind::Interrupted, what));
}

// Runs f; its failure is nested in the entry's context when there is one.
// A cancel met inside an entry is no failure of it and passes as it is.
template <class F>
void in_entry(const LoopOptions& o, const std::string& shown, F&& f) {
  if (!o.entry_context) return f();
  try {
    f();
  } catch (const vault::ArchiveError& e) {
    if (e.is_io(vault::IoKind::Interrupted)) throw;
    std::throw_with_nested(EntryError(o.entry_context(shown)));
  } catch (...) {
    std::throw_with_nested(EntryError(o.entry_context(shown)));
  }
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

}  // namespace

std::string shown_name(const Entry& entry) { return vault::utf8_lossy(entry.path); }

std::string selection_name(const Entry& entry) {
  std::string name = entry.path;
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

bool is_folder(const Entry& entry) {
  return entry.is_dir() || (!entry.path.empty() && (entry.path.back() == '/' || entry.path.back() == '\\'));
}

void list_archive(ArchiveReader& reader, const std::function<void(const Entry&, uint64_t)>& row,
                  const LoopOptions& options) {
  Entry e;
  while (reader.next_entry(e)) {
    check_cancel(options, "Listing cancelled by user");
    if (is_folder(e)) continue;
    uint64_t size = e.size;
    if (!e.size_known) {
      size = 0;
      in_entry(options, shown_name(e), [&] {
        reader.read_to([&](std::span<const uint8_t> d) {
          check_cancel(options, "Listing cancelled by user");
          size += d.size();
        });
      });
    }
    row(e, size);
  }
}

TestResult test_archive(ArchiveReader& reader, const std::function<void(const Entry&)>& verified,
                        const LoopOptions& options) {
  TestResult result;
  vault::NamePlan plan;
  if (auto count = reader.entry_count()) plan.expect(*count);
  Entry e;
  while (reader.next_entry(e)) {
    check_cancel(options, "Test cancelled by user");
    const bool folder = is_folder(e);
    if (auto place = plan.place(e.path, folder); place && place->renamed)
      result.unplaceable.add([&] { return vault::would_be_saved_as(shown_name(e), *place); });
    if (folder) {
      reader.skip();
      continue;
    }
    // Looked at block by block: one large entry must not hold a cancel off.
    in_entry(options, shown_name(e), [&] {
      reader.read_to([&](std::span<const uint8_t>) { check_cancel(options, "Test cancelled by user"); });
    });
    ++result.files;
    if (verified) verified(e);
  }
  return result;
}

ExtractResult extract_archive(ArchiveReader& reader, vault::OutputFolder& out, const ExtractOptions& options) {
  ExtractResult result;
  vault::NamePlan plan([&out](const std::filesystem::path& rel) { return out.exists(rel); });
  if (auto count = reader.entry_count()) plan.expect(*count);
  Entry e;
  uint64_t met = 0;
  while (reader.next_entry(e)) {
    check_cancel(options, "Extraction cancelled by user");
    if (options.reached) options.reached(++met);
    if (options.selected && !options.selected(selection_name(e))) {
      reader.skip();
      ++result.skipped;
      continue;
    }
    const bool folder = is_folder(e);
    const std::string shown = shown_name(e);
    auto place = plan.place(e.path, folder);
    if (!place) {
      reader.skip();
      continue;
    }
    if (place->renamed) result.renamed.push_back(shown + " -> " + place->rel.string());
    if (folder) {
      reader.skip();
      in_entry(options, shown, [&] { on_output(options, [&] { out.make_dir(place->rel); }); });
      ++result.folders;
    } else {
      in_entry(options, shown, [&] {
        std::optional<vault::OutputFile> file;
        on_output(options, [&] { file.emplace(out.create_file(place->rel)); });
        uint64_t written = 0;
        reader.read_to([&](std::span<const uint8_t> d) {
          check_cancel(options, "Extraction cancelled by user");
          written += d.size();
          // Refused whole rather than cut short: a truncated file that
          // looks complete is worse than none.
          if (written > options.write_cap) {
            throw FormatError(FormatError::Kind::Limit, "Entry " + shown + " is larger than the limit of " +
                                                            std::to_string(options.write_cap) +
                                                            " bytes for one file; it was not extracted");
          }
          on_output(options, [&] { file->write(d); });
        });
        vault::OutputFile::Finish finish;
        finish.mtime_ns = e.mtime_ns;
        if (e.mode && e.type == EntryType::File) finish.mode = *e.mode;
        finish.encrypted = options.encrypted || e.encrypted;
        on_output(options, [&] { file->commit(finish); });
      });
      ++result.files;
    }
    if (options.extracted) options.extracted(e, place->rel);
  }
  return result;
}

}  // namespace morvane::formats
