// Reads an arbitrary byte string as a ZIP archive with the production
// limits, through the walk the programs use, with a password so encrypted
// entries are decoded too. Checks: sizes as declared, and an entry that
// reads to its end without an error matches its recorded CRC-32 (entries
// under AES version 2 carry none: their authentication code stands in).
// Then opens a few entries directly, as the console program does, and
// copies every entry as stored into a new archive, which must hold the same
// names and the same stored bytes.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "formats/fuzz_walk.h"
#include "formats/zip/reader.h"
#include "formats/zip/writer.h"

using namespace morvane::formats;

namespace {

std::vector<uint8_t> stored_bytes(const zip::ZipReader& r, size_t i) {
  const std::unique_ptr<morvane::base::InputStream> in = r.open_raw_entry(i);
  std::vector<uint8_t> out;
  uint8_t piece[4096];
  while (const size_t got = in->read_some(piece, sizeof piece)) out.insert(out.end(), piece, piece + got);
  return out;
}

// Copies what copies (an entry whose bytes run past the archive is the
// reader's error, and the copy stops there) and checks the copy.
void check_raw_copy(const zip::ZipReader& r) {
  morvane::base::File file(::memfd_create("zip_fuzz_copy", MFD_CLOEXEC));
  if (!file.is_open()) return;
  size_t copied = 0;
  {
    zip::ZipWriter w(file);
    try {
      for (; copied < r.size(); ++copied) w.copy_raw_entry(r.entry(copied), *r.open_raw_entry(copied));
    } catch (const FormatError&) {
      return;
    }
    w.set_comment(r.comment());
    w.finish();
  }
  std::optional<zip::ZipReader> reopened;
  try {
    reopened.emplace(zip::file_source(std::move(file)));
  } catch (const FormatError&) {
    fuzz::finding("a raw copy does not open", {});
  }
  const zip::ZipReader& copy = *reopened;
  if (copy.size() != copied || copy.comment() != r.comment()) fuzz::finding("raw copy lost entries or comment", {});
  for (size_t i = 0; i < copied; ++i) {
    if (copy.entry(i).raw_name != r.entry(i).raw_name || stored_bytes(copy, i) != stored_bytes(r, i))
      fuzz::finding("raw copy changed an entry", {});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t choices = fuzz::choices_of({data, size});
  try {
    zip::ZipReader r(zip::memory_source({data, size}));
    r.set_password("pw");
    fuzz::walk(r, choices, [&](size_t index, const Entry& e, uint64_t, uint32_t crc) {
      const auto& info = r.entry(index);
      bool has_crc = !(info.encryption == zip::Encryption::Aes && info.aes_version == 2);
      if (e.type == EntryType::File && has_crc && crc != info.crc32) fuzz::finding("CRC-32 differs from the record", e);
    });
    std::vector<uint8_t> buf(64 * 1024);
    for (size_t i = 0; i < r.size() && i < 8; ++i) {
      try {
        auto s = r.open_entry(i, r.entry(i).encrypted() ? std::optional<std::string_view>("pw") : std::nullopt);
        uint64_t total = 0;
        for (size_t k; total < (16u << 20) && (k = s->read_some(buf.data(), buf.size())) > 0;) total += k;
      } catch (const FormatError&) {
      } catch (const morvane::base::ArchiveError& err) {
        fuzz::io_error_finding(err);
      }
    }
    check_raw_copy(r);
  } catch (const FormatError&) {
  } catch (const morvane::base::ArchiveError& err) {
    fuzz::io_error_finding(err);
  }
  return 0;
}
