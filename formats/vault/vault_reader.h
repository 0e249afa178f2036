// The vault behind the shared reader contract, for listing, testing and
// extracting it with the same loops as every foreign format.
//
// Each file's data is read chunk by chunk (one chunk in memory), each chunk
// verified and, where the vault carries parity, repaired by the engine; the
// whole-file BLAKE3 digest is checked at the end. The engine's errors keep
// their kind as FormatError kinds (damage as Corrupt, PasswordRequired,
// IncorrectPassword as WrongPassword) and their text, except I/O errors,
// which stay the engine's ArchiveError (the record readers report damage of
// the file as invalid data there too: a system error is one with an errno).
//
// Extraction does not go entry by entry: extract_all hands the whole run to
// the engine, which writes many files at once (engine/extract.h), and its
// errors stay the engine's.
#pragma once

#include <filesystem>
#include <memory>

#include "formats/archive.h"
#include "formats/format_row.h"

namespace morvane::formats::vaultfmt {

bool sniff_vault(std::span<const uint8_t> head);

// The MIME type the desktop knows a vault by (the program defines it).
inline constexpr std::string_view kVaultMimeType = "application/x-morvane-vault";

// The vault's row of the format catalogue.
extern const FormatInfo kVaultFormat;

// What the header of the vault at `path` tells without the password, for
// describing a vault that cannot be opened: its flags only.
ArchiveInfo vault_header_info(const std::filesystem::path& path);

class VaultArchiveReader final : public ArchiveReader {
 public:
  VaultArchiveReader(const std::filesystem::path& path, const std::optional<std::string>& password);
  ~VaultArchiveReader() override;

  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;
  std::optional<uint64_t> entry_count() override;
  ArchiveInfo info() override;
  bool test_all(const std::function<void(const Entry&)>& verified, const LoopOptions& options,
                TestResult& result) override;
  bool extract_all(base::OutputFolder& out, const ExtractOptions& options, ExtractResult& result) override;
  bool encrypted() const;

  struct State;

 private:
  void refuse_self_overwrite(const base::OutputFolder& out) const;

  std::unique_ptr<State> s_;
};

}  // namespace morvane::formats::vaultfmt
