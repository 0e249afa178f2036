#include "formats/loops.h"

#include <exception>
#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/error_kind.h"
#include "engine/utf8.h"

namespace morvane::formats {

namespace {

void check_cancel(const LoopOptions& o, std::string_view what) {
  if (o.cancel && o.cancel->load(std::memory_order_relaxed))
    throw vault::ArchiveError(vault::IoError(vault::IoKind::Interrupted, std::string(what)));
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

// A stored name as a link names it: "./a", "/a" and "a" are one file.
std::string link_key(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c == '\\') c = '/';
  size_t from = 0;
  for (;;) {
    if (key.compare(from, 2, "./") == 0)
      from += 2;
    else if (key.compare(from, 1, "/") == 0)
      ++from;
    else
      break;
  }
  return key.substr(from);
}

// A stored name as it reads with the spellings every tool accepts taken
// off: a leading "./" or "/", a folder's trailing "/".
std::string_view plain_name(std::string_view name) {
  for (;;) {
    if (name.starts_with("./"))
      name.remove_prefix(2);
    else if (name.starts_with("/"))
      name.remove_prefix(1);
    else
      break;
  }
  while (name.ends_with("/")) name.remove_suffix(1);
  return name;
}

bool is_link(const Entry& e) { return e.type == EntryType::Symlink || e.type == EntryType::Hardlink; }

// Whether an entry's failure is the archive's own (damage, a method not
// handled), which leaves the entries after it readable where the format
// allows; anything else (passwords, limits, disks) ends the run.
bool entry_fault(const FormatError& x) {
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

// Notes the failure being handled: its line, and the first one whole, in
// the entry's context as the run would have thrown it.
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

}  // namespace

bool HardLinks::borrows(const Entry& e) { return e.type == EntryType::Hardlink && e.size == 0 && e.size_known; }

void HardLinks::add(const Entry& e, const std::filesystem::path& rel) { files_[link_key(e.path)] = rel; }

const std::filesystem::path* HardLinks::find(const Entry& link) const {
  auto it = files_.find(link_key(link.link_target));
  return it == files_.end() ? nullptr : &it->second;
}

void HardLinks::missing(const Entry& link) {
  throw FormatError(FormatError::Kind::Corrupt, "hard link " + shown_name(link) + " names " +
                                                    vault::utf8_lossy(link.link_target) +
                                                    ", which is not a file before it in the archive");
}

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
    check_cancel(options, vault::kListingCancelled);
    if (is_folder(e)) continue;
    uint64_t size = e.size;
    if (!e.size_known) {
      size = 0;
      in_entry(options, shown_name(e), [&] {
        reader.read_to([&](std::span<const uint8_t> d) {
          check_cancel(options, vault::kListingCancelled);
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
  HardLinks links;
  vault::NamePlan plan;
  if (auto count = reader.entry_count()) plan.expect(*count);
  Entry e;
  while (reader.next_entry(e)) {
    check_cancel(options, vault::kTestCancelled);
    const bool folder = is_folder(e);
    if (auto place = plan.place(e.path, folder); place && place->renamed)
      result.unplaceable.add([&] { return vault::would_be_saved_as(shown_name(e), *place); });
    if (folder) {
      reader.skip();
      continue;
    }
    // One entry may hold terabytes: the cancel is seen between its pieces.
    in_entry(options, shown_name(e), [&] {
      reader.read_to([&](std::span<const uint8_t>) { check_cancel(options, vault::kTestCancelled); });
      if (HardLinks::borrows(e) && !links.find(e)) HardLinks::missing(e);
    });
    links.add(e);
    ++result.files;
    if (verified) verified(e);
  }
  return result;
}

ExtractResult extract_archive(ArchiveReader& reader, vault::OutputFolder& out, const ExtractOptions& options) {
  ExtractResult result;
  HardLinks links;
  vault::NamePlan plan([&out](const std::filesystem::path& rel) { return out.exists(rel); });
  if (auto count = reader.entry_count()) plan.expect(*count);
  Entry e;
  uint64_t met = 0;
  std::string last;  // the last entry met, to name a failure between entries
  for (;;) {
    try {
      if (!reader.next_entry(e)) break;
    } catch (const FormatError& x) {
      // Nothing read yet: the archive as a whole is unreadable, and says so.
      if (!options.keep_going || !entry_fault(x) || met == 0) throw;
      record_failure(result, options, last, "entries after " + last + " (" + x.what() + ")");
      break;
    }
    check_cancel(options, vault::kExtractionCancelled);
    if (options.reached) options.reached(++met);
    const std::string shown = shown_name(e);
    last = shown;
    if (options.selected && !options.selected(selection_name(e))) {
      reader.skip();
      ++result.skipped;
      continue;
    }
    const bool folder = is_folder(e);
    const std::filesystem::path* lender = nullptr;
    if (!folder && HardLinks::borrows(e)) {
      lender = links.find(e);
      // Its content went by unread with an entry left out of the selection.
      if (!lender && options.selected && !options.selected(link_key(e.link_target))) {
        reader.skip();
        result.links_left_out.add([&] { return shown; });
        continue;
      }
    }
    auto place = plan.place(e.path, folder);
    if (!place) {
      reader.skip();
      continue;
    }
    if (place->renamed) {
      result.renamed.push_back(shown + " -> " + place->rel.string());
    } else if (const std::string rel = place->rel.string(); rel != plain_name(e.path)) {
      result.cleaned.add([&] { return shown + " -> " + rel; });
    }
    if (folder) {
      reader.skip();
      in_entry(options, shown, [&] { on_output(options, [&] { out.make_dir(place->rel); }); });
      ++result.folders;
    } else {
      bool read = true;
      in_entry(options, shown, [&] {
        std::optional<vault::OutputFile> file;
        on_output(options, [&] { file.emplace(out.create_file(place->rel)); });
        uint64_t written = 0;
        const DataSink put = [&](std::span<const uint8_t> d) {
          check_cancel(options, vault::kExtractionCancelled);
          written += d.size();
          // Refused whole rather than cut short: a truncated file that
          // looks complete is worse than none.
          if (written > options.write_cap) {
            throw FormatError(FormatError::Kind::Limit, "Entry " + shown + " is larger than the limit of " +
                                                            std::to_string(options.write_cap) +
                                                            " bytes for one file; it was not extracted");
          }
          on_output(options, [&] { file->write(d); });
        };
        try {
          reader.read_to(put);
          if (HardLinks::borrows(e)) {
            if (!lender) HardLinks::missing(e);
            // A copy, not a link: nothing extracted may lead to another file.
            vault::File from;
            on_output(options, [&] { from = out.open_written(*lender); });
            std::vector<uint8_t> block(64 * 1024);
            for (;;) {
              size_t n = 0;
              on_output(options, [&] { n = from.read_some(block.data(), block.size()); });
              if (n == 0) break;
              put(std::span<const uint8_t>(block.data(), n));
            }
          }
        } catch (const FormatError& x) {
          if (!options.keep_going || !entry_fault(x)) throw;
          record_failure(result, options, shown, shown + " (" + x.what() + ")");
          read = false;
          return;  // the file is dropped with its temporary
        }
        vault::OutputFile::Finish finish;
        finish.mtime_ns = e.mtime_ns;
        if (e.mode && (e.type == EntryType::File || e.type == EntryType::Hardlink)) finish.mode = *e.mode;
        finish.encrypted = options.encrypted || e.encrypted;
        on_output(options, [&] { file->commit(finish); });
      });
      if (!read) continue;
      ++result.files;
      links.add(e, place->rel);
      if (is_link(e)) result.links_saved.add([&] { return shown; });
    }
    if (options.extracted) options.extracted(e, place->rel);
  }
  return result;
}

}  // namespace morvane::formats
