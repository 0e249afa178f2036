/*
 * Checks key derivation and sealing from the outside: Argon2id keys against libsodium and a stored
 * result, XChaCha20-Poly1305 output against libsodium's own, and the errors raised for bad
 * parameters and damaged data. The derivation tests build a KdfParams, derive a key and compare
 * its 32 bytes. The sealing tests share a fixture that derives one key before each test, then
 * seal, alter and open envelopes laid out as a 24-byte nonce, the ciphertext and a 16-byte tag.
 * Failures are followed through from_crypto_error as well, so the kind and text that callers see
 * are pinned too.
 */
#include "engine/crypto.h"
#include "base/error.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>

namespace morvane::vault {

using base::ArchiveError;
using base::ErrorKind;
namespace {

using Bytes = std::vector<uint8_t>;

// Cheap parameters for tests that do not time the derivation.
KdfParams quick_params() {
  // The salt comes from new_kdf_params and differs from call to call, so two calls give parameters
  // that derive different keys; keep the returned object to derive a key again.
  KdfParams p = new_kdf_params();
  p.iterations = 1;
  // The smallest memory cost accepted, as the refusal texts below state (1024..=1048576 KiB).
  p.memory_kib = 1024;
  return p;
}

TEST(KeyDerivationTest, MatchesAnIndependentSingleLaneArgon2id) {
  // libsodium implements Argon2id v1.3 with one lane on its own code base.
  KdfParams p = quick_params();
  // These three values must agree with the crypto_pwhash call below, which takes its memory limit
  // in bytes: 2048 KiB is passed as 2048 * 1024. The lane count has to be 1, as libsodium computes
  // no other.
  p.iterations = 3;
  p.memory_kib = 2048;
  p.parallelism = 1;
  const std::string pw = "correct horse";
  uint8_t expected[32];
  // sodium_init returns 0 the first time, 1 when the library was already set up and -1 on failure,
  // so both 0 and 1 are accepted.
  ASSERT_EQ(sodium_init() >= 0, true);
  ASSERT_EQ(crypto_pwhash(expected, sizeof expected, pw.data(), pw.size(), p.salt.data(), 3, 2048 * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  VaultKey key = derive_vault_key(pw, p);
  EXPECT_EQ(Bytes(key.data(), key.data() + 32), Bytes(expected, expected + 32));
}

TEST(KeyDerivationTest, KeysOfEarlierVaultsAreDerivedAgain) {
  // Lanes run on threads of their own; the key must stay the one a single
  // thread computes (here by libargon2 with threads = 1, at the writer's
  // defaults), or every vault written before would stop opening.
  KdfParams p = new_kdf_params();
  // A fixed salt replaces the random one, since the expected key holds for these bytes only. The
  // cast wraps modulo 256: index 15 gives 15 * 17 + 3 = 258, stored as 2.
  for (size_t i = 0; i < p.salt.size(); ++i) p.salt[i] = uint8_t(i * 17 + 3);
  // The expected bytes belong to four lanes; if the default changed, this stops the test with a
  // clear cause before the key comparison.
  ASSERT_EQ(p.parallelism, 4u);
  VaultKey key = derive_vault_key("correct horse battery staple", p);
  const Bytes expected = {0xe9, 0x59, 0x6d, 0xe9, 0x52, 0x8c, 0xee, 0x14, 0x57, 0xc2, 0x3f,
                          0x75, 0x06, 0x30, 0x43, 0x46, 0x09, 0x9d, 0x27, 0x90, 0xec, 0xe0,
                          0x2f, 0x1e, 0x33, 0xb4, 0x61, 0x8a, 0xd1, 0x54, 0xba, 0xd6};
  EXPECT_EQ(Bytes(key.data(), key.data() + 32), expected);
}

TEST(KeyDerivationTest, EveryParameterAndThePasswordMatter) {
  KdfParams p = quick_params();
  p.parallelism = 4;
  auto derive = [](std::string_view pw, const KdfParams& k) {
    VaultKey key = derive_vault_key(pw, k);
    return Bytes(key.data(), key.data() + 32);
  };
  Bytes base = derive("pw", p);
  EXPECT_EQ(derive("pw", p), base);
  // Each variant below starts again from p and changes one input, so a variant whose input was
  // ignored would derive an existing key and leave the set smaller.
  std::set<Bytes> seen{base};
  KdfParams q = p;
  q.parallelism = 1;
  seen.insert(derive("pw", q));
  q = p;
  q.iterations = 2;
  seen.insert(derive("pw", q));
  q = p;
  q.memory_kib = 2048;
  seen.insert(derive("pw", q));
  q = p;
  // Flips one bit in the last salt byte, which also catches a derivation that reads only part of
  // the salt.
  q.salt[15] ^= 1;
  seen.insert(derive("pw", q));
  seen.insert(derive("pw ", p));  // used as given: no trimming
  seen.insert(derive("", p));     // an empty password still derives a key
  // The base key plus six variants: lanes, iterations, memory, salt, trailing space and empty
  // password.
  EXPECT_EQ(seen.size(), 7u);
}

TEST(KeyDerivationTest, WriterDefaultsDerive) {
  KdfParams p = new_kdf_params();
  EXPECT_EQ(p.iterations, 3u);
  EXPECT_EQ(p.memory_kib, 65536u);
  EXPECT_EQ(p.parallelism, 4u);
  EXPECT_NE(new_kdf_params().salt, p.salt);
  VaultKey key = derive_vault_key("", p);
  EXPECT_NE(Bytes(key.data(), key.data() + 32), Bytes(32, 0));
}

TEST(KeyDerivationTest, HostileParametersAreRefusedInOrder) {
  struct Case {
    uint32_t iterations, memory_kib, parallelism;
    const char* text;
  };
  // Values sit just outside each limit, and some rows break several limits at once to pin the
  // order: {3, 1048577, 65} passes on iterations, then must report memory and not parallelism.
  const Case cases[] = {
      {0, 65536, 4, "Invalid Argon2 iterations count: 0 (must be 1..=100)"},
      {101, 65536, 4, "Invalid Argon2 iterations count: 101 (must be 1..=100)"},
      // Iterations are reported first even when everything is out of range.
      {101, 1023, 0, "Invalid Argon2 iterations count: 101 (must be 1..=100)"},
      {3, 1023, 4, "Invalid Argon2 memory cost: 1023 KiB (must be 1024..=1048576 KiB)"},
      {3, 1048577, 65, "Invalid Argon2 memory cost: 1048577 KiB (must be 1024..=1048576 KiB)"},
      {3, 0xFFFFFFFF, 4, "Invalid Argon2 memory cost: 4294967295 KiB (must be 1024..=1048576 KiB)"},
      {3, 65536, 0, "Invalid Argon2 parallelism: 0 (must be 1..=64)"},
      {3, 65536, 65, "Invalid Argon2 parallelism: 65 (must be 1..=64)"},
  };
  for (const Case& c : cases) {
    KdfParams p;
    p.iterations = c.iterations, p.memory_kib = c.memory_kib, p.parallelism = c.parallelism;
    try {
      derive_vault_key("secret-password", p);
      ADD_FAILURE() << c.text;
    } catch (const CryptoError& e) {
      EXPECT_EQ(e.kind(), CryptoError::Kind::KeyDerivation);
      EXPECT_EQ(std::string(e.what()), std::string("Key derivation failed: ") + c.text);
      // The password must not leak into an error text, which may end up in logs or on screen.
      EXPECT_EQ(std::string(e.what()).find("secret-password"), std::string::npos);
      EXPECT_EQ(std::string(from_crypto_error(e).what()),
                std::string("Encryption error: Key derivation failed: ") + c.text);
    }
  }
}

class SealingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so every test in the process uses the same random salt and therefore the same key,
    // although the derivation itself runs again for each test.
    static const KdfParams params = quick_params();
    key_ = derive_vault_key("pw", params);
  }
  VaultKey key_;
};

TEST_F(SealingTest, EnvelopeRoundTripAndFreshNonces) {
  for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(100000)}) {
    Bytes plain(n, 0x61);
    Bytes env = seal_envelope(key_, plain);
    // The overhead is the nonce and the tag, 24 + 16 = 40 bytes, so even an empty plaintext gives
    // a 40-byte envelope.
    ASSERT_EQ(env.size(), n + kEnvelopeOverhead);
    EXPECT_EQ(open_envelope(key_, env), plain);
    // Split by hand the way the readers do.
    Nonce nonce;
    std::copy(env.begin(), env.begin() + 24, nonce.begin());
    EXPECT_EQ(open(key_, nonce, std::span<const uint8_t>(env).subspan(24)), plain);
    // With the nonce given, sealing is deterministic: repeating it must reproduce everything after
    // the envelope's first 24 bytes.
    EXPECT_EQ(seal(key_, nonce, plain), Bytes(env.begin() + 24, env.end()));
  }
  // Same plaintext, same key: a new nonce and so new bytes every time.
  std::set<Bytes> nonces, envelopes;
  for (int i = 0; i < 64; ++i) {
    Bytes env = seal_envelope(key_, Bytes(16, 0));
    nonces.insert(Bytes(env.begin(), env.begin() + 24));
    envelopes.insert(env);
  }
  EXPECT_EQ(nonces.size(), 64u);
  EXPECT_EQ(envelopes.size(), 64u);
}

// Sealing runs on a different library than the one that defines the
// construction: both must give and take the same bytes, across the lengths
// where the vector code changes its stride.
TEST_F(SealingTest, SameBytesAsLibsodiumsOwnConstruction) {
  for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(63), size_t(64), size_t(65), size_t(255), size_t(256),
                   size_t(1000), size_t(65543), size_t(300000)}) {
    SCOPED_TRACE(n);
    // libsodium takes no null buffer, even for no bytes.
    Bytes plain(n + 1);
    randombytes_buf(plain.data(), n);
    // Shrinking a vector keeps its allocation, so data() stays non-null even when n is 0.
    plain.resize(n);
    const Nonce nonce = random_nonce();
    Bytes theirs(n + kTagSize);
    unsigned long long len = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(theirs.data(), &len, plain.data(), n, nullptr, 0, nullptr,
                                                         nonce.data(), key_.data()),
              0);
    const Bytes ours = seal(key_, nonce, plain);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(open(key_, nonce, theirs), plain);
    Bytes back(n + 1);
    EXPECT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(back.data(), &len, nullptr, ours.data(), ours.size(), nullptr,
                                                         0, nonce.data(), key_.data()),
              0);
    back.resize(n);
    EXPECT_EQ(back, plain);
  }
}

TEST_F(SealingTest, DamagedEnvelopesAndWrongKeysFail) {
  const Bytes plain = {'a', 'b', 'c'};
  // Bytes 0 to 23 are the nonce, 24 to 26 the ciphertext and 27 to 42 the tag; the offsets flipped
  // and cut below rely on this.
  const Bytes env = seal_envelope(key_, plain);  // 43 bytes
  VaultKey other = derive_vault_key("Pw", quick_params());

  auto flip = [&](size_t at) {
    Bytes b = env;
    b[at] ^= 0x01;
    return b;
  };
  struct Case {
    const char* name;
    Bytes envelope;
    const VaultKey* key;
    CryptoError::Kind kind;
  };
  // The expected kind turns on the nonce: with 24 bytes or more the failure counts as a failed
  // decryption, even if no whole tag follows, while 23 or fewer are invalid data.
  const auto Failed = CryptoError::Kind::DecryptionFailed;
  const auto Short = CryptoError::Kind::InvalidData;
  const Case cases[] = {
      {"nonce bit", flip(0), &key_, Failed},
      {"last nonce bit", flip(23), &key_, Failed},
      {"ciphertext bit", flip(25), &key_, Failed},
      {"tag bit", flip(42), &key_, Failed},
      {"wrong key", env, &other, Failed},
      {"last byte cut", Bytes(env.begin(), env.end() - 1), &key_, Failed},
      {"extra byte",
       [&] {
         Bytes b = env;
         b.push_back(0);
         return b;
       }(),
       &key_, Failed},
      {"tag only, no ciphertext", Bytes(env.begin(), env.begin() + 40), &key_, Failed},
      {"shorter than a tag", Bytes(env.begin(), env.begin() + 30), &key_, Failed},
      {"nonce only", Bytes(env.begin(), env.begin() + 24), &key_, Failed},
      {"shorter than a nonce", Bytes(env.begin(), env.begin() + 23), &key_, Short},
      {"empty", Bytes{}, &key_, Short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with known content, so output written before the tag was verified would show; on
    // failure the buffer may only be emptied or left as it was.
    Bytes out = {1, 2, 3};
    try {
      open_envelope(*c.key, c.envelope, out);
      ADD_FAILURE() << "opened";
    } catch (const CryptoError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_TRUE(out.empty() || out == Bytes({1, 2, 3})) << "no unauthenticated plaintext is handed out";
      ArchiveError a = from_crypto_error(e);
      if (c.kind == Failed) {
        EXPECT_EQ(a.kind(), ErrorKind::CorruptedData);
        EXPECT_STREQ(a.what(), "Archive data is corrupted on disk (cryptographic integrity check failed)");
      } else {
        EXPECT_EQ(a.kind(), ErrorKind::Encryption);
      }
    }
  }
}

// Covers both ways of moving, construction and assignment: the source must read as zeros
// afterwards, so that key bytes don't linger in an object no longer in use.
TEST(VaultKeyTest, MovedFromKeyIsWiped) {
  std::array<uint8_t, 32> raw;
  raw.fill(0xAB);
  VaultKey a(raw);
  VaultKey b(std::move(a));
  EXPECT_EQ(Bytes(a.data(), a.data() + 32), Bytes(32, 0));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(Bytes(b.data(), b.data() + 32), Bytes(32, 0xAB));
  VaultKey c;
  c = std::move(b);
  EXPECT_EQ(Bytes(b.data(), b.data() + 32), Bytes(32, 0));  // NOLINT(bugprone-use-after-move)
}

// Only a failed decryption becomes CorruptedData, with a fixed text; the other two kinds keep
// their own message behind the "Encryption error: " prefix.
TEST(CryptoErrorTest, BecomesTheArchiveErrorOfItsKind) {
  auto integrity = from_crypto_error(CryptoError::decryption_failed());
  EXPECT_EQ(integrity.kind(), ErrorKind::CorruptedData);
  EXPECT_STREQ(integrity.what(), "Archive data is corrupted on disk (cryptographic integrity check failed)");

  auto kdf = from_crypto_error(CryptoError::key_derivation("x"));
  EXPECT_EQ(kdf.kind(), ErrorKind::Encryption);
  EXPECT_STREQ(kdf.what(), "Encryption error: Key derivation failed: x");
  EXPECT_STREQ(from_crypto_error(CryptoError::invalid_data("short")).what(),
               "Encryption error: Invalid encrypted data: short");
}

}  // namespace
}  // namespace morvane::vault
