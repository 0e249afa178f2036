// The libcrypto calls the programs make, bound on first use (dlopen).
//
// Most commands neither encrypt nor hash with it, and a program linked with
// libcrypto pays for it on every start: the loader writes its relocated
// tables, about a hundred pages, before main runs, a fifth of a small
// command's time. Loaded here, it costs only the commands that use it. Only
// the header's types are taken at build time; nothing links against the
// library.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace morvane::base {

// clang-format off
#define MORVANE_LIBCRYPTO_CALLS(X)                                                                      \
  X(OPENSSL_init_crypto)                                                                                \
  /* ciphers: the vault's ChaCha20-Poly1305, ZIP's and 7z's AES */                                      \
  X(EVP_CIPHER_fetch) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_ctrl)               \
  X(EVP_CIPHER_CTX_set_padding) X(EVP_aes_128_ecb) X(EVP_aes_192_ecb) X(EVP_aes_256_ecb)                \
  X(EVP_aes_256_cbc) X(EVP_EncryptInit_ex) X(EVP_EncryptInit_ex2) X(EVP_EncryptUpdate)                  \
  X(EVP_EncryptFinal_ex) X(EVP_DecryptInit_ex) X(EVP_DecryptInit_ex2) X(EVP_DecryptUpdate)              \
  X(EVP_DecryptFinal_ex)                                                                                \
  /* ZIP's key derivation and authentication */                                                         \
  X(PKCS5_PBKDF2_HMAC_SHA1) X(EVP_MAC_fetch) X(EVP_MAC_free) X(EVP_MAC_CTX_new) X(EVP_MAC_CTX_free)     \
  X(EVP_MAC_init) X(EVP_MAC_update) X(EVP_MAC_final) X(OSSL_PARAM_construct_utf8_string)                \
  X(OSSL_PARAM_construct_end)                                                                           \
  /* digests: 7z's key derivation, file checksums */                                                    \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)   \
  X(EVP_md5) X(EVP_sha256) X(EVP_sha512)
// clang-format on

// Each member has the type and the name of the library's function.
struct LibCrypto {
#define MORVANE_LIBCRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  MORVANE_LIBCRYPTO_CALLS(MORVANE_LIBCRYPTO_MEMBER)
#undef MORVANE_LIBCRYPTO_MEMBER
};

// The library, loaded on the first call from any thread and kept until the
// process ends, set up to keep its state until then too: its clean-up at
// exit would run while pool threads, which outlive main, may still use it.
// Throws base::ArchiveError (kind Io) when it cannot be loaded.
const LibCrypto& libcrypto();

}  // namespace morvane::base
