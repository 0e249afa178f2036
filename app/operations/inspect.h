// Testing and describing archives for the front end: verify_archive and
// get_archive_metadata. Both only read.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace morvane::app {

struct VerifyResult {
  bool valid = false;
  uint64_t entries = 0;
  uint64_t total_size = 0;
  std::optional<std::string> error;  // set exactly when !valid
  // Chunks of a vault that failed their own check and were rebuilt from
  // parity: the archive passed, but its disk is damaging it.
  uint64_t repaired_chunks = 0;
  // The archive is encrypted and the password was missing or wrong: it may
  // well be intact, so the window asks for the password instead of offering
  // a repair.
  bool password_required = false;
  // What the reader passed over without failing (bytes after the end of a
  // gzip or bzip2 stream) and what the archive suffers without its data
  // (a vault whose parity alone is damaged): it is valid, and the user is
  // told.
  std::vector<std::string> warnings = {};
};

// Reads every entry's data of the archive to its end, so every checksum is
// checked. Failures are answered in the result; only a vault file that
// cannot be opened throws ("Failed to open: {}"). `cancel`, when set, is
// seen between pieces of data of ZIP and other foreign archives and
// answers "Verification cancelled by user".
VerifyResult verify_archive_at(const std::string& path, const std::optional<std::string>& password,
                               const std::atomic<bool>* cancel = nullptr);

struct ArchiveMetadata {
  std::string format;
  uint64_t file_count = 0;
  uint64_t total_uncompressed_size = 0;
  uint64_t archive_size = 0;
  double compression_ratio = 0;
  double space_saving_percent = 0;
  bool is_encrypted = false;
  std::optional<std::string> encryption_algorithm;
  std::optional<std::string> kdf;
  bool metadata_encrypted = false;
  bool authenticated = false;  // an encrypted vault's sealed index was opened
  bool has_ecc = false;
};

// Throws "Archive does not exist", a file's or reader's text. A format that
// is counted by listing its entries listens to `cancel` while it does, and
// a cancel throws the kind Cancelled.
ArchiveMetadata archive_metadata(const std::string& path, const std::optional<std::string>& password,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace morvane::app
