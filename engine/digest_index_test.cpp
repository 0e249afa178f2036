#include "engine/digest_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/hash.h"

namespace morvane::vault {
namespace {

using base::blake3;
using base::Blake3Digest;

Blake3Digest digest_of(uint64_t n) { return blake3(&n, sizeof n); }

TEST(DigestIndexTest, FindsEveryStoredDigestAndNoOther) {
  DigestIndex idx;
  constexpr uint32_t kCount = 200000;  // past several growths and digest blocks
  for (uint32_t i = 0; i < kCount; ++i) idx.insert(digest_of(i), i);
  EXPECT_EQ(idx.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(idx.find(digest_of(i)), i);
  for (uint64_t i = kCount; i < kCount + 1000; ++i) EXPECT_EQ(idx.find(digest_of(i)), std::nullopt);
  // A small fixed cost per chunk: the digest and a few slot bytes.
  EXPECT_LE(idx.memory_bytes(), size_t(kCount) * 56 + (size_t(1) << 20));
}

TEST(DigestIndexTest, DigestsSharingTheirHomeSlotStayApart) {
  // Only the first eight bytes choose the slot: digests alike there must
  // still be told apart by the rest.
  DigestIndex idx;
  std::vector<Blake3Digest> alike;
  for (uint8_t k = 0; k < 50; ++k) {
    Blake3Digest d{};
    d[31] = k;
    alike.push_back(d);
    idx.insert(d, k);
  }
  for (uint8_t k = 0; k < 50; ++k) EXPECT_EQ(idx.find(alike[k]), k);
  Blake3Digest other{};
  other[31] = 99;
  EXPECT_EQ(idx.find(other), std::nullopt);
  EXPECT_EQ(DigestIndex().find(other), std::nullopt);
}

}  // namespace
}  // namespace morvane::vault
