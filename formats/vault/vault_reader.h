// The vault behind the shared reader contract, for listing, testing and
// extracting it with the same loops as every foreign format.
//
// Each file's data is read chunk by chunk (one chunk in memory), each chunk
// verified and, where the vault carries parity, repaired by the engine; the
// whole-file BLAKE3 digest is checked at the end. The engine's errors keep
// their kind as FormatError kinds (damage as Corrupt, PasswordRequired,
// IncorrectPassword as WrongPassword), except I/O errors, which stay the
// engine's ArchiveError.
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

class VaultArchiveReader final : public ArchiveReader {
 public:
  VaultArchiveReader(const std::filesystem::path& path, const std::optional<std::string>& password);
  ~VaultArchiveReader() override;

  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;
  std::optional<uint64_t> entry_count() override;
  bool encrypted() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace morvane::formats::vaultfmt
