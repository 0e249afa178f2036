// Reads an arbitrary byte string as a ZIP archive with the production
// limits, through the walk the programs use, with a password so encrypted
// entries are decoded too. Checks: sizes as declared, and an entry that
// reads to its end without an error matches its recorded CRC-32 (entries
// under AES version 2 carry none: their authentication code stands in).
// Then opens a few entries directly, as the console program does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/fuzz_walk.h"
#include "formats/zip/reader.h"

using namespace morvane::formats;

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
      } catch (const morvane::vault::ArchiveError& err) {
        fuzz::io_error_finding(err);
      }
    }
  } catch (const FormatError&) {
  } catch (const morvane::vault::ArchiveError& err) {
    fuzz::io_error_finding(err);
  }
  return 0;
}
