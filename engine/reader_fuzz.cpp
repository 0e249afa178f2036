// Opens and fully reads hostile vaults: no crash, hang or unbounded
// allocation whatever the bytes say; what is salvaged of a chunk that fails
// stays within its limits.
//
// An input whose first byte is 'M' is taken as a whole vault file. Any other
// input is a list of damage to a valid vault built at start-up (with parity,
// several chunks, two codecs), so the fuzzer reaches the deep paths (chunk
// table, scanning, parity recovery, codecs) without a seed corpus:
//   byte 0: bit 0 drops the chunk table offset, bit 1 truncates the file at
//           the offset given by bytes 1-2;
//   then triples (u16 offset, u8 mask): the byte at offset mod size ^= mask.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/le.h"
#include "engine/chunk_store.h"
#include "engine/reader.h"
#include "engine/writer.h"

using namespace morvane::vault;
using namespace morvane::base;

namespace {

File memory_file(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("morvane_fuzz", MFD_CLOEXEC);
  if (fd < 0) throw_errno("memfd_create");
  File f(fd, "fuzz");
  f.pwrite_all(data, size, 0);
  return f;
}

std::vector<uint8_t> build_template() {
  std::string a(50000, '\0');
  uint32_t x = 12345;
  for (char& c : a) c = char((x = x * 1103515245 + 12345) >> 24);
  std::vector<uint8_t> bytes;
  for (Codec codec : {Codec::Store, Codec::Zstd}) {
    WriterState st;
    st.options.codec = codec;
    st.options.ecc_level = EccLevel::Low;
    st.options.chunk_target = 4096;
    File f = memory_file(nullptr, 0);
    FileWriter out(std::move(f));
    begin_vault(st, out);
    // Feed the chunker from memory files too.
    for (const std::string& content : {a, std::string("small file"), a.substr(0, 9000)}) {
      File in = memory_file(reinterpret_cast<const uint8_t*>(content.data()), content.size());
      ChunkedFile c = chunk_file_data(std::move(in), st);
      st.entries.add({"f" + std::to_string(st.entries.size()), content.size(), c.chunk_refs, c.hash, 0, 420});
    }
    write_vault(st, out);
    if (codec == Codec::Zstd) {
      File& file = out.file();
      bytes.resize(file.size());
      file.pread_exact(bytes.data(), bytes.size(), 0);
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> base = build_template();
  std::vector<uint8_t> file;
  if (size > 0 && data[0] == 'M') {
    file.assign(data, data + size);
  } else {
    file = base;
    if (size >= 3) {
      if (data[0] & 1) morvane::base::store_le64(file.data() + 32, 0);
      if (data[0] & 2) file.resize(morvane::base::load_le16(data + 1) % file.size());
    }
    for (size_t i = 3; i + 3 <= size && !file.empty(); i += 3)
      file[morvane::base::load_le16(data + i) % file.size()] ^= data[i + 2];
  }
  try {
    FileReader src(memory_file(file.data(), file.size()), 8192);
    VaultReader r = open_vault(src, std::nullopt);
    // Every chunk by index (table or scan), then every file; a hostile index
    // may name any number of references, so cap the work per input.
    std::vector<uint8_t> salvaged;
    for (uint32_t i = 0; i < std::min<uint32_t>(r.chunk_count, 64); ++i) {
      try {
        read_vault_chunk(r, i);
      } catch (const ArchiveError&) {
        // What extraction keeps of a chunk it cannot have intact: within
        // the limits, its bytes exactly the length claimed or none at all.
        for (std::optional<uint64_t> range : {std::optional<uint64_t>(), std::optional<uint64_t>(4096)}) {
          const std::optional<SalvagedChunk> got = salvage_chunk(r, i, range, salvaged);
          if (!got) {
            if (!salvaged.empty()) __builtin_trap();
            continue;
          }
          if (got->length > kMaxChunkLen || (range && got->length != *range)) __builtin_trap();
          if (got->decoded ? salvaged.size() != got->length : !salvaged.empty()) __builtin_trap();
        }
      }
    }
    size_t budget = 256;
    for (const IndexEntry& e : r.entries) {
      if (e.chunk_refs.size() > budget) break;
      budget -= e.chunk_refs.size();
      try {
        read_vault_file(r, e, {});
      } catch (const ArchiveError&) {
      }
    }
  } catch (const ArchiveError&) {
  }
  return 0;
}
