/*
 * Implements the two ciphers of encrypted ZIP entries as objects with running state, so an entry
 * can be processed in pieces as long as they come in order. ZipCrypto mixes each plaintext byte
 * back into its three keys, so its keystream depends on the data already passed. WinZipAes derives
 * its keys once in the constructor; transform() and authenticate() then advance separately, and
 * mac() closes the authentication after the last ciphertext.
 */
#include "formats/zip/crypto.h"

#include <openssl/core_names.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "base/io.h"
#include "base/libcrypto.h"
#include "formats/archive.h"
#include "formats/zip/zip_format.h"

namespace morvane::formats::zip {
namespace {

[[noreturn]] void crypto_failure(const char* what) {
  throw FormatError(FormatError::Kind::Unsupported, std::string("AES failure: ") + what);
}

// One table step of CRC-32 without the inversions zlib's crc32() adds at start and end, as the
// cipher applies it to raw key words.
uint32_t crc_byte(uint32_t crc, uint8_t b) {
  static const z_crc_t* table = get_crc_table();
  return table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

}  // namespace

ZipCrypto::ZipCrypto(std::string_view password) : k0_(305419896), k1_(591751049), k2_(878082192) {
  for (char c : password) update(uint8_t(c));
}

// The wipe covers all three keys as one run from k0_, so they must stay declared side by side.
ZipCrypto::~ZipCrypto() { base::secure_wipe(&k0_, sizeof k0_ * 3); }

// The order matters: k1_ takes the low byte of the new k0_, and k2_ the top byte of the new k1_.
// The arithmetic wraps at 32 bits by design.
void ZipCrypto::update(uint8_t plain) {
  k0_ = crc_byte(k0_, plain);
  k1_ = (k1_ + (k0_ & 0xFF)) * 134775813 + 1;
  k2_ = crc_byte(k2_, uint8_t(k1_ >> 24));
}

uint8_t ZipCrypto::stream_byte() const {
  // Cutting t to 16 bits keeps the product within 32 bits. A k2_ of 0x100 gives t = 258, 258 * 259
  // = 66822, and the byte 5.
  uint32_t t = (k2_ | 2) & 0xFFFF;
  return uint8_t((t * (t ^ 1)) >> 8);
}

void ZipCrypto::decrypt(uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    data[i] ^= stream_byte();
    update(data[i]);
  }
}

void ZipCrypto::encrypt(uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The keys advance on plaintext, so it is saved before the XOR overwrites it; decrypt() has it
    // only after its XOR.
    uint8_t p = data[i];
    data[i] ^= stream_byte();
    update(p);
  }
}

struct WinZipAes::Impl {
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC* mac_algo = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  std::array<uint8_t, 16> counter{};
  // Keystream is made for many counter blocks at once: one cipher call per
  // 4 KiB instead of per 16 bytes.
  static constexpr size_t kBlocks = 256;
  std::vector<uint8_t> counters = std::vector<uint8_t>(kBlocks * 16);
  std::vector<uint8_t> keystream = std::vector<uint8_t>(kBlocks * 16);
  // Starts as used up, so the first transform() makes keystream.
  size_t used = kBlocks * 16;

  // Also frees a half-built state when the WinZipAes constructor throws, since impl_ is already
  // complete by then.
  ~Impl() {
    // Nothing was made if the library could not be loaded.
    if (cipher || mac_algo) {
      const base::LibCrypto& ssl = base::libcrypto();
      ssl.EVP_CIPHER_CTX_free(cipher);
      ssl.EVP_MAC_CTX_free(mac);
      ssl.EVP_MAC_free(mac_algo);
    }
    base::secure_wipe(keystream.data(), keystream.size());
  }

  // The counter is raised before it is copied, so the first block encrypted is 1, stored as 01 00
  // 00 and so on; the 256th is 00 01 00.
  void refill() {
    for (size_t b = 0; b < kBlocks; ++b) {
      // little-endian increment over the whole block, as the format's
      // reference code does (OpenSSL's CTR mode counts big-endian)
      for (size_t i = 0; i < 16 && ++counter[i] == 0; ++i) {
      }
      std::memcpy(&counters[b * 16], counter.data(), 16);
    }
    int len = 0;
    const base::LibCrypto& ssl = base::libcrypto();
    if (ssl.EVP_EncryptUpdate(cipher, keystream.data(), &len, counters.data(), int(counters.size())) != 1 ||
        size_t(len) != keystream.size())
      crypto_failure("keystream");
    used = 0;
  }
};

WinZipAes::WinZipAes(std::string_view password, const uint8_t* salt, uint8_t strength)
    : impl_(std::make_unique<Impl>()) {
  if (strength < 1 || strength > 3)
    throw FormatError(FormatError::Kind::Unsupported,
                      "unsupported Zip archive: AES key strength " + std::to_string(strength));
  size_t key = aes_key_size(strength);
  // Holds the AES key, then an HMAC key of equal length, then the verifier: 32 + 32 + 2 = 66 bytes
  // for strength 3.
  std::vector<uint8_t> derived(2 * key + kAesVerifierSize);
  const base::LibCrypto& ssl = base::libcrypto();
  if (ssl.PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt, int(aes_salt_size(strength)),
                                 int(kAesIterations), int(derived.size()), derived.data()) != 1)
    crypto_failure("key derivation");
  const EVP_CIPHER* algo = strength == 1   ? ssl.EVP_aes_128_ecb()
                           : strength == 2 ? ssl.EVP_aes_192_ecb()
                                           : ssl.EVP_aes_256_ecb();
  impl_->cipher = ssl.EVP_CIPHER_CTX_new();
  if (!impl_->cipher || ssl.EVP_EncryptInit_ex(impl_->cipher, algo, nullptr, derived.data(), nullptr) != 1)
    crypto_failure("cipher");
  // Without padding the output is as long as the counter blocks, which refill() checks.
  ssl.EVP_CIPHER_CTX_set_padding(impl_->cipher, 0);
  impl_->mac_algo = ssl.EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  impl_->mac = impl_->mac_algo ? ssl.EVP_MAC_CTX_new(impl_->mac_algo) : nullptr;
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {ssl.OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         ssl.OSSL_PARAM_construct_end()};
  if (!impl_->mac || ssl.EVP_MAC_init(impl_->mac, derived.data() + key, key, params) != 1) crypto_failure("HMAC");
  verifier_ = {derived[2 * key], derived[2 * key + 1]};
  base::secure_wipe(derived.data(), derived.size());
}

WinZipAes::~WinZipAes() = default;

// Unused keystream carries over between calls: 10 bytes and then 20 use keystream bytes 0-9 and
// 10-29, just as one call of 30 would.
void WinZipAes::transform(uint8_t* data, size_t n) {
  Impl& s = *impl_;
  while (n) {
    if (s.used == s.keystream.size()) s.refill();
    size_t take = std::min(n, s.keystream.size() - s.used);
    const uint8_t* k = &s.keystream[s.used];
    for (size_t i = 0; i < take; ++i) data[i] ^= k[i];
    s.used += take;
    data += take;
    n -= take;
  }
}

void WinZipAes::authenticate(const uint8_t* ciphertext, size_t n) {
  if (n && base::libcrypto().EVP_MAC_update(impl_->mac, ciphertext, n) != 1) crypto_failure("HMAC");
}

// Keeps the first 10 of HMAC-SHA1's 20 bytes. This finalizes the context, so call it once, after
// all ciphertext has been authenticated.
std::array<uint8_t, 10> WinZipAes::mac() {
  uint8_t full[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (base::libcrypto().EVP_MAC_final(impl_->mac, full, &len, sizeof full) != 1 || len < kAesMacSize)
    crypto_failure("HMAC");
  std::array<uint8_t, 10> out;
  std::memcpy(out.data(), full, out.size());
  return out;
}

}  // namespace morvane::formats::zip
