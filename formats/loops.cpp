#include "formats/loops.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/crew.h"
#include "base/error.h"
#include "base/error_kind.h"
#include "base/io.h"
#include "base/utf8.h"
#include "formats/loop_steps.h"
#include "formats/part_run.h"
#include "formats/write_behind.h"

namespace morvane::formats {

using namespace loop_steps;

void check_cancel(const LoopOptions& o, std::string_view what) {
  if (o.cancel && o.cancel->load(std::memory_order_relaxed))
    throw base::ArchiveError(base::IoError(base::IoKind::Interrupted, std::string(what)));
}

void within_entry(const LoopOptions& o, const std::string& shown, const std::function<void()>& f) {
  in_entry(o, shown, f);
}

namespace {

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

}  // namespace

bool HardLinks::borrows(const Entry& e) { return e.type == EntryType::Hardlink && e.size == 0 && e.size_known; }

std::string_view HardLinks::keep(std::string_view s) {
  if (s.empty()) return {};
  char* at = static_cast<char*>(arena_.allocate(s.size(), 1));
  std::memcpy(at, s.data(), s.size());
  return {at, s.size()};
}

void HardLinks::add(const Entry& e, const std::filesystem::path& rel) {
  const std::string key = link_key(e.path);
  const std::string& place = rel.native();
  auto it = files_.find(key);
  if (it == files_.end()) it = files_.emplace(keep(key), std::string_view()).first;
  it->second = place == key ? it->first : keep(place);
}

const std::filesystem::path* HardLinks::find(const Entry& link) const {
  auto it = files_.find(link_key(link.link_target));
  if (it == files_.end()) return nullptr;
  found_ = it->second;
  return &found_;
}

void HardLinks::missing(const Entry& link) {
  throw FormatError(FormatError::Kind::Corrupt, "hard link " + shown_name(link) + " names " +
                                                    base::utf8_lossy(link.link_target) +
                                                    ", which is not a file before it in the archive");
}

std::string shown_name(const Entry& entry) { return base::utf8_lossy(entry.path); }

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
  const CancelWatch watch(reader, options, base::kListingCancelled);
  Entry e;
  while (reader.next_entry(e)) {
    check_cancel(options, base::kListingCancelled);
    if (is_folder(e)) continue;
    uint64_t size = e.size;
    if (!e.size_known) {
      size = 0;
      in_entry(options, shown_name(e), [&] {
        reader.read_to([&](std::span<const uint8_t> d) {
          check_cancel(options, base::kListingCancelled);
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
  if (reader.test_all(verified, options, result)) return result;
  const CancelWatch watch(reader, options, base::kTestCancelled);
  HardLinks links;
  base::NamePlan plan;
  if (auto count = reader.entry_count()) plan.expect(*count);
  Entry e;
  uint64_t met = 0;
  while (reader.next_entry(e)) {
    check_cancel(options, base::kTestCancelled);
    ++met;
    if (options.reached) options.reached(e, met);
    const bool folder = is_folder(e);
    if (auto place = plan.place(e.path, folder); place && place->renamed)
      result.unplaceable.add([&] { return base::would_be_saved_as(shown_name(e), *place); });
    if (folder) {
      reader.skip();
      continue;
    }
    const std::string shown = shown_name(e);
    in_context(options.open_context ? options.open_context : options.entry_context, shown, [&] { reader.open_data(); });
    // One entry may hold terabytes: the cancel is seen between its pieces.
    uint64_t size = 0;
    in_entry(options, shown, [&] {
      reader.read_to([&](std::span<const uint8_t> d) {
        check_cancel(options, base::kTestCancelled);
        size += d.size();
      });
      if (HardLinks::borrows(e) && !links.find(e)) HardLinks::missing(e);
    });
    if (!e.size_known) e.size = size, e.size_known = true;
    links.add(e);
    ++result.files;
    if (verified) verified(e);
  }
  return result;
}

namespace {

// A reader whose check comes after its entries, watched for the first
// failure of its reading: damage means that check failed, or the data it
// covers did; an early end (TruncatedInput) only means it was never read.
class WatchedReader final : public ArchiveReader {
 public:
  explicit WatchedReader(ArchiveReader& r) : r_(r) {}
  bool next_entry(Entry& entry) override {
    return watch([&] { return r_.next_entry(entry); });
  }
  size_t read_data(std::span<uint8_t> buffer) override {
    return watch([&] { return r_.read_data(buffer); });
  }
  void open_data() override {
    watch([&] { r_.open_data(); });
  }
  void skip() override {
    watch([&] { r_.skip(); });
  }
  void read_to(const DataSink& sink) override {
    watch([&] { r_.read_to(sink); });
  }
  void read_lent(const LentSink& sink) override {
    watch([&] { r_.read_lent(sink); });
  }
  void watch_cancel(std::function<void()> check) override { r_.watch_cancel(std::move(check)); }
  std::optional<uint64_t> entry_count() override { return r_.entry_count(); }
  std::optional<uint64_t> data_size() override { return r_.data_size(); }
  ArchiveInfo info() override { return r_.info(); }
  bool checked_at_end() const override { return true; }
  // The first failure of reading, when it was damage and not an early end.
  const std::optional<std::string>& damage() const { return damage_; }

 private:
  template <class F>
  auto watch(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const FormatError& x) {
      if (!seen_) {
        seen_ = true;
        if (x.kind() == FormatError::Kind::Corrupt && !dynamic_cast<const TruncatedInput*>(&x)) damage_ = x.what();
      }
      throw;
    }
  }
  ArchiveReader& r_;
  bool seen_ = false;
  std::optional<std::string> damage_;
};

ExtractResult extract_entries(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& options);

// Names the files kept back until the archive's check: as their own where
// it passed, beside their names where it failed.
void release_held(base::OutputFolder& out, const WatchedReader& watched, const ExtractOptions& options,
                  ExtractResult& result) {
  using Fate = base::OutputFolder::HeldFate;
  const auto& damage = watched.damage();
  out.release_held(!damage, [&](const fs::path& rel, const Fate& fate) {
    if (result.files) --result.files;
    const std::string shown = rel.string();
    switch (fate.kind) {
      case Fate::Named:
      case Fate::Skipped:
        break;
      case Fate::Damaged:
        result.damaged.add([&] {
          return shown + " (the archive's check after it failed: " + *damage + ") -> " +
                 (rel.parent_path() / fate.detail).string();
        });
        break;
      case Fate::Refused:
        try {
          throw base::ArchiveError(base::IoError(base::IoKind::Other, fate.detail));
        } catch (...) {
          record_failure(result, options, shown, shown + " (" + fate.detail + ")");
        }
        break;
    }
  });
}

}  // namespace

ExtractResult extract_archive(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& options) {
  if (!reader.checked_at_end()) return extract_entries(reader, out, options);
  // Files are named only once the check that covers them has been read:
  // before it, a changed byte would pass for the file's own.
  WatchedReader watched(reader);
  out.hold_names();
  ExtractResult result;
  try {
    result = extract_entries(watched, out, options);
  } catch (...) {
    try {
      release_held(out, watched, options, result);
    } catch (...) {
      // The run's own failure is the one told.
    }
    throw;
  }
  release_held(out, watched, options, result);
  return result;
}

namespace {

ExtractResult extract_entries(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& options) {
  ExtractResult result;
  if (reader.extract_all(out, options, result)) return result;
  const CancelWatch watch(reader, options, base::kExtractionCancelled);
  HardLinks links;
  base::NamePlan plan([&out](const std::filesystem::path& rel) { return out.exists(rel); });
  if (auto count = reader.entry_count()) plan.expect(*count);
  // Declared after what their threads report into, so they are gone first.
  std::optional<WriteBehind> behind;
  if (WriteBehind::available()) behind.emplace(out, options);
  std::optional<PartRun> parts;
  bool parts_refused = false;
  // Everything handed to other threads is written and accounted for.
  // Files handed to other threads and maybe not yet on disk, by place.
  std::unordered_set<std::string> handed;
  const auto settle = [&] {
    if (behind) {
      behind->drain();
      behind->take(result);
    }
    if (parts) parts->drain();
    handed.clear();
  };
  // An entry below a name still being written (a file "ln", then
  // "ln/passwd") meets that file as it would in order, never a folder
  // made first in its place.
  const auto settle_below = [&](const fs::path& rel, bool self) {
    if (handed.empty()) return;
    const std::string& text = rel.native();
    for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
      if (handed.count(text.substr(0, at))) return settle();
    }
    if (self && handed.count(text)) settle();
  };
  Entry e;
  // An entry passed over counts as its data, which a solid block still
  // decodes on the way to the next one.
  const auto pass_over = [&] {
    reader.skip();
    if (options.decoded && e.size_known && e.size) options.decoded(e.size);
  };
  uint64_t met = 0, index = 0, placed = 0;
  std::string last;  // the last entry met, to name a failure between entries
  for (;;) {
    try {
      if (!reader.next_entry(e)) break;
    } catch (const FormatError& x) {
      // Nothing read yet: the archive as a whole is unreadable, and says so.
      if (!options.keep_going || !entry_fault(x) || met == 0) throw;
      settle();
      record_failure(result, options, last, "entries after " + last + " (" + x.what() + ")");
      break;
    }
    const uint64_t at = index++;
    check_cancel(options, base::kExtractionCancelled);
    // Entries handed to parts are counted here too: the reading thread is
    // never more than the parts under way ahead of them.
    ++met;
    if (options.reached) options.reached(e, met);
    const std::string shown = shown_name(e);
    last = shown;
    if (options.selected && !options.selected(selection_name(e))) {
      pass_over();
      ++result.skipped;
      continue;
    }
    const bool folder = is_folder(e);
    const bool borrows = !folder && HardLinks::borrows(e);
    // A hard link becomes a second name of the file it names where this
    // run wrote that file, which must be on disk, and known, first.
    const bool hard = !folder && e.type == EntryType::Hardlink;
    if (hard) settle();
    const std::filesystem::path* lender = nullptr;
    if (hard) {
      lender = links.find(e);
      // Its content went by unread with an entry left out of the selection.
      if (borrows && !lender && options.selected && !options.selected(link_key(e.link_target))) {
        pass_over();
        result.links_left_out.add([&] { return shown; });
        continue;
      }
    }
    // Entries cost a name each and a file or folder on disk, whatever
    // their data: their number is bounded like the bytes.
    check_entries(++placed, options);
    auto place = plan.place(e.path, folder);
    if (!place) {
      pass_over();
      continue;
    }
    if (place->renamed) {
      result.renamed.add([&] { return shown + " -> " + place->rel.string(); });
    } else if (const std::string rel = place->rel.string(); rel != plain_name(e.path)) {
      result.cleaned.add([&] { return shown + " -> " + rel; });
    }
    settle_below(place->rel, folder);
    if (folder) {
      reader.skip();
      bool made = true;
      in_entry(options, shown, [&] {
        try {
          on_output(options, [&] { out.make_dir(place->rel); });
        } catch (const std::exception& x) {
          auto line = refused_line(options, shown, x);
          if (!line) throw;
          record_failure(result, options, shown, std::move(*line));
          made = false;
        }
      });
      if (!made) continue;
      ++result.folders;
      if (options.extracted) options.extracted(e, place->rel);
      continue;
    }
    // An earlier entry of the same name is written before this one, which
    // then replaces it as it would in order.
    if (place->again) settle();
    if (!hard && !parts && !parts_refused && behind) {
      if (reader.part()) {
        parts.emplace(reader, out, options, result, links);
        if (!parts->start()) {
          parts.reset();
          parts_refused = true;
        } else {
          behind->drain();
        }
      }
    }
    // A part of very many entries is read on here past the point where
    // handing them over would hold too much.
    if (const auto part = !hard && parts ? reader.part() : std::nullopt; part && !parts->full(*part)) {
      parts->add(at, *part, reader.part_memory(), e, shown, place->rel);
      handed.insert(place->rel.native());
      continue;
    }
    if (!hard && behind) {
      // Refused here rather than on the writer's thread, where the entry
      // would already be counted as written.
      bool refused = false;
      in_entry(options, shown, [&] {
        try {
          on_output(options, [&] { out.prepare_file(place->rel); });
        } catch (const std::exception& x) {
          auto line = refused_line(options, shown, x);
          if (!line) throw;
          record_failure(result, options, shown, std::move(*line));
          refused = true;
        }
      });
      if (refused) {
        reader.skip();
        continue;
      }
      behind->begin(e, shown, place->rel);
      handed.insert(place->rel.native());
      bool read = true;
      in_entry(options, shown, [&] {
        try {
          reader.read_lent([&](std::span<const uint8_t> d, const std::shared_ptr<const uint8_t>* keep) {
            check_cancel(options, base::kExtractionCancelled);
            behind->put(d, keep);
            if (options.decoded) options.decoded(d.size());
          });
        } catch (const FormatError& x) {
          if (!entry_fault(x)) {
            behind->close(true);
            throw;
          }
          // What was read before the damage is kept, beside the real name;
          // a writer names it and notes it for the run.
          const bool damaged = behind->close_damaged(x);
          if (!options.keep_going) throw;
          if (!damaged) record_failure(result, options, shown, shown + " (" + x.what() + ")");
          read = false;
          return;
        } catch (...) {
          behind->close(true);
          throw;
        }
        behind->close(false);
      });
      if (!read) continue;
      ++result.files;
      links.add(e, place->rel);
      if (is_link(e)) result.links_saved.add([&] { return shown; });
      if (options.extracted) options.extracted(e, place->rel);
      continue;
    }
    bool linked = false;
    if (!write_entry(reader, out, options, e, shown, place->rel, lender, result, nullptr, &linked)) continue;
    ++result.files;
    links.add(e, place->rel);
    if (is_link(e) && !linked) result.links_saved.add([&] { return shown; });
    if (options.extracted) options.extracted(e, place->rel);
  }
  settle();
  return result;
}

}  // namespace

}  // namespace morvane::formats
