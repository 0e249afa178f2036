// Argon2id through libargon2 (libsodium's Argon2id runs a single lane, and
// vault keys are derived with four), XChaCha20-Poly1305 through libsodium.

#include "engine/crypto.h"

#include <argon2.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "engine/error.h"

namespace morvane::vault {

namespace {

void ensure_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) throw CryptoError::cipher("cryptographic library failed to initialise");
}

void check_kdf_bounds(const KdfParams& p) {
  if (p.iterations < KdfParams::kMinIterations || p.iterations > KdfParams::kMaxIterations)
    throw CryptoError::key_derivation("Invalid Argon2 iterations count: " + std::to_string(p.iterations) +
                                      " (must be 1..=100)");
  if (p.memory_kib < KdfParams::kMinMemoryKib || p.memory_kib > KdfParams::kMaxMemoryKib)
    throw CryptoError::key_derivation("Invalid Argon2 memory cost: " + std::to_string(p.memory_kib) +
                                      " KiB (must be 1024..=1048576 KiB)");
  if (p.parallelism < KdfParams::kMinParallelism || p.parallelism > KdfParams::kMaxParallelism)
    throw CryptoError::key_derivation("Invalid Argon2 parallelism: " + std::to_string(p.parallelism) +
                                      " (must be 1..=64)");
}

// Writes ciphertext and tag to `dst`, which holds plaintext.size() + 16 bytes.
void seal_to(const VaultKey& key, const uint8_t* nonce, std::span<const uint8_t> plaintext, uint8_t* dst) {
  ensure_sodium();
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
    throw CryptoError::cipher("plaintext too long");
  unsigned long long clen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(dst, &clen, plaintext.data(), plaintext.size(), nullptr, 0, nullptr,
                                                 nonce, key.data()) != 0)
    throw CryptoError::cipher("encryption failed");
}

// Opens into `out`; on failure no plaintext is left behind.
void open_to(const VaultKey& key, const uint8_t* nonce, std::span<const uint8_t> sealed, std::vector<uint8_t>& out) {
  ensure_sodium();
  if (sealed.size() < kTagSize) throw CryptoError::decryption_failed();
  out.resize(sealed.size() - kTagSize);
  unsigned long long mlen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &mlen, nullptr, sealed.data(), sealed.size(), nullptr, 0,
                                                 nonce, key.data()) != 0) {
    out.clear();
    throw CryptoError::decryption_failed();
  }
}

}  // namespace

VaultKey::VaultKey(std::span<const uint8_t, kKeySize> bytes) { std::memcpy(bytes_.data(), bytes.data(), kKeySize); }

VaultKey::VaultKey(VaultKey&& o) noexcept : bytes_(o.bytes_) { secure_wipe(o.bytes_.data(), kKeySize); }

VaultKey& VaultKey::operator=(VaultKey&& o) noexcept {
  if (this != &o) {
    bytes_ = o.bytes_;
    secure_wipe(o.bytes_.data(), kKeySize);
  }
  return *this;
}

VaultKey::~VaultKey() { secure_wipe(bytes_.data(), kKeySize); }

KdfParams new_kdf_params() {
  KdfParams p;
  fill_random(p.salt.data(), p.salt.size());
  return p;
}

VaultKey derive_vault_key(std::string_view password, const KdfParams& params) {
  check_kdf_bounds(params);
  std::array<uint8_t, kKeySize> out;
  // libargon2 runs one thread per lane; it wipes its own work memory.
  int rc = argon2id_hash_raw(params.iterations, params.memory_kib, params.parallelism, password.data(), password.size(),
                             params.salt.data(), params.salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) {
    secure_wipe(out.data(), out.size());
    throw CryptoError::key_derivation(argon2_error_message(rc));
  }
  VaultKey key(out);
  secure_wipe(out.data(), out.size());
  return key;
}

Nonce random_nonce() {
  Nonce n;
  fill_random(n.data(), n.size());
  return n;
}

std::vector<uint8_t> seal(const VaultKey& key, const Nonce& nonce, std::span<const uint8_t> plaintext) {
  std::vector<uint8_t> out(plaintext.size() + kTagSize);
  seal_to(key, nonce.data(), plaintext, out.data());
  return out;
}

std::vector<uint8_t> open(const VaultKey& key, const Nonce& nonce, std::span<const uint8_t> ciphertext_with_tag) {
  std::vector<uint8_t> out;
  open_to(key, nonce.data(), ciphertext_with_tag, out);
  return out;
}

void seal_envelope(const VaultKey& key, std::span<const uint8_t> plaintext, std::vector<uint8_t>& out) {
  out.resize(plaintext.size() + kEnvelopeOverhead);
  fill_random(out.data(), kNonceSize);
  seal_to(key, out.data(), plaintext, out.data() + kNonceSize);
}

std::vector<uint8_t> seal_envelope(const VaultKey& key, std::span<const uint8_t> plaintext) {
  std::vector<uint8_t> out;
  seal_envelope(key, plaintext, out);
  return out;
}

void open_envelope(const VaultKey& key, std::span<const uint8_t> envelope, std::vector<uint8_t>& out) {
  if (envelope.size() < kNonceSize) throw CryptoError::invalid_data("envelope shorter than its nonce");
  open_to(key, envelope.data(), envelope.subspan(kNonceSize), out);
}

std::vector<uint8_t> open_envelope(const VaultKey& key, std::span<const uint8_t> envelope) {
  std::vector<uint8_t> out;
  open_envelope(key, envelope, out);
  return out;
}

}  // namespace morvane::vault
