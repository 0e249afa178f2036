// Key derivation and sealing of encrypted vaults.
//
// One 256-bit key per vault, derived from the password with Argon2id (the
// lanes run on threads of their own). Every encrypted message (a chunk
// payload, the index) is stored as an envelope:
//
//   nonce (24 random bytes) | ciphertext (as long as the plaintext) | tag (16)
//
// sealed with XChaCha20-Poly1305 and no associated data. Nonces are drawn
// fresh for every message; no counter or other state is kept.
//
// Errors are thrown as CryptoError (the layer's own type); the engine
// converts them with from_crypto_error() where it calls in. The key and the
// password never appear in any error text. All functions are safe to call
// from many threads at once; a VaultKey may be shared read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/format.h"

namespace morvane::vault {

using base::ArchiveError;
using base::IoError;

class CryptoError : public std::exception {
 public:
  enum class Kind : uint8_t { KeyDerivation, Cipher, DecryptionFailed, InvalidData, Io };

  static CryptoError key_derivation(std::string text) { return {Kind::KeyDerivation, std::move(text)}; }
  static CryptoError cipher(std::string text) { return {Kind::Cipher, std::move(text)}; }
  static CryptoError decryption_failed() { return {Kind::DecryptionFailed, {}}; }
  static CryptoError invalid_data(std::string text) { return {Kind::InvalidData, std::move(text)}; }
  static CryptoError io(const IoError& e) { return {Kind::Io, e.message()}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  CryptoError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
  std::string display_;
};

// The integrity failure becomes CorruptedData; every other variant becomes
// Encryption around the CryptoError's display text.
ArchiveError from_crypto_error(const CryptoError& e);

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kTagSize = 16;
// An envelope is this much longer than its plaintext.
inline constexpr size_t kEnvelopeOverhead = kNonceSize + kTagSize;

using Nonce = std::array<uint8_t, kNonceSize>;

// The derived vault key. Held only in memory and wiped when destroyed or
// moved from; it cannot be copied by accident.
class VaultKey {
 public:
  VaultKey() = default;
  explicit VaultKey(std::span<const uint8_t, kKeySize> bytes);
  VaultKey(VaultKey&& o) noexcept;
  VaultKey& operator=(VaultKey&& o) noexcept;
  VaultKey(const VaultKey&) = delete;
  VaultKey& operator=(const VaultKey&) = delete;
  ~VaultKey();

  const uint8_t* data() const { return bytes_.data(); }
  std::span<const uint8_t, kKeySize> bytes() const { return bytes_; }

 private:
  std::array<uint8_t, kKeySize> bytes_{};
};

// Fresh key parameters for a new vault: a random salt and the default costs
// (3 passes, 64 MiB, 4 lanes).
KdfParams new_kdf_params();

// Argon2id (version 0x13) of the password's bytes as given, 32-byte output.
// Throws CryptoError KeyDerivation for parameters outside
// iterations 1..=100, memory 1024..=1048576 KiB, parallelism 1..=64 (checked
// in that order) and for a failure of the computation itself.
VaultKey derive_vault_key(std::string_view password, const KdfParams& params);

Nonce random_nonce();

// XChaCha20-Poly1305 without associated data: ciphertext followed by tag.
// Throws CryptoError Cipher for a plaintext too long for the cipher.
std::vector<uint8_t> seal(const VaultKey& key, const Nonce& nonce, std::span<const uint8_t> plaintext);
// Throws CryptoError DecryptionFailed when authentication fails (wrong key,
// altered bytes, fewer than 16 bytes).
std::vector<uint8_t> open(const VaultKey& key, const Nonce& nonce, std::span<const uint8_t> ciphertext_with_tag);

// Seals under a fresh random nonce and writes the whole envelope into `out`
// (replacing its contents; its capacity is reused). `plaintext` must not
// point into `out`.
void seal_envelope(const VaultKey& key, std::span<const uint8_t> plaintext, std::vector<uint8_t>& out);
std::vector<uint8_t> seal_envelope(const VaultKey& key, std::span<const uint8_t> plaintext);

// Opens an envelope into `out`. Throws CryptoError InvalidData for an
// envelope shorter than its nonce and DecryptionFailed when authentication
// fails. Callers with their own text for a short envelope check first.
// `envelope` must not point into `out`.
void open_envelope(const VaultKey& key, std::span<const uint8_t> envelope, std::vector<uint8_t>& out);
std::vector<uint8_t> open_envelope(const VaultKey& key, std::span<const uint8_t> envelope);

}  // namespace morvane::vault
