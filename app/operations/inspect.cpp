// verify_archive and get_archive_metadata: reading an archive to test it or
// to describe it, writing nothing.
#include "app/operations/inspect.h"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/operations/maintenance_support.h"
#include "app/platform/files.h"
#include "base/error.h"
#include "base/error_kind.h"
#include "base/io.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/volume_set.h"

namespace morvane::app {

namespace {

constexpr std::string_view kCancelled = base::kVerificationCancelled;

VerifyResult failed(uint64_t entries, uint64_t total, std::string error) {
  return {false, entries, total, std::move(error), 0};
}

// Whether a failure says only that the right password is missing: such an
// archive is locked, not damaged.
bool wants_password(const std::exception& e) {
  if (auto* a = dynamic_cast<const base::ArchiveError*>(&e)) return base::error_row(a->kind()).password_helps;
  if (auto* f = dynamic_cast<const formats::FormatError*>(&e)) return base::error_row(f->kind()).password_helps;
  return false;
}

VerifyResult failed(uint64_t entries, uint64_t total, std::string error, const std::exception& cause) {
  VerifyResult r = failed(entries, total, std::move(error));
  r.password_required = wants_password(cause);
  return r;
}

// The reader's own error, under the contexts the loop put around it.
const std::exception& innermost(const std::exception& e) {
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return innermost(inner);
  } catch (...) {
  }
  return e;
}

bool is_cancel(const std::exception& e) {
  auto* a = dynamic_cast<const base::ArchiveError*>(&e);
  return a && a->is_io(base::IoKind::Interrupted);
}

// A file that detection takes for a vault but that cannot be read at all is
// refused outright, not answered as a damaged archive.
void refuse_unreadable(const std::string& path) {
  try {
    if (auto st = platform::status_of(path, true); st && S_ISDIR(st->st_mode)) throw_system_error(EISDIR);
    base::File::open_read(path);
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to open: " + plain_text(e));
  }
}

// Every format through the shared test: each entry's data read to its end,
// so every checksum is checked, and the answer worded as the format reads.
VerifyResult verify_with(const formats::FormatInfo& format, const std::string& path,
                         const std::optional<std::string>& password, const std::atomic<bool>* cancel) {
  const formats::VerifyWords& how = format.verify;
  if (how.own_test) refuse_unreadable(path);
  formats::OpenOptions options;
  options.password = how.empty_password && !password ? std::optional<std::string>("") : password;
  std::vector<std::string> warnings;
  options.warning = [&warnings](const std::string& message) {
    // A format counted ahead is read twice and would tell it twice.
    if (std::find(warnings.begin(), warnings.end(), message) == warnings.end()) warnings.push_back(message);
  };
  uint64_t entries = 0, total = 0;
  std::unique_ptr<formats::ArchiveReader> reader;
  try {
    reader = formats::open_archive(format, path, options);
    if (how.counted_ahead) {
      // Counted before any data is read, so a failure reports them all.
      formats::LoopOptions counting;
      counting.cancel = cancel;
      formats::list_archive(
          *reader, [&](const formats::Entry&, uint64_t size) { ++entries, total += size; }, counting);
      reader = formats::open_archive(format, path, options);
    } else if (how.unopened || how.own_test) {
      const formats::ArchiveInfo info = reader->info();
      entries = info.entries.value_or(0);
      if (how.own_test) total = info.total_size.value_or(0);
    }
  } catch (const std::exception& e) {
    if (is_cancel(e)) return failed(entries, total, std::string(kCancelled));
    return failed(0, 0, how.own_test ? e.what() : plain_text(e), e);
  }
  // The entry being read, by number from 1, and whether its failure came
  // while opening it.
  uint64_t number = 0, size = 0;
  bool opening = false;
  formats::LoopOptions loop;
  loop.cancel = cancel;
  loop.reached = [&](const formats::Entry& e, uint64_t met) {
    number = met;
    size = e.size;
  };
  if (how.data_failed) {
    loop.entry_context = [&](const std::string&) {
      opening = false;
      return std::string();
    };
    loop.open_context = [&](const std::string&) {
      opening = true;
      return std::string();
    };
  }
  const auto counted = [&](const formats::Entry& e) {
    if (how.counted_ahead || how.own_test) return;
    if (!how.unopened) ++entries;
    total += e.size;
  };
  const auto unopened = [&](uint64_t n) {
    return (password ? how.unopened_with_password : how.unopened) + std::to_string(n) + ": ";
  };
  formats::TestResult result;
  try {
    result = formats::test_archive(*reader, counted, loop);
  } catch (const std::exception& e) {
    const bool in_entry = dynamic_cast<const formats::EntryError*>(&e) != nullptr;
    const std::exception& cause = innermost(e);
    if (is_cancel(cause)) return failed(entries, total, std::string(kCancelled));
    if (how.counted_ahead) return failed(entries, total, how.counted_ahead + plain_text(cause), cause);
    if (how.own_test && in_entry)
      return failed(entries, total, how.data_failed + std::to_string(number) + ": " + cause.what(), cause);
    if (how.unopened && in_entry && opening) return failed(entries, total, unopened(number) + plain_text(cause), cause);
    if (how.unopened && in_entry)
      return failed(entries, total + size, how.data_failed + std::to_string(number) + ": " + plain_text(cause), cause);
    // A failure met between entries (a ZIP link whose target cannot be
    // read) belongs to the entry that comes next.
    if (how.unopened) return failed(entries, total, unopened(number + 1) + plain_text(cause), cause);
    return failed(entries, total, plain_text(cause), cause);
  }
  VerifyResult verified{true, entries, total, std::nullopt, 0};
  verified.repaired_chunks = result.chunks_rebuilt;
  verified.warnings = std::move(warnings);
  if (result.parity_damaged) verified.warnings.push_back(std::string(formats::kParityDamaged));
  return verified;
}

// The format of a file, or nothing when nothing marks it: detection takes
// such a file for a vault so that the vault reader names the problem, but a
// file that neither carries the vault's magic nor its extension is not one.
const formats::FormatInfo* recognised_format(const std::string& path) { return formats::identify_format(path); }

// Nearest whole number of value × scale, halves away from zero, over scale.
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

VerifyResult verify_archive_at(const std::string& named, const std::optional<std::string>& password,
                               const std::atomic<bool>* cancel) {
  if (!platform::status_of(named, true)) return failed(0, 0, "File not found");
  std::optional<formats::ArchiveSource> source;
  try {
    source.emplace(named, base::JoinControl{cancel, kCancelled});
  } catch (const std::exception& e) {
    return failed(0, 0, is_cancel(e) ? std::string(kCancelled) : plain_text(e));
  }
  const std::string path = source->path().string();
  const formats::FormatInfo* known = recognised_format(path);
  if (!known) return failed(0, 0, "Unsupported archive format: unknown");
  const formats::FormatInfo& format = *known;
  return verify_with(format, path, password, cancel);
}

ArchiveMetadata archive_metadata(const std::string& named, const std::optional<std::string>& password,
                                 const std::atomic<bool>* cancel) {
  const auto stop_if_cancelled = [cancel] {
    if (cancel && cancel->load(std::memory_order_relaxed))
      throw base::KindedError(base::ErrorKind::Cancelled, std::string(base::kListingCancelled));
  };
  std::optional<struct stat> st = platform::status_of(named, true);
  if (!st) throw std::runtime_error("Archive does not exist");
  // A volume set is described as the archive it makes.
  std::optional<formats::ArchiveSource> source;
  try {
    with_plain_errors([&] { source.emplace(named, base::JoinControl{cancel, base::kListingCancelled}); });
  } catch (...) {
    stop_if_cancelled();
    throw;
  }
  const std::string path = source->path().string();
  if (source->joined() && !(st = platform::status_of(path, true))) throw std::runtime_error("Archive does not exist");
  ArchiveMetadata m;
  m.archive_size = S_ISREG(st->st_mode) ? uint64_t(st->st_size) : 0;
  const formats::FormatInfo* known = recognised_format(path);
  if (!known) {
    m.format = "unknown";
    m.compression_ratio = m.archive_size == 0 ? 1.0 : 0.0;
    return m;
  }
  const formats::FormatInfo& format = *known;
  m.format = std::string(format.name);
  const formats::VerifyWords& how = format.verify;
  formats::OpenOptions options;
  options.password = how.empty_password && !password ? std::optional<std::string>("") : password;
  std::optional<formats::ArchiveInfo> info;
  bool header_only = false;
  try {
    auto reader = formats::open_archive(format, path, options);
    formats::ArchiveInfo opened = reader->info();
    // A format that knows no sizes before the walk is counted by listing.
    if (!opened.total_size) {
      uint64_t files = 0, total = 0;
      formats::LoopOptions counting;
      counting.cancel = cancel;
      formats::list_archive(
          *reader, [&](const formats::Entry&, uint64_t size) { ++files, total += size; }, counting);
      opened.entries = files;
      opened.total_size = total;
    }
    info = std::move(opened);
  } catch (const std::exception& e) {
    stop_if_cancelled();
    if (format.header_info) {
      // Locked or damaged past its header: described by what the header
      // says; a file that cannot be opened at all says so itself.
      with_plain_errors([&] { base::File::open_read(path); });
      try {
        info = format.header_info(path);
      } catch (const std::exception& h) {
        throw std::runtime_error("Invalid " + std::string(format.name) + " header: " + plain_text(h));
      }
      header_only = true;
    } else if (how.open_failure_is_the_answer) {
      if (how.kinded) throw base::KindedError(failure_kind(e), plain_text(e));
      throw std::runtime_error(plain_text(e));
    }
    // Other formats whose listing fails are described by what is known.
  }
  if (info) {
    m.file_count = header_only ? 0 : info->entries.value_or(0);
    m.total_uncompressed_size = header_only ? m.archive_size : info->total_size.value_or(0);
    m.is_encrypted = info->encrypted;
    m.metadata_encrypted = info->names_encrypted;
    m.authenticated = info->authenticated;
    m.has_ecc = info->parity;
    if (m.is_encrypted && !info->cipher.empty()) m.encryption_algorithm = info->cipher;
    if (m.is_encrypted && !info->kdf.empty()) m.kdf = info->kdf;
  }

  if (header_only) {
    m.compression_ratio = 1.0;
    m.space_saving_percent = 0.0;
  } else {
    const double t = double(m.total_uncompressed_size), a = double(m.archive_size);
    m.compression_ratio = a == 0 ? 1.0 : rounded(t / a, 100);
    m.space_saving_percent = t == 0 ? 0.0 : rounded(std::max(0.0, (1 - a / t) * 100), 10);
  }
  return m;
}

}  // namespace morvane::app
