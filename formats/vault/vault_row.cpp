/*
 * Describes the vault format to the rest of the engine as one constant row of data, with no logic
 * of its own beyond creating a reader. The row ties together the name table, the content sniffer,
 * the header reader and the opener with the texts and looks shown for a vault. Callers reach the
 * opener and the name table through the row's fields, since both are local to this file.
 */
#include "engine/format.h"
#include "formats/vault/vault_reader.h"

namespace morvane::formats::vaultfmt {
namespace {

using namespace use;

// Stored in the row's open field, so its signature has to keep matching that field. The caller
// owns the returned reader and sees it as a plain ArchiveReader.
std::unique_ptr<ArchiveReader> open_vault(const std::filesystem::path& p, const OpenOptions& o) {
  // Of the options, just the password is passed on; a change to another one has no effect on a
  // vault until it is handed over here too.
  return std::make_unique<VaultArchiveReader>(p, o.password);
}

// Built at compile time because the constinit row below is initialised from it.
constexpr FormatName kNames[] = {
    {"mrvn",
     Extension | OpenDialog | Picker | Associated | ArchiveName | Icon | Badge | OutputName | Subtitled,
     {1, kVaultMimeType, "Morvane Secure Vault", true},
     "Morvane Secure Vault",
     "Morvane Vault",
     2,
     2},
};

}  // namespace

// Its magic decides over any name: a vault renamed ".zip" is still a vault.
// The window program does not tell it by content.
constinit const FormatInfo kVaultFormat = {
    .name = "mrvn",
    .names = kNames,
    .sniff = sniff_vault,
    .open = open_vault,
    .console = ConsoleUse::Read,
    .magic_wins = true,
    .window_sniff = false,
    .family = "vault",
    .header_info = vault_header_info,
    .min_size = vault::kVaultHeaderSize,
    .window = {.missing = "Failed to open archive: {}", .engine_texts = true},
    .verify = {.data_failed = "Integrity check failed at file #", .own_test = true},
    .console_words = {.open_context = "Failed to open archive: ",
                      .context_over_file = true,
                      .listed_encrypted = "Encryption: XChaCha20-Poly1305",
                      .tested_encrypted = "Password verified successfully.",
                      .extracting_encrypted = "Archive is encrypted \u2014 password verified",
                      .verifying = " entries with BLAKE3 checksums & parity...",
                      .numbered = true,
                      .failed_check = "Integrity check FAILED on ",
                      .damage_summary = true},
    .looks = {.badge_color = "#2563eb",
              .badge_icon = "vault",
              .subtitle = "Morvane Archive Container",
              .subtitle_encrypted = "Morvane Secure Vault (Encrypted)",
              .button_rank = 1,
              .button_badge = "Vault",
              .button_icon = "🔐"},
    .pitch = {.tag = "NEXT-GEN VAULT",
              .look = "mrvn",
              .text = "**30% tighter compression** with **autonomous self-healing** that automatically repairs damaged "
                      "files if your drive degrades, locked by **XChaCha20-Poly1305 encryption**."},
};

}  // namespace morvane::formats::vaultfmt
