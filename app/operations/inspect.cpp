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
#include "base/error.h"
#include "base/error_kind.h"
#include "base/io.h"
#include "engine/format.h"
#include "engine/reader.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/volume_set.h"
#include "formats/zip/reader.h"

namespace morvane::app {

namespace {

namespace zip = formats::zip;

constexpr size_t kReadBuffer = 8192;
constexpr std::string_view kCancelled = base::kVerificationCancelled;

// Thrown between pieces of data when the user cancels; answered as the
// verification's failure.
struct Cancelled {};

void check_cancel(const std::atomic<bool>* cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed)) throw Cancelled{};
}

VerifyResult failed(uint64_t entries, uint64_t total, std::string error) {
  return {false, entries, total, std::move(error), 0};
}

// Whether a failure says only that the right password is missing: such an
// archive is locked, not damaged.
bool wants_password(const std::exception& e) {
  if (auto* a = dynamic_cast<const base::ArchiveError*>(&e))
    return a->kind() == base::ArchiveError::Kind::PasswordRequired ||
           a->kind() == base::ArchiveError::Kind::IncorrectPassword;
  if (auto* f = dynamic_cast<const formats::FormatError*>(&e))
    return f->kind() == formats::FormatError::Kind::PasswordRequired ||
           f->kind() == formats::FormatError::Kind::WrongPassword;
  return false;
}

VerifyResult failed(uint64_t entries, uint64_t total, std::string error, const std::exception& cause) {
  VerifyResult r = failed(entries, total, std::move(error));
  r.password_required = wants_password(cause);
  return r;
}

// Reads a stream to its end; its checks run at the end.
void drain(base::InputStream& in, const std::atomic<bool>* cancel) {
  uint8_t buf[kReadBuffer];
  while (in.read_some(buf, sizeof buf)) check_cancel(cancel);
}

VerifyResult verify_zip(const std::string& path, const std::optional<std::string>& password,
                        const std::atomic<bool>* cancel) {
  std::unique_ptr<zip::ZipReader> reader;
  try {
    auto file = with_plain_errors([&] { return base::File::open_read(path); });
    reader = std::make_unique<zip::ZipReader>(zip::file_source(std::move(file)));
  } catch (const std::exception& e) {
    return failed(0, 0, plain_text(e));
  }
  const uint64_t entries = reader->size();
  uint64_t total = 0;
  for (size_t i = 0; i < reader->size(); ++i) {
    const uint64_t number = i + 1;
    std::unique_ptr<zip::ZipEntryStream> stream;
    try {
      stream = reader->open_entry(i, password ? std::optional<std::string_view>(*password) : std::nullopt);
    } catch (const std::exception& e) {
      return failed(entries, total,
                    (password ? "Failed to read/decrypt file #" : "Failed to read file #") + std::to_string(number) +
                        ": " + plain_text(e),
                    e);
    }
    total += reader->entry(i).uncompressed_size;
    try {
      drain(*stream, cancel);
    } catch (const Cancelled&) {
      return failed(entries, total, std::string(kCancelled));
    } catch (const std::exception& e) {
      return failed(entries, total, "CRC/read error on file #" + std::to_string(number) + ": " + plain_text(e), e);
    }
  }
  return {true, entries, total, std::nullopt, 0};
}

// How describing and verifying read a format, where it differs from the
// rest: by default an archive is opened with the password given and a
// failure to read it leaves it described by what is known.
struct Reading {
  std::string_view kind;
  // Opened with the empty password when none is given, so that locked
  // headers fail as a wrong password would, not as a missing one.
  bool empty_password = false;
  // A failure to open or list it is the answer, in plain words.
  bool open_failure_is_the_answer = false;
  bool kinded = false;  // that answer keeps the failure's kind
  // Verification counts the files and their sizes before reading any data,
  // so a failure reports them all, and words its failures as this.
  const char* counted_ahead = nullptr;
};

constexpr Reading kReadings[] = {
    {"zip", false, true, true},
    {"7z", true, true, false, "7z decompression error: "},
};

const Reading& reading_of(std::string_view kind) {
  static constexpr Reading kPlain{};
  for (const Reading& r : kReadings)
    if (r.kind == kind) return r;
  return kPlain;
}

// Every other foreign format: its reader's own test, every entry's data read
// to its end so each checksum is checked (a listing reads only headers).
VerifyResult verify_foreign(const formats::FormatInfo& format, const std::string& path,
                            const std::optional<std::string>& password, const std::atomic<bool>* cancel) {
  const Reading& how = reading_of(format.name);
  const bool ahead = how.counted_ahead != nullptr;
  formats::OpenOptions options;
  options.password = how.empty_password && !password ? std::optional<std::string>("") : password;
  uint64_t entries = 0, total = 0;
  std::unique_ptr<formats::ArchiveReader> reader;
  try {
    reader = formats::open_archive(format, path, options);
    if (ahead) {
      // Counted before any data is read, so a failure reports them all.
      formats::Entry e;
      while (reader->next_entry(e))
        if (!formats::is_folder(e)) ++entries, total += e.size;
      reader = formats::open_archive(format, path, options);
    }
  } catch (const std::exception& e) {
    return failed(0, 0, plain_text(e), e);
  }
  try {
    formats::Entry e;
    // A hard link without data is intact only when the file it names came
    // before it: extraction copies that file's content.
    formats::HardLinks links;
    while (reader->next_entry(e)) {
      check_cancel(cancel);
      if (formats::is_folder(e)) {
        reader->skip();
        continue;
      }
      uint64_t size = 0;
      reader->read_to([&](std::span<const uint8_t> d) {
        check_cancel(cancel);
        size += d.size();
      });
      if (formats::HardLinks::borrows(e) && !links.find(e)) formats::HardLinks::missing(e);
      links.add(e);
      if (!ahead) ++entries, total += size;
    }
  } catch (const Cancelled&) {
    return failed(entries, total, std::string(kCancelled));
  } catch (const std::exception& e) {
    return failed(entries, total, ahead ? how.counted_ahead + plain_text(e) : plain_text(e), e);
  }
  return {true, entries, total, std::nullopt, 0};
}

// How many chunks of the vault fail their own check and were rebuilt from
// parity: damage that verification survived, which the user should know of.
uint64_t count_repaired_chunks(vault::VaultReader& reader) {
  uint64_t repaired = 0;
  const vault::VaultKey* key = reader.key ? &*reader.key : nullptr;
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < reader.chunk_count; ++i) {
    vault::RawChunk raw = vault::load_chunk(reader, i);
    try {
      vault::decode_chunk(raw, key, false, out);
    } catch (const std::exception&) {
      ++repaired;  // every referenced chunk decoded with parity already
    }
  }
  return repaired;
}

VerifyResult verify_vault(const std::string& path, const std::optional<std::string>& password) {
  base::File file;
  try {
    file = base::File::open_read(path);
    struct stat st {};
    if (::fstat(file.fd(), &st) == 0 && S_ISDIR(st.st_mode)) throw_system_error(EISDIR);
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to open: " + plain_text(e));
  }
  base::FileReader source(std::move(file), kReadBuffer);
  std::optional<vault::VaultReader> opened;
  try {
    opened.emplace(vault::open_vault(source, password ? std::optional<std::string_view>(*password) : std::nullopt));
  } catch (const std::exception& e) {
    return failed(0, 0, e.what(), e);
  }
  vault::VaultReader& reader = *opened;
  const uint64_t entries = reader.entries.size();
  uint64_t total = 0;
  for (const auto& entry : reader.entries) total += entry.size;
  for (size_t i = 0; i < reader.entries.size(); ++i) {
    try {
      vault::read_vault_file(reader, reader.entries[i], {});
    } catch (const std::exception& e) {
      return failed(entries, total, "Integrity check failed at file #" + std::to_string(i + 1) + ": " + e.what());
    }
  }
  VerifyResult result{true, entries, total, std::nullopt, 0};
  if (reader.has_parity) {
    try {
      result.repaired_chunks = count_repaired_chunks(reader);
    } catch (const std::exception& e) {
      return failed(entries, total, std::string("Integrity check failed: ") + e.what());
    }
  }
  return result;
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
  struct stat st {};
  if (::stat(named.c_str(), &st) != 0) return failed(0, 0, "File not found");
  std::optional<formats::ArchiveSource> source;
  try {
    source.emplace(named);
  } catch (const std::exception& e) {
    return failed(0, 0, plain_text(e));
  }
  const std::string path = source->path().string();
  const formats::FormatInfo* known = recognised_format(path);
  if (!known) return failed(0, 0, "Unsupported archive format: unknown");
  const formats::FormatInfo& format = *known;
  if (&format == &formats::zip::kZipFormat) return verify_zip(path, password, cancel);
  if (&format == &formats::vault_format()) return verify_vault(path, password);
  return verify_foreign(format, path, password, cancel);
}

Json to_json(const VerifyResult& r) {
  Json out = Json::object();
  out["valid"] = r.valid;
  out["entries"] = r.entries;
  out["total_size"] = r.total_size;
  out["error"] = r.error ? Json(*r.error) : Json(nullptr);
  out["repaired_chunks"] = r.repaired_chunks;
  out["password_required"] = r.password_required;
  return out;
}

ArchiveMetadata archive_metadata(const std::string& named, const std::optional<std::string>& password) {
  struct stat st {};
  if (::stat(named.c_str(), &st) != 0) throw std::runtime_error("Archive does not exist");
  // A volume set is described as the archive it makes.
  std::optional<formats::ArchiveSource> source;
  with_plain_errors([&] { source.emplace(named); });
  const std::string path = source->path().string();
  if (source->joined() && ::stat(path.c_str(), &st) != 0) throw std::runtime_error("Archive does not exist");
  ArchiveMetadata m;
  m.archive_size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  const formats::FormatInfo* known = recognised_format(path);
  if (!known) {
    m.format = "unknown";
    m.compression_ratio = m.archive_size == 0 ? 1.0 : 0.0;
    return m;
  }
  const formats::FormatInfo& format = *known;
  m.format = std::string(format.name);
  const Reading& how = reading_of(format.name);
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
      formats::list_archive(*reader, [&](const formats::Entry&, uint64_t size) { ++files, total += size; });
      opened.entries = files;
      opened.total_size = total;
    }
    info = std::move(opened);
  } catch (const std::exception& e) {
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

Json to_json(const ArchiveMetadata& m) {
  auto text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json out = Json::object();
  out["format"] = m.format;
  out["file_count"] = m.file_count;
  out["total_uncompressed_size"] = m.total_uncompressed_size;
  out["archive_size"] = m.archive_size;
  out["compression_ratio"] = m.compression_ratio;
  out["space_saving_percent"] = m.space_saving_percent;
  out["is_encrypted"] = m.is_encrypted;
  out["encryption_algorithm"] = text(m.encryption_algorithm);
  out["kdf"] = text(m.kdf);
  out["metadata_encrypted"] = m.metadata_encrypted;
  out["authenticated"] = m.authenticated;
  out["has_ecc"] = m.has_ecc;
  out["is_healthy"] = nullptr;
  return out;
}

}  // namespace morvane::app
