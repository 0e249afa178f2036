#include "formats/vault/vault_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "base/io.h"
#include "engine/reader.h"

namespace morvane::formats::vaultfmt {

namespace {

constexpr uint8_t kMagic[8] = {'M', 'O', 'R', 'V', 'A', 'N', 'E', 0};

// Runs f with the engine's non-I/O errors turned into FormatErrors.
template <class F>
auto engine_call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const base::ArchiveError& e) {
    using K = base::ArchiveErrorKind;
    if (e.io_error()) throw;
    switch (e.kind()) {
      case K::PasswordRequired:
        throw FormatError(FormatError::Kind::PasswordRequired, e.what());
      case K::IncorrectPassword:
        throw FormatError(FormatError::Kind::WrongPassword, e.what());
      default:
        throw FormatError(FormatError::Kind::Corrupt, e.what());
    }
  }
}

}  // namespace

bool sniff_vault(std::span<const uint8_t> head) {
  return head.size() >= sizeof kMagic && std::memcmp(head.data(), kMagic, sizeof kMagic) == 0;
}

struct VaultArchiveReader::State {
  std::unique_ptr<base::FileReader> file;
  vault::VaultReader reader;
  size_t next = 0;
  const vault::IndexEntry* current = nullptr;
  size_t ref = 0;  // the next chunk reference of the current entry
  std::vector<uint8_t> chunk;
  size_t chunk_pos = 0;
  std::optional<uint32_t> chunk_index;
  base::Blake3Hasher hasher;
  uint64_t produced = 0;
  bool checked = true;
};

VaultArchiveReader::VaultArchiveReader(const std::filesystem::path& path, const std::optional<std::string>& password)
    : s_(std::make_unique<State>()) {
  s_->file = std::make_unique<base::FileReader>(base::File::open_read(path), 8192);
  std::optional<std::string_view> pw;
  if (password) pw = *password;
  s_->reader = engine_call([&] { return vault::open_vault(*s_->file, pw); });
}

VaultArchiveReader::~VaultArchiveReader() {
  if (s_->reader.password) base::secure_wipe(s_->reader.password->data(), s_->reader.password->size());
}

bool VaultArchiveReader::encrypted() const { return s_->reader.encrypted(); }

std::optional<uint64_t> VaultArchiveReader::entry_count() { return s_->reader.entries.size(); }

bool VaultArchiveReader::next_entry(Entry& entry) {
  if (s_->next >= s_->reader.entries.size()) {
    s_->current = nullptr;
    return false;
  }
  const vault::IndexEntry& e = s_->reader.entries[s_->next++];
  s_->current = &e;
  s_->ref = 0;
  s_->chunk.clear();
  s_->chunk_pos = 0;
  s_->hasher.reset();
  s_->produced = 0;
  s_->checked = false;
  entry = Entry{};
  entry.path = e.path;
  entry.size = e.size;
  entry.mtime_ns = int64_t(e.mtime_ns);
  entry.mode = e.mode;
  entry.encrypted = s_->reader.encrypted();
  entry.checksum = Checksum{"BLAKE3", std::vector<uint8_t>(e.hash.begin(), e.hash.end())};
  return true;
}

size_t VaultArchiveReader::read_data(std::span<uint8_t> buffer) {
  State& s = *s_;
  if (!s.current || buffer.empty()) return 0;
  while (s.chunk_pos == s.chunk.size()) {
    if (s.ref == s.current->chunk_refs.size()) {
      if (!s.checked) {
        s.checked = true;
        if (s.produced != s.current->size || s.hasher.finalize() != s.current->hash)
          throw FormatError(FormatError::Kind::Corrupt, base::ArchiveError::hash_mismatch().what());
      }
      return 0;
    }
    uint32_t index = s.current->chunk_refs[s.ref++].chunk_index;
    // A chunk referenced again right after itself is decoded once.
    if (s.chunk_index != index || s.chunk.empty()) {
      s.chunk = engine_call([&] { return vault::read_vault_chunk(s.reader, index); });
      s.chunk_index = index;
    }
    s.chunk_pos = 0;
    if (s.chunk.empty()) continue;
    s.hasher.update(s.chunk);
  }
  size_t n = std::min(buffer.size(), s.chunk.size() - s.chunk_pos);
  std::memcpy(buffer.data(), s.chunk.data() + s.chunk_pos, n);
  s.chunk_pos += n;
  s.produced += n;
  return n;
}

}  // namespace morvane::formats::vaultfmt
