// ZIP entry encryption: the traditional PKWARE cipher ("ZipCrypto", read
// only) and WinZip AES (AE-1/AE-2: PBKDF2-HMAC-SHA1 key derivation, AES in
// counter mode with a little-endian counter, HMAC-SHA1 over the ciphertext).
// Key material is wiped when these objects are destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace morvane::formats::zip {

class ZipCrypto {
 public:
  explicit ZipCrypto(std::string_view password);
  ~ZipCrypto();
  ZipCrypto(const ZipCrypto&) = delete;
  ZipCrypto& operator=(const ZipCrypto&) = delete;
  void decrypt(uint8_t* data, size_t n);
  void encrypt(uint8_t* data, size_t n);

 private:
  void update(uint8_t plain);
  uint8_t stream_byte() const;
  uint32_t k0_, k1_, k2_;
};

class WinZipAes {
 public:
  // Derives the keys from the password and the salt (8, 12 or 16 bytes for
  // strength 1, 2, 3). Throws FormatError(Unsupported) on a bad strength.
  WinZipAes(std::string_view password, const uint8_t* salt, uint8_t strength);
  ~WinZipAes();
  WinZipAes(const WinZipAes&) = delete;
  WinZipAes& operator=(const WinZipAes&) = delete;

  // The 2-byte value stored after the salt that lets a reader reject a
  // wrong password before decrypting.
  const std::array<uint8_t, 2>& verifier() const { return verifier_; }
  // Counter-mode keystream XOR; the same call encrypts and decrypts.
  void transform(uint8_t* data, size_t n);
  // The authentication code covers the ciphertext.
  void authenticate(const uint8_t* ciphertext, size_t n);
  std::array<uint8_t, 10> mac();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::array<uint8_t, 2> verifier_{};
};

}  // namespace morvane::formats::zip
