#include "app/operations/extraction.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "app/bridge/dispatcher_errors.h"
#include "app/bridge/overwrite.h"
#include "app/bridge/progress.h"
#include "app/operations/launch.h"
#include "app/platform/files.h"
#include "app/platform/notification.h"
#include "base/ascii.h"
#include "base/error.h"
#include "base/io.h"
#include "base/output.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "base/volumes.h"
#include "engine/extract.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/volume_set.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using formats::FormatError;
using formats::FormatInfo;

constexpr std::string_view kPasswordRequired = base::error_message(base::ErrorKind::PasswordRequired);
constexpr std::string_view kIncorrectPassword = base::error_message(base::ErrorKind::WrongPassword);
constexpr std::string_view kCancelled = base::kExtractionCancelled;
using base::ErrorKind;

// A failure in this file's words that keeps the kind of what failed.
[[noreturn]] void fail_as(ErrorKind kind, std::string_view text) { throw base::KindedError(kind, std::string(text)); }

using formats::ExtractProgress;
using formats::WindowWords;

std::string fill(const char* pattern, const std::string& text) {
  if (!pattern) return text;
  std::string out = pattern;
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, text);
  return out;
}

// The text of an engine error: the system's own words for a file-system
// failure, the engine's message otherwise.
std::string engine_text(const base::ArchiveError& e) {
  if (e.kind() == base::ErrorKind::Io && e.io_error()) return e.io_error()->message();
  return e.what();
}

bool is_cancel(const base::ArchiveError& e) {
  return e.io_error() && e.io_error()->kind() == base::IoKind::Interrupted;
}

// The innermost text of a failure that may nest others.
std::string cause_text(const std::exception& e) {
  try {
    std::rethrow_if_nested(e);
  } catch (const base::ArchiveError& inner) {
    return engine_text(inner);
  } catch (const std::exception& inner) {
    return cause_text(inner);
  } catch (...) {
  }
  if (auto* a = dynamic_cast<const base::ArchiveError*>(&e)) return engine_text(*a);
  return e.what();
}

// Throws the text of a failure to open a foreign archive.
[[noreturn]] void fail_open(const WindowWords& w, const std::optional<std::string>& password) {
  try {
    throw;
  } catch (const FormatError& e) {
    if (e.kind() == FormatError::Kind::PasswordRequired || (e.kind() == FormatError::Kind::WrongPassword && !password))
      fail_as(ErrorKind::PasswordRequired, kPasswordRequired);
    if (e.kind() == FormatError::Kind::WrongPassword) fail_as(ErrorKind::WrongPassword, kIncorrectPassword);
    fail_as(failure_kind(e), fill(w.open, e.what()));
  } catch (const base::ArchiveError& e) {
    // Only the system's own failures are the file's; the rest is what the
    // engine read.
    const bool system = e.io_error() && e.io_error()->os_error() != 0;
    if (w.engine_texts && !system) fail_as(base::error_kind(e), e.what());
    fail_as(base::error_kind(e), fill(w.missing, engine_text(e)));
  } catch (const std::exception& e) {
    fail_as(failure_kind(e), fill(w.open, e.what()));
  }
}

// Throws the text of a failure while extracting a foreign archive.
[[noreturn]] void fail_extract(const WindowWords& w, const std::optional<std::string>& password) {
  try {
    throw;
  } catch (const formats::EntryError& e) {
    std::string cause;
    ErrorKind kind = ErrorKind::None;
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      try {
        fail_extract(w, password);
      } catch (const std::exception& inner) {
        cause = inner.what();
        kind = failure_kind(inner);
      }
    }
    if (kind == ErrorKind::Cancelled) fail_as(kind, kCancelled);
    fail_as(kind, cause.empty() ? std::string(e.what()) : std::string(e.what()) + ": " + cause);
  } catch (const formats::OutputError& e) {
    fail_as(ErrorKind::Io, fill(w.output, cause_text(e)));
  } catch (const FormatError& e) {
    switch (e.kind()) {
      case FormatError::Kind::PasswordRequired:
        fail_as(ErrorKind::PasswordRequired, kPasswordRequired);
      case FormatError::Kind::WrongPassword:
        if (password) fail_as(ErrorKind::WrongPassword, kIncorrectPassword);
        fail_as(ErrorKind::PasswordRequired, kPasswordRequired);
      case FormatError::Kind::Limit:
        fail_as(ErrorKind::Limit, e.what());  // names the entry itself
      default:
        break;
    }
    const std::string l = base::ascii_lower(e.what());
    if (l.find("crc") != std::string::npos || l.find("checksum") != std::string::npos)
      fail_as(ErrorKind::Checksum, w.crc ? std::string(w.crc) : fill(w.other, e.what()));
    fail_as(failure_kind(e), fill(w.other, e.what()));
  } catch (const base::ArchiveError& e) {
    if (is_cancel(e)) fail_as(ErrorKind::Cancelled, kCancelled);
    fail_as(base::error_kind(e), w.engine_texts ? std::string(e.what()) : fill(w.other, engine_text(e)));
  } catch (const std::exception& e) {
    fail_as(failure_kind(e), fill(w.other, e.what()));
  }
}

void emit_extract_progress(AppHandle* app, uint32_t percent, std::string stage) {
  if (!app) return;
  try {
    report_progress(*app, kExtractProgress, percent, std::move(stage));
  } catch (...) {
  }
}

// Progress by entries, "{label} ({} / {} entries)...", each new percentage
// once. Where the data's size is known the percentage follows the data
// decoded, so a solid block or a large entry moves it too; the threads of
// parts read at once report as well, so one lock keeps it rising.
class EntryProgress {
 public:
  EntryProgress(AppHandle* app, const char* label, uint64_t count, std::optional<uint64_t> bytes)
      : app_(app), label_(label), count_(count), bytes_(bytes.value_or(0)) {}

  void reached(uint64_t met) {
    std::lock_guard lock(m_);
    met_ = met;
    send(met == 1);
  }
  void decoded(uint64_t bytes) {
    std::lock_guard lock(m_);
    done_ += bytes;
    send(false);
  }

 private:
  static uint32_t share(uint64_t part, uint64_t whole) {
    return static_cast<uint32_t>(static_cast<unsigned __int128>(std::min(part, whole)) * 99 / whole);
  }
  void send(bool first) {
    // The entry just met is not done: only those before it count beside
    // the data.
    const uint32_t percent =
        bytes_ ? std::max(share(done_, bytes_), share(met_ ? met_ - 1 : 0, count_)) : share(met_, count_);
    if (!first && percent <= last_) return;
    last_ = percent;
    emit_extract_progress(
        app_, percent,
        std::string(label_) + " (" + std::to_string(met_) + " / " + std::to_string(count_) + " entries)...");
  }

  AppHandle* app_;
  const char* label_;
  const uint64_t count_, bytes_;
  std::mutex m_;
  uint64_t met_ = 0, done_ = 0;
  uint32_t last_ = 0;
};

// The kind a file is read as: a joined set's first volume never names a
// further set.
const FormatInfo* identify(const fs::path& path, bool joined) {
  const FormatInfo* f = formats::identify_format(path, formats::Scope::Window);
  if (joined && f && f == &formats::kVolumeSetFormat) return nullptr;
  return f;
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Hands each row to `row`; on a failure the rows met before it have been
// handed.
void list_entries(const fs::path& archive, const std::optional<std::string>& password, bool joined, const ListRow& row,
                  const std::atomic<bool>* cancel) {
  const FormatInfo* f = identify(archive, joined);
  if (!f) throw std::runtime_error("Unsupported archive format: " + detect_format_name(archive));
  if (f == &formats::kVolumeSetFormat) {
    std::optional<formats::ArchiveSource> set;
    try {
      set.emplace(archive, base::JoinControl{cancel, base::kListingCancelled});
    } catch (const base::ArchiveError& e) {
      if (e.is_io(base::IoKind::Interrupted)) fail_as(ErrorKind::Cancelled, base::kListingCancelled);
      throw;
    }
    return list_entries(set->path(), password, true, row, cancel);
  }
  const WindowWords& w = f->window;
  std::unique_ptr<formats::ArchiveReader> reader;
  try {
    reader = formats::open_archive(*f, archive, {password});
  } catch (...) {
    fail_open(w, password);
  }
  formats::LoopOptions options;
  options.cancel = cancel;
  try {
    formats::list_archive(
        *reader, [&](const formats::Entry& e, uint64_t size) { row(e.path, size, std::max(e.chunks, w.chunks)); },
        options);
  } catch (const FormatError& e) {
    if (e.kind() == FormatError::Kind::PasswordRequired) throw std::runtime_error(std::string(kPasswordRequired));
    if (e.kind() == FormatError::Kind::WrongPassword) throw std::runtime_error(std::string(kIncorrectPassword));
    throw std::runtime_error(fill(w.list_entry, e.what()));
  } catch (const base::ArchiveError& e) {
    if (e.is_io(base::IoKind::Interrupted)) fail_as(ErrorKind::Cancelled, base::kListingCancelled);
    throw std::runtime_error(fill(w.list_entry, engine_text(e)));
  }
}

// `joined`: `archive` is a copy this run joined from a set's volumes.
ExtractResult extract_with(const FormatInfo& f, const fs::path& archive, const fs::path& out_dir,
                           const DispatchRequest& request, bool joined) {
  // Nothing chosen: nothing to open or write.
  if (request.selected && request.selected->empty()) return {};
  const WindowWords& w = f.window;
  if (request.cancel && request.cancel->load(std::memory_order_relaxed)) fail_as(ErrorKind::Cancelled, kCancelled);
  std::unique_ptr<formats::ArchiveReader> reader;
  try {
    reader = formats::open_archive(f, archive, {request.password});
  } catch (...) {
    fail_open(w, request.password);
  }
  std::optional<base::OutputFolder> out;
  try {
    out.emplace(out_dir, archive);
  } catch (const base::ArchiveError& e) {
    throw std::runtime_error("Failed to create output directory: " + engine_text(e));
  }
  // The loop counts a file it gave to the output as written; one the policy
  // left as it was is not.
  std::atomic<uint64_t> kept{0};
  if (request.existing) {
    out->set_existing_policy([&](const fs::path& rel) {
      const base::ExistingFile choice = request.existing(rel);
      if (choice == base::ExistingFile::Skip) kept.fetch_add(1, std::memory_order_relaxed);
      return choice;
    });
  }

  formats::ExtractOptions options;
  options.cancel = request.cancel;
  options.write_cap = request.write_cap;
  formats::bound_by_input(options, *reader, archive, joined);
  options.mark_output_errors = true;
  options.encrypted = request.password.has_value();
  // A caller that needs every entry stops at the first failure; the
  // extract command saves what can be read and names the rest.
  options.keep_going = !request.name_failed_entry;
  if (request.name_failed_entry)
    options.entry_context = [](const std::string& shown) { return "Failed to extract " + shown; };
  // Matched in time linear in the name, whatever the number of items.
  std::optional<vault::EntrySelection> selection;
  if (request.selected) {
    selection.emplace(*request.selected);
    options.selected = [&selection](const std::string& name) { return selection->contains(name); };
  }
  if (request.app) {
    options.progress = [app = request.app](uint32_t percent, std::string_view stage) {
      emit_extract_progress(app, percent, std::string(stage));
    };
  }
  const uint64_t count = std::max<uint64_t>(1, reader->entry_count().value_or(1));
  std::optional<EntryProgress> by_entries;
  if (request.app && (w.progress == ExtractProgress::Entries || w.progress == ExtractProgress::Decoded)) {
    by_entries.emplace(request.app, w.label, count,
                       w.progress == ExtractProgress::Decoded ? reader->data_size() : std::nullopt);
    options.reached = [&](const formats::Entry&, uint64_t met) { by_entries->reached(met); };
    if (w.progress == ExtractProgress::Decoded) options.decoded = [&](uint64_t n) { by_entries->decoded(n); };
  } else if (request.app && w.progress == ExtractProgress::Tar) {
    options.reached = [&](const formats::Entry&, uint64_t met) {
      if (met != 1 && met % 250 != 0) return;
      const auto percent = static_cast<uint32_t>(std::min<uint64_t>(5 + 2 * (met / 250), 95));
      emit_extract_progress(request.app, percent, "Extracting TAR entries (" + std::to_string(met) + " files)...");
    };
  }
  try {
    auto r = formats::extract_archive(*reader, *out, options);
    // Nothing saved: the archive's damage is the answer, worded as ever.
    if (r.files == 0 && r.first_failure) std::rethrow_exception(r.first_failure);
    // A damaged entry kept beside its name is not recovered either: it is
    // listed with the rest, saying where its bytes are.
    const uint64_t failed = r.failed.count + r.damaged.count;
    ExtractResult result{r.files + failed + r.links_left_out.count,
                         r.files - std::min<uint64_t>(r.files, kept.load()),
                         failed,
                         std::move(r.failed_lines.empty() ? r.failed.first : r.failed_lines),
                         std::move(r.links_saved),
                         std::move(r.links_left_out),
                         std::move(r.renamed),
                         {}};
    result.damaged_files.insert(result.damaged_files.end(), r.damaged.first.begin(), r.damaged.first.end());
    // Names the path rules changed are saved under another name too.
    result.renamed.add_all(r.cleaned);
    if (failed > result.damaged_files.size())
      result.damaged_files.push_back("... and " + std::to_string(failed - result.damaged_files.size()) + " more");
    return result;
  } catch (...) {
    fail_extract(w, request.password);
  }
}

ExtractResult dispatch(const fs::path& archive, const fs::path& out_dir, const DispatchRequest& request, bool joined) {
  const FormatInfo* f = identify(archive, joined);
  // Anything else is given to the vault reader, which names the problem.
  if (!f) f = &formats::vault_format();
  if (f == &formats::kVolumeSetFormat) {
    formats::ArchiveSource set(archive, {request.cancel, kCancelled}, out_dir);
    return dispatch(set.path(), out_dir, request, true);
  }
  return extract_with(*f, archive, out_dir, request, joined);
}

ExtractResult dispatch_into(const fs::path& archive, const fs::path& out_dir, const DispatchRequest& request,
                            bool joined) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) throw std::runtime_error("Failed to create output directory: " + ec.message());
  return dispatch(archive, out_dir, request, joined);
}

// Declared sizes come from the archive: their sum must not wrap round to
// something that fits.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::string mebibytes(uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// The single top folder rule: exactly one first component, and every row
// below it.
bool has_single_top_folder(const std::vector<ArchiveListEntry>& rows) {
  std::set<std::string> tops;
  bool all_nested = true;
  for (const auto& row : rows) {
    std::string_view p = row.path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    const std::string_view top = p.substr(0, p.find('/'));
    if (!top.empty()) tops.emplace(top);
    if (row.path.find('/') == std::string::npos) all_nested = false;
  }
  return tops.empty() || (tops.size() == 1 && all_nested);
}

}  // namespace

std::string detect_format_name(const fs::path& path) {
  return std::string(formats::format_name(path, formats::Scope::Window));
}

namespace {

// Rows kept: each holds a copy of its entry's name.
void list_entries(const fs::path& archive, const std::optional<std::string>& password, bool joined,
                  std::vector<ArchiveListEntry>& rows, const std::atomic<bool>* cancel) {
  list_entries(
      archive, password, joined,
      [&](std::string_view path, uint64_t size, uint64_t chunks) {
        rows.push_back({std::string(path), size, chunks});
      },
      cancel);
}

}  // namespace

std::vector<ArchiveListEntry> list_archive_entries(const fs::path& archive, const std::optional<std::string>& password,
                                                   const std::atomic<bool>* cancel) {
  std::vector<ArchiveListEntry> rows;
  list_entries(archive, password, false, rows, cancel);
  return rows;
}

void for_each_archive_entry(const fs::path& archive, const std::optional<std::string>& password, const ListRow& row,
                            const std::atomic<bool>* cancel) {
  list_entries(archive, password, false, row, cancel);
}

bool entry_is_selected(std::string_view name, std::span<const std::string> selected) {
  std::string entry(name);
  std::replace(entry.begin(), entry.end(), '\\', '/');
  for (const auto& item : selected) {
    std::string s = item;
    std::replace(s.begin(), s.end(), '\\', '/');
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (entry == s || (entry.size() > s.size() && entry.starts_with(s) && entry[s.size()] == '/')) return true;
  }
  return false;
}

ExtractResult dispatch_extract(const fs::path& archive, const fs::path& out_dir, const DispatchRequest& request) {
  return dispatch_into(archive, out_dir, request, false);
}

std::optional<uint64_t> available_bytes(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) p = folder;
  // The nearest folder that exists is on the file system the new one will be.
  for (;;) {
    if (auto free = platform::free_bytes(p.string())) return free;
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

fs::path smart_unpack_folder(const fs::path& archive, const fs::path& out_dir) {
  const std::string name = archive.filename().string();
  std::string stem = name;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) stem = name.substr(0, dot);
  while (stem.ends_with(".tar")) stem.resize(stem.size() - 4);
  return out_dir / base::derived_folder_name(base::utf8_lossy(stem));
}

void require_room(uint64_t required, const fs::path& out, const FreeSpaceFn& free_space) {
  if (required == 0) return;
  if (auto free = free_space(out); free && *free < required) {
    throw std::runtime_error("Insufficient disk space on destination: requires " + mebibytes(required) +
                             " MB, but only " + mebibytes(*free) + " MB available.");
  }
}

void require_room_for_entries(const fs::path& archive, const std::optional<std::string>& password,
                              std::span<const std::string> selected, const fs::path& out, const FreeSpaceFn& free_space,
                              const std::atomic<bool>* cancel) {
  std::vector<ArchiveListEntry> rows;
  try {
    rows = list_archive_entries(archive, password, cancel);
  } catch (const std::exception&) {
    if (cancelled(cancel)) throw;
    return;  // the extraction reports the real problem, if any
  }
  uint64_t required = 0;
  for (const auto& row : rows)
    if (entry_is_selected(row.path, selected)) required += row.size;
  require_room(required, out, free_space);
}
namespace {

void make_derived_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (!ec) {
    if (const int err = platform::make_folder(folder.string()); err != 0 && err != EEXIST)
      ec.assign(err, std::generic_category());
  }
  if (ec) throw std::runtime_error("Failed to create output directory: " + ec.message());
  // A link of that name was not made by us: entering it would write where
  // whoever planted it chose.
  if (const auto st = platform::status_of(folder.string(), false); st && S_ISLNK(st->st_mode))
    throw std::runtime_error(
        "Failed to create output directory: Refusing to follow a symbolic link in the "
        "destination: " +
        folder.string());
}

}  // namespace

ExtractResult run_extraction(AppHandle& app, const std::string& archive, const std::string& output_dir,
                             const ExtractionOptions& options, const std::atomic<bool>& cancel,
                             const ExtractionEnv& env) {
  emit_extract_progress(&app, 0, "Preparing extraction engine...");

  fs::path out = output_dir;
  // The folder "Extract to subfolder" names after the archive is as much
  // ours as the smart-unpack one.
  bool derived = output_dir == extract_to_folder(archive);
  // A listing that fails still gives the rows met before its failure: the
  // extraction writes those before it meets the same failure, so they are
  // checked against the free space all the same.
  // A set is joined once, beside where it is extracted to, for the listing
  // and the extraction both.
  std::optional<formats::ArchiveSource> set;
  if (identify(archive, false) == &formats::kVolumeSetFormat)
    set.emplace(archive, base::JoinControl{&cancel, kCancelled}, output_dir);
  const fs::path read = set ? set->path() : fs::path(archive);
  std::vector<ArchiveListEntry> rows;
  bool listed = false;
  try {
    list_entries(read, options.password, set.has_value(), rows, &cancel);
    listed = true;
  } catch (const std::exception&) {
    // Extraction still runs; it reports the real problem, if any.
  }
  if (listed && options.smart_unpack.value_or(false) && !has_single_top_folder(rows)) {
    out = smart_unpack_folder(archive, out);
    derived = true;
  }
  uint64_t required = 0;
  if (options.selected_files) {
    const std::set<std::string> wanted(options.selected_files->begin(), options.selected_files->end());
    for (const auto& row : rows)
      if (wanted.count(row.path)) required = saturating_add(required, row.size);
  } else {
    for (const auto& row : rows) required = saturating_add(required, row.size);
  }
  if (env.free_space) require_room(required, out, env.free_space);

  DispatchRequest request;
  request.app = &app;
  request.password = options.password;
  request.selected = options.selected_files;
  request.cancel = &cancel;
  request.write_cap = env.write_cap;
  // The questions name the run by the id its progress carries.
  std::optional<std::string> operation;
  if (!app.operation().empty()) operation = std::string(app.operation());
  RunOverwrite overwrite(&app, overwrite_mode(options.overwrite.value_or("ask")), operation, &cancel);
  request.existing = overwrite.policy();
  if (derived) make_derived_folder(out);
  ExtractResult result;
  try {
    result = dispatch_into(read, out, request, set.has_value());
  } catch (const std::exception&) {
    // A cancel while a question was open surfaces as the file's failure.
    if (overwrite.cancelled()) fail_as(ErrorKind::Cancelled, kCancelled);
    throw;
  }
  result.kept_existing = overwrite.kept();

  const std::string stage = result.failed != 0 ? "Recovery complete: " + std::to_string(result.succeeded) + "/" +
                                                     std::to_string(result.total) + " files salvaged"
                                               : "Extraction complete!";
  emit_extract_progress(&app, 100, stage);
  platform::spawn_completion_notification("Morvane Extraction Complete",
                                          base::utf8_lossy(fs::path(archive).filename().string()) + " \u2014 " + stage);
  return result;
}

}  // namespace morvane::app
