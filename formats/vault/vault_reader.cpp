/*
 * Adapts the vault engine to the shared reader contract. Opening reads the vault into State, which
 * the other methods share. Entries can then be pulled one at a time, next_entry choosing the entry
 * and read_data streaming its chunks and checking the whole at the end, or the run can be given to
 * test_all or extract_all, which leave reading and verification to the engine and translate its
 * results. Only opening and read_data turn engine errors into FormatErrors; the two whole runs let
 * them through.
 */
#include "formats/vault/vault_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "base/error.h"
#include "base/error_kind.h"
#include "base/hash.h"
#include "base/io.h"
#include "base/name_plan.h"
#include "base/output.h"
#include "base/paths.h"
#include "engine/extract.h"
#include "engine/format.h"
#include "engine/reader.h"
#include "formats/loop_steps.h"
#include "formats/loops.h"

namespace morvane::formats::vaultfmt {

namespace {

constexpr uint8_t kMagic[8] = {'M', 'O', 'R', 'V', 'A', 'N', 'E', 0};

constexpr std::string_view kCipher = "XChaCha20-Poly1305 (256-bit)";
constexpr std::string_view kKdf = "Argon2id";

// Runs f with the engine's non-I/O errors turned into FormatErrors.
template <class F>
auto engine_call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const base::ArchiveError& e) {
    using K = base::ErrorKind;
    // Rethrown as it is, so the caller still sees the engine's own I/O error and not a damaged
    // archive.
    if (e.io_error()) throw;
    switch (e.kind()) {
      case K::PasswordRequired:
        throw FormatError(FormatError::Kind::PasswordRequired, e.what());
      case K::IncorrectPassword:
      // A failed decryption is reported like a wrong password, not as damage.
      case K::DecryptionFailed:
        throw FormatError(FormatError::Kind::WrongPassword, e.what());
      default:
        throw FormatError(FormatError::Kind::Corrupt, e.what());
    }
  }
}

}  // namespace

bool sniff_vault(std::span<const uint8_t> head) {
  // The length is tested first, so a file shorter than the magic is simply no vault and memcmp
  // stays within head.
  return head.size() >= sizeof kMagic && std::memcmp(head.data(), kMagic, sizeof kMagic) == 0;
}

// Holds the open vault and the position of the entry-by-entry path. The file is declared before
// the reader that was opened on it, so it is destroyed after it. current points into
// reader.entries, which must not be changed while an entry is being read.
struct VaultArchiveReader::State {
  std::unique_ptr<base::FileReader> file;
  vault::VaultReader reader;
  size_t next = 0;
  const vault::IndexEntry* current = nullptr;
  size_t ref = 0;  // the next chunk reference of the current entry
  std::vector<uint8_t> chunk;
  size_t chunk_pos = 0;
  // Which chunk the buffer was filled from. next_entry empties the buffer without resetting this,
  // so it counts only while chunk is not empty.
  std::optional<uint32_t> chunk_index;
  base::Blake3Hasher hasher;
  uint64_t produced = 0;
  // True while there is no digest left to check: before the first entry, and once the end of an
  // entry has been reached.
  bool checked = true;
};

VaultArchiveReader::VaultArchiveReader(const std::filesystem::path& path, const std::optional<std::string>& password)
    : s_(std::make_unique<State>()) {
  s_->file = std::make_unique<base::FileReader>(base::File::open_read(path));
  // A view into the caller's password, needed only until open_vault returns.
  std::optional<std::string_view> pw;
  if (password) pw = *password;
  s_->reader = engine_call([&] { return vault::open_vault(*s_->file, pw); });
}

VaultArchiveReader::~VaultArchiveReader() {
  // The body of the destructor runs before s_ is freed, so the reader's copy of the password is
  // wiped while its memory is still owned.
  if (s_->reader.password) base::secure_wipe(s_->reader.password->data(), s_->reader.password->size());
}

bool VaultArchiveReader::encrypted() const { return s_->reader.encrypted(); }

std::optional<uint64_t> VaultArchiveReader::entry_count() { return s_->reader.entries.size(); }

namespace {

// The size and digest are those the index declares; nothing has been read or checked at this
// point.
Entry entry_of(const vault::VaultReader& r, const vault::IndexEntry& e) {
  Entry entry;
  entry.path = e.path;
  entry.size = e.size;
  entry.mtime_ns = int64_t(e.mtime_ns);
  entry.mode = e.mode;
  entry.encrypted = r.encrypted();
  entry.checksum = Checksum{"BLAKE3", std::vector<uint8_t>(e.hash.begin(), e.hash.end())};
  entry.chunks = e.chunk_refs.size();
  return entry;
}

// Shared by info and vault_header_info, so an opened vault and one known only by its header are
// described alike. Without encryption, cipher and kdf keep their defaults.
void describe_encryption(ArchiveInfo& info, bool encrypted) {
  info.encrypted = encrypted;
  // The index is sealed with the data.
  info.names_encrypted = encrypted;
  if (!encrypted) return;
  info.cipher = kCipher;
  info.kdf = kKdf;
}

}  // namespace

ArchiveInfo VaultArchiveReader::info() {
  const vault::VaultReader& r = s_->reader;
  ArchiveInfo info;
  describe_encryption(info, r.encrypted());
  // Only a sealed index proves anything: a plain one has no tag to check.
  info.authenticated = r.encrypted();
  info.parity = r.has_parity;
  info.entries = r.entries.size();
  uint64_t total = 0;
  // Adds up declared file sizes, so files sharing a chunk each count in full and the total can
  // exceed the size of the vault.
  for (const auto& e : r.entries) total += e.size;
  info.total_size = total;
  return info;
}

// An entry that lands on the vault itself would replace the file being
// read: refused before anything is written.
void VaultArchiveReader::refuse_self_overwrite(const base::OutputFolder& out) const {
  struct stat self;
  if (::fstat(s_->file->file().fd(), &self) != 0) return;
  for (const auto& e : s_->reader.entries) {
    // Goes through the whole index, before any selection is applied. An entry without a usable
    // path, or with nothing yet at its place, cannot hit the vault and is passed over.
    auto rel = base::sanitize_entry_path(e.path);
    struct stat st;
    // Device and inode are compared instead of names, so a hard link to the vault under another
    // name is refused too. lstat looks at a symbolic link itself, not at its target.
    if (rel && ::lstat((out.path() / *rel).c_str(), &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino)
      throw OutputError("Refusing to extract " + e.path + ": it would overwrite the archive being read");
  }
}

ArchiveInfo vault_header_info(const std::filesystem::path& path) {
  base::FileReader source(base::File::open_read(path), 8192);
  // Not wrapped in engine_call: a file that is no vault surfaces as the engine's ArchiveError. The
  // index is not read, so the entry count and total size stay unset.
  const vault::VaultHeader header = vault::read_vault_header(source);
  ArchiveInfo info;
  describe_encryption(info, header.flags & vault::VAULT_FLAG_ENCRYPTED);
  info.parity = header.flags & vault::VAULT_FLAG_ECC;
  return info;
}

bool VaultArchiveReader::test_all(const std::function<void(const Entry&)>& verified, const LoopOptions& options,
                                  TestResult& result) {
  vault::VaultReader& r = s_->reader;
  r.cancel = options.cancel;
  // A test also checks the parity that would rebuild damaged chunks.
  r.verify_parity = true;
  // Nothing is written here; the plan only works out which names an extraction would have to
  // change, so that the test can report them.
  base::NamePlan plan;
  plan.expect(r.entries.size());
  uint64_t met = 0;
  for (const vault::IndexEntry& e : r.entries) {
    check_cancel(options, base::kTestCancelled);
    Entry entry = entry_of(r, e);
    // Called before the entry is read, with a count starting at 1; verified follows only after the
    // data has been read without an error.
    if (options.reached) options.reached(entry, ++met);
    if (auto place = plan.place(e.path, false); place && place->renamed)
      result.unplaceable.add([&] { return base::would_be_saved_as(shown_name(entry), *place); });
    // What was verified is what was read back, whatever the index declares.
    uint64_t read_back = 0;
    // Ties a failure to the name of the entry. The exception leaves the loop, so the first damaged
    // file ends the test.
    within_entry(options, shown_name(entry), [&] {
      vault::read_vault_file(r, e, [&read_back](std::span<const uint8_t> d) { read_back += d.size(); });
    });
    entry.size = read_back;
    ++result.files;
    if (verified) verified(entry);
  }
  // The record of rebuilt chunks has its own lock, held while both counts are taken.
  std::lock_guard l(r.rebuilt->lock);
  result.chunks_rebuilt = r.rebuilt->chunks.size();
  result.parity_damaged = r.rebuilt->parity_damaged.size();
  return true;
}

bool VaultArchiveReader::extract_all(base::OutputFolder& out, const ExtractOptions& options, ExtractResult& result) {
  vault::VaultReader& r = s_->reader;
  r.cancel = options.cancel;
  refuse_self_overwrite(out);
  std::function<bool(std::string_view)> selected;
  if (options.selected) {
    // The caller's filter sees forward slashes only: a stored docs\a.txt is offered as docs/a.txt.
    selected = [&options](std::string_view path) {
      std::string name(path);
      std::replace(name.begin(), name.end(), '\\', '/');
      return options.selected(name);
    };
  }
  // Deduplicated chunks let a small vault stand for any number of files:
  // the run's budget on what it writes holds here as in the shared loop.
  if (options.input_size) r.check_written = [&out, &options] { loop_steps::check_stored(out, options); };
  // The check holds references to out and options, while the reader outlives this call. Clearing
  // it in a destructor removes it on an exception as well as on return.
  struct Uninstall {
    vault::VaultReader& r;
    ~Uninstall() { r.check_written = nullptr; }
  } uninstall{r};
  vault::ExtractResult done = vault::extract_opened_vault(r, out, selected, options.progress);
  // Nothing extracted: the run still tells where the bytes of the files
  // kept as damaged went, and fails with the damage after.
  if (done.nothing_extracted) {
    // With no damaged file to name, the failure is thrown at once. Otherwise it travels in the
    // result, so the caller can first report the files kept as damaged.
    if (done.damaged.count == 0) std::rethrow_exception(done.nothing_extracted);
    result.first_failure = done.nothing_extracted;
  }
  // Counted as the entry loop counts: a file the existing-file policy kept
  // was still handed to the output.
  result.files = done.succeeded + done.kept;
  // With three entries, two of them selected, one written and one kept by the policy, files is 1 +
  // 1 = 2 and skipped is 3 - 2 = 1.
  result.skipped = r.entries.size() - done.total;
  // Must run before the next line, which moves the list away.
  for (const std::string& line : done.damaged_files) result.failed.add([&] { return line; });
  result.failed_lines = std::move(done.damaged_files);
  result.damaged = std::move(done.damaged);
  result.renamed = std::move(done.renamed);
  return true;
}

bool VaultArchiveReader::next_entry(Entry& entry) {
  if (s_->next >= s_->reader.entries.size()) {
    s_->current = nullptr;
    return false;
  }
  // The previous entry need not have been read to its end, since chunks are fetched by index and
  // nothing has to be drained. The digest of an entry left early is not checked.
  const vault::IndexEntry& e = s_->reader.entries[s_->next++];
  s_->current = &e;
  s_->ref = 0;
  s_->chunk.clear();
  s_->chunk_pos = 0;
  s_->hasher.reset();
  s_->produced = 0;
  s_->checked = false;
  entry = entry_of(s_->reader, e);
  return true;
}

// Returns at most what is left of the current chunk, so a short count is not the end: with a
// 5-byte chunk and a 3-byte buffer the calls give 3, then 2. Zero for a non-empty buffer means the
// entry is finished or none is open.
size_t VaultArchiveReader::read_data(std::span<uint8_t> buffer) {
  State& s = *s_;
  if (!s.current || buffer.empty()) return 0;
  // Both are 0 after next_entry, so the first call goes straight to loading a chunk.
  while (s.chunk_pos == s.chunk.size()) {
    if (s.ref == s.current->chunk_refs.size()) {
      if (!s.checked) {
        // Set before the comparison, so the digest is finalized once even when the mismatch
        // throws.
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
    // An empty chunk adds nothing; going round again avoids returning 0, which would read as the
    // end of the entry.
    if (s.chunk.empty()) continue;
    // Hashed whole as it becomes current, including when the buffer is reused, because a repeated
    // reference contributes its bytes to the file again.
    s.hasher.update(s.chunk);
  }
  size_t n = std::min(buffer.size(), s.chunk.size() - s.chunk_pos);
  std::memcpy(buffer.data(), s.chunk.data() + s.chunk_pos, n);
  s.chunk_pos += n;
  s.produced += n;
  return n;
}

}  // namespace morvane::formats::vaultfmt
