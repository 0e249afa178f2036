// Argon2id through libargon2 (libsodium's Argon2id runs a single lane, and
// vault keys are derived with four). XChaCha20-Poly1305 is built the way its
// definition reads: libsodium's HChaCha20 turns the key and the first 16
// bytes of the nonce into a subkey, and ChaCha20-Poly1305 (IETF) runs under
// it with the last 8 nonce bytes; that part runs through libcrypto, whose
// vector code seals and opens about twice as fast on the machines we measured.
// The bytes are the same as libsodium's own construction (the tests check).

#include "engine/crypto.h"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "base/libcrypto.h"

namespace morvane::vault {

using base::ArchiveError;
using base::fill_random;
using base::libcrypto;
using base::LibCrypto;
using base::secure_wipe;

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

const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* const cipher = libcrypto().EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (!cipher) throw CryptoError::cipher("cryptographic library lacks ChaCha20-Poly1305");
  return cipher;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { libcrypto().EVP_CIPHER_CTX_free(c); }  // also wipes the key schedule
};

// A cipher context keyed with the XChaCha20 subkey of `key` and `nonce`.
std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> xchacha_context(const VaultKey& key, const uint8_t* nonce, bool seal) {
  ensure_sodium();
  const LibCrypto& ssl = libcrypto();
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> c(ssl.EVP_CIPHER_CTX_new());
  if (!c) throw CryptoError::cipher("Cannot allocate memory");
  uint8_t subkey[kKeySize];
  crypto_core_hchacha20(subkey, nonce, key.data(), nullptr);
  uint8_t iv[12] = {0, 0, 0, 0};
  std::memcpy(iv + 4, nonce + 16, 8);
  const int ok = seal ? ssl.EVP_EncryptInit_ex2(c.get(), chacha20_poly1305(), subkey, iv, nullptr)
                      : ssl.EVP_DecryptInit_ex2(c.get(), chacha20_poly1305(), subkey, iv, nullptr);
  secure_wipe(subkey, sizeof subkey);
  if (ok != 1) throw CryptoError::cipher(seal ? "encryption failed" : "decryption failed");
  return c;
}

// Runs `n` bytes through the context in pieces an int can count.
bool run_cipher(EVP_CIPHER_CTX* c, const uint8_t* in, size_t n, uint8_t* out, bool seal) {
  constexpr size_t kPiece = size_t(1) << 30;
  const LibCrypto& ssl = libcrypto();
  while (n) {
    const size_t k = std::min(n, kPiece);
    int produced = 0;
    if ((seal ? ssl.EVP_EncryptUpdate(c, out, &produced, in, int(k))
              : ssl.EVP_DecryptUpdate(c, out, &produced, in, int(k))) != 1 ||
        size_t(produced) != k)
      return false;
    in += k, out += k, n -= k;
  }
  return true;
}

// Writes ciphertext and tag to `dst`, which holds plaintext.size() + 16 bytes.
void seal_to(const VaultKey& key, const uint8_t* nonce, std::span<const uint8_t> plaintext, uint8_t* dst) {
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
    throw CryptoError::cipher("plaintext too long");
  auto c = xchacha_context(key, nonce, true);
  const LibCrypto& ssl = libcrypto();
  int tail = 0;
  if (!run_cipher(c.get(), plaintext.data(), plaintext.size(), dst, true) ||
      ssl.EVP_EncryptFinal_ex(c.get(), dst + plaintext.size(), &tail) != 1 || tail != 0 ||
      ssl.EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_GET_TAG, int(kTagSize), dst + plaintext.size()) != 1)
    throw CryptoError::cipher("encryption failed");
}

// Opens into `out`; on failure no plaintext is left behind.
void open_to(const VaultKey& key, const uint8_t* nonce, std::span<const uint8_t> sealed, std::vector<uint8_t>& out) {
  if (sealed.size() < kTagSize) throw CryptoError::decryption_failed();
  const size_t n = sealed.size() - kTagSize;
  auto c = xchacha_context(key, nonce, false);
  const LibCrypto& ssl = libcrypto();
  uint8_t tag[kTagSize];
  std::memcpy(tag, sealed.data() + n, kTagSize);
  out.resize(n);
  int tail = 0;
  if (ssl.EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_TAG, int(kTagSize), tag) != 1 ||
      !run_cipher(c.get(), sealed.data(), n, out.data(), false) ||
      ssl.EVP_DecryptFinal_ex(c.get(), out.data() + n, &tail) != 1 || tail != 0) {
    // The plaintext of a forged envelope is never handed out.
    secure_wipe(out.data(), out.size());
    out.clear();
    throw CryptoError::decryption_failed();
  }
}

}  // namespace

VaultKey::VaultKey(std::span<const uint8_t, kKeySize> bytes) {
  std::memcpy(bytes_.data(), bytes.data(), kKeySize);
  // The library sets itself up on its first use and keeps per-thread state
  // for the thread that did it. Done here, on the thread that makes the key
  // (the caller, or the key derivation's own short-lived thread), not on a
  // shared worker that outlives the library's clean-up at exit.
  chacha20_poly1305();
}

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

CryptoError::CryptoError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
  switch (kind_) {
    case Kind::KeyDerivation:
      display_ = "Key derivation failed: " + text_;
      break;
    case Kind::Cipher:
      display_ = "Cipher error: " + text_;
      break;
    case Kind::DecryptionFailed:
      display_ = "Decryption failed: cryptographic integrity check failed";
      break;
    case Kind::InvalidData:
      display_ = "Invalid encrypted data: " + text_;
      break;
    case Kind::Io:
      display_ = "IO error: " + text_;
      break;
  }
}

ArchiveError from_crypto_error(const CryptoError& e) {
  if (e.kind() == CryptoError::Kind::DecryptionFailed) return ArchiveError::corrupted_data();
  return ArchiveError::encryption(e.what());
}

}  // namespace morvane::vault
