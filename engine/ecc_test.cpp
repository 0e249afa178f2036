/*
 * Checks encoding, rebuilding, joining and error texts of the parity code against fixed vectors
 * and a slow, independent evaluation of the same code. Encoding tests compare shards with that
 * evaluation or with known hex, and rebuilding tests drop shards through a bit mask and expect the
 * payload back. Tests that depend on the arithmetic kernel repeat their body under each one the
 * CPU offers; that choice is process-wide, so the wrapper puts the earlier kernel back afterwards.
 * Random payloads and samples come from fixed seeds, so a failure repeats from run to run.
 */
#include "engine/ecc.h"
#include "base/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "engine/ecc_internal.h"

namespace morvane::vault {

using base::ArchiveError;
using base::ErrorKind;
namespace {

using Bytes = std::vector<uint8_t>;

// Parses pairs of hex digits and lets single spaces stand between pairs. A lone last character is
// dropped, which is what lets a prefix cut just after a space parse cleanly.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Stepping back by one before the loop adds two moves on by a single character: in "0007 000B"
    // the space at index 4 gives 3, then 5, the start of the next pair. At index 0 the unsigned
    // wrap cancels out in the same way.
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The standard fixes the output sequence of mt19937, so a given length and seed give the same
// bytes on every platform.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// Runs `body` once with every kernel this CPU has, then restores the choice.
void for_each_kernel(const std::function<void()>& body) {
  // Read before the first switch, since afterwards the earlier choice could no longer be asked
  // for.
  const auto before = ecc_internal::current_kernel();
  for (auto name : ecc_internal::available_kernels()) {
    // Adds the kernel's name to failures raised inside the body. An ASSERT that fails in the body
    // leaves only the body, so the remaining kernels still run.
    SCOPED_TRACE(std::string("kernel ") + std::string(name));
    ASSERT_TRUE(ecc_internal::use_kernel(name));
    body();
  }
  ecc_internal::use_kernel(before);
}

// ---- An oracle straight from the definition of the code --------------------
//
// Polynomials over GF(2) multiplied by shift-and-add modulo the field
// polynomial, symbols converted through the basis by a GF(2) matrix inverse,
// and f found by solving the Vandermonde system of the 8 data points, then
// evaluated by Horner's rule. No table or interpolation formula is shared
// with the code under test.
class Oracle {
 public:
  // Prepares two inverses, both by Gauss-Jordan on a matrix with the identity appended: one over
  // GF(2) for turning polynomials into symbols, one over the field for turning data into
  // coefficients. When the left half has become the identity, the right half holds the inverse.
  Oracle() {
    // Invert the basis matrix (column j = basis element j) by Gauss-Jordan.
    std::array<uint32_t, 16> rows{};  // row r: bit j = bit r of basis j; bits 16.. = identity
    // Basis elements are columns, so each row gathers one bit from all sixteen of them. The matrix
    // then maps symbol bits to polynomial bits, and its inverse maps them back.
    for (int r = 0; r < 16; ++r) {
      for (int j = 0; j < 16; ++j) rows[r] |= uint32_t((kBasis[j] >> r) & 1) << j;
      rows[r] |= 1u << (16 + r);
    }
    for (int c = 0; c < 16; ++c) {
      // The search starts at row c because the rows above already hold pivots. It ends without a
      // bounds check because the basis elements are linearly independent, so a usable row always
      // remains.
      int p = c;
      while (!((rows[p] >> c) & 1)) ++p;
      std::swap(rows[p], rows[c]);
      // Clearing the column above the pivot as well as below it makes a separate back-substitution
      // pass unnecessary.
      for (int r = 0; r < 16; ++r) {
        if (r != c && ((rows[r] >> c) & 1)) rows[r] ^= rows[c];
      }
    }
    // Row r of the inverse is a mask: the polynomial bits whose XOR gives bit r of the symbol.
    for (int r = 0; r < 16; ++r) to_symbol_rows_[r] = uint16_t(rows[r] >> 16);
    // V^-1 for the points 0..7, so that f's coefficients are V^-1 d.
    std::array<std::array<uint16_t, 16>, 8> m{};
    // Row i holds the powers x^0 to x^7 of point i, followed by row i of the identity. For point 0
    // that is 1, 0, 0, ... because the power starts at 1 before the first multiplication by zero.
    for (int i = 0; i < 8; ++i) {
      uint16_t x = to_poly(uint16_t(i)), power = 1;
      for (int c = 0; c < 8; ++c) {
        m[i][c] = power;
        power = mul(power, x);
      }
      m[i][8 + i] = 1;
    }
    for (int c = 0; c < 8; ++c) {
      // Eight distinct points make the Vandermonde matrix invertible, so a nonzero pivot exists at
      // or below row c.
      int p = c;
      while (m[p][c] == 0) ++p;
      std::swap(m[p], m[c]);
      // Taken before the row is scaled, because scaling turns the pivot itself into 1.
      uint16_t f = inv(m[c][c]);
      for (auto& v : m[c]) v = mul(v, f);
      for (int r = 0; r < 8; ++r) {
        if (r == c || m[r][c] == 0) continue;
        // Must be a copy: the inner loop sets m[r][c] to zero when k reaches c, and the later
        // columns, including the appended half, still need the old factor. XOR serves as
        // subtraction here, since the field has characteristic 2.
        uint16_t g = m[r][c];
        for (int k = 0; k < 16; ++k) m[r][k] ^= mul(g, m[c][k]);
      }
    }
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) vinv_[r][c] = m[r][8 + c];
    }
  }

  // Codeword positions 0..15 of one run of 8 data symbols.
  std::array<uint16_t, 16> codeword(const std::array<uint16_t, 8>& data) const {
    // Multiplies the inverse Vandermonde matrix by the data, giving the coefficients of f with the
    // constant term first. Data symbols are converted to polynomial form first, as the
    // multiplication works only on that form.
    std::array<uint16_t, 8> coef{};
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) coef[r] ^= mul(vinv_[r][c], to_poly(data[c]));
    }
    std::array<uint16_t, 16> out{};
    // Positions 0..7 are evaluated too instead of being copied from the input, so they return the
    // data only if both inverses are right.
    for (int p = 0; p < 16; ++p) {
      uint16_t x = to_poly(uint16_t(p)), acc = 0;
      // Runs from the x^7 coefficient down to the constant; each step multiplies what has gathered
      // so far by x and adds the next coefficient.
      for (int c = 7; c >= 0; --c) acc = mul(acc, x) ^ coef[c];
      out[p] = to_symbol(acc);
    }
    return out;
  }

  // All 16 shards of a payload, laid out run by run.
  std::vector<Bytes> shards(const Bytes& payload) const {
    // Rounds up to whole runs: 17 bytes make 2 runs, hence shards of 4 bytes. An empty payload
    // gives 16 empty shards here, whereas the encoder returns no shards at all.
    const size_t runs = (payload.size() + 15) / 16;
    std::vector<Bytes> out(16, Bytes(2 * runs));
    for (size_t r = 0; r < runs; ++r) {
      std::array<uint16_t, 8> d{};
      for (size_t i = 0; i < 8; ++i) {
        // Supplies the zero padding of a short last run.
        auto byte = [&](size_t b) { return b < payload.size() ? payload[b] : uint8_t(0); };
        // The first byte of a pair is the high half. Symbol 3 of run 1, for example, comes from
        // bytes 22 and 23.
        d[i] = uint16_t(byte(16 * r + 2 * i) << 8 | byte(16 * r + 2 * i + 1));
      }
      auto cw = codeword(d);
      for (size_t s = 0; s < 16; ++s) {
        out[s][2 * r] = uint8_t(cw[s] >> 8);
        out[s][2 * r + 1] = uint8_t(cw[s]);
      }
    }
    return out;
  }

 private:
  // Entry j is the polynomial form of the symbol value 1 << j, so both the values and their order
  // matter. Symbol 3, for instance, stands for 1 ^ 44234 = 44235.
  static constexpr std::array<uint16_t, 16> kBasis = {1,     44234, 15374, 5694,  50562, 60718, 37196, 16402,
                                                      27800, 4312,  27250, 47360, 64952, 64308, 65336, 39198};

  // Multiplies in polynomial form, adding a shifted copy of a for each set bit of b. The shifted
  // copy is 32 bits wide so that the carry into bit 16 can still be seen.
  static uint16_t mul(uint16_t a, uint16_t b) {
    uint32_t r = 0, x = a;
    for (; b; b >>= 1) {
      if (b & 1) r ^= x;
      x <<= 1;
      // Reducing after every shift keeps x within 16 bits: 0x8000 doubled is 0x10000, which
      // becomes 0x002D.
      if (x & 0x10000) x ^= 0x1002D;
    }
    return uint16_t(r);
  }
  // The fifteen rounds multiply a^2, a^4, ... a^32768 together, and those exponents add up to
  // 65534. Zero has no inverse and comes out as zero; the constructor passes only nonzero pivots.
  static uint16_t inv(uint16_t a) {  // a^(2^16 - 2)
    uint16_t r = 1;
    for (int i = 0; i < 15; ++i) {
      a = mul(a, a);
      r = mul(r, a);
    }
    return r;
  }
  // XORs the basis elements picked by the set bits of the symbol, so symbol 0 is field element 0
  // and symbol 1 is field element 1.
  static uint16_t to_poly(uint16_t v) {
    uint16_t p = 0;
    for (int j = 0; j < 16; ++j) {
      if ((v >> j) & 1) p ^= kBasis[j];
    }
    return p;
  }
  uint16_t to_symbol(uint16_t p) const {
    uint16_t v = 0;
    // Bit r is the parity of the polynomial bits chosen by mask r, which is one row of a matrix
    // product over GF(2).
    for (int r = 0; r < 16; ++r) v |= uint16_t(std::popcount(uint16_t(to_symbol_rows_[r] & p)) & 1) << r;
    return v;
  }

  // Both tables are filled by the constructor and only read afterwards.
  std::array<uint16_t, 16> to_symbol_rows_{};
  std::array<std::array<uint16_t, 8>, 8> vinv_{};
};

const Oracle& oracle() {
  // Built on the first call and shared by later ones; the language guarantees that initialization
  // of a local static happens once even if threads race to it.
  static const Oracle o;
  return o;
}

// ---- Layout and known vectors ---------------------------------------------

TEST(EccLayoutTest, ShardLengthsAndCounts) {
  struct Case {
    uint64_t len, shard_len;
  };
  // The lengths sit on both sides of the 16-byte run boundary. The last is 32 MiB: 2097152 runs of
  // 2 bytes per shard.
  for (auto c : {Case{0, 0}, Case{1, 2}, Case{2, 2}, Case{15, 2}, Case{16, 2}, Case{17, 4}, Case{32, 4}, Case{33, 6},
                 Case{33554432, 4194304}}) {
    EXPECT_EQ(ecc_shard_len(c.len), c.shard_len) << c.len;
  }
  EXPECT_EQ(ecc_total_shard_count(EccLevel::Low), 10u);
  EXPECT_EQ(ecc_total_shard_count(EccLevel::Medium), 12u);
  EXPECT_EQ(ecc_total_shard_count(EccLevel::High), 16u);
  EXPECT_EQ(ecc_total_shard_count(EccLevel::None), 0u);
  EXPECT_EQ(ecc_level_from_code(2), EccLevel::High);
  EXPECT_EQ(ecc_level_from_code(3), std::nullopt);
  // 255 is the in-memory value of None, and it must not be accepted as a stored code.
  EXPECT_EQ(ecc_level_from_code(255), std::nullopt);
}

TEST(EccEncodeTest, KnownVectors) {
  // Parity at a position does not depend on the level, so lower levels store a prefix of this. Ten
  // characters cover two symbols with their spaces, and twenty cover four.
  const std::string high_4142 = "9EE1 8CE7 DFA3 3D6C 6E28 A38D 5344 2F6A";
  struct Case {
    const char* name;
    std::string payload, level_parity;
    EccLevel level;
  };
  // An empty parity string skips the comparison with fixed bytes; layout, counts and agreement
  // between the two encoders are still checked. In the three-run case each group of six bytes is
  // one parity shard.
  const Case cases[] = {
      {"0001 high", "0001", "0007 000B 0006 0009 0004 000E 000D 0005", EccLevel::High},
      {"4142 high", "4142", high_4142, EccLevel::High},
      {"4142 low", "4142", high_4142.substr(0, 10), EccLevel::Low},
      {"4142 medium", "4142", high_4142.substr(0, 20), EccLevel::Medium},
      {"one byte", "41", "", EccLevel::High},
      // 40 bytes: two whole runs and a short one; computed outside this code base.
      {"three runs", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627",
       "0b1f1b0f14a4 091d190d153a 0f1b1f0b1b94 0d191d091a0a 0317130731eb 011511053277 071317033adf 051115013943",
       EccLevel::High},
  };
  for_each_kernel([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Bytes payload = from_hex(c.payload);
      const auto shards = ecc_encode(payload, c.level);
      ASSERT_EQ(shards.size(), ecc_total_shard_count(c.level));
      const size_t s = ecc_shard_len(payload.size());
      for (const auto& shard : shards) EXPECT_EQ(shard.size(), s);
      // Data shards: the payload, two bytes per shard per run, zero-padded.
      Bytes joined;
      // Undoes the interleaving by hand, run by run and then shard by shard, so that the layout is
      // checked without relying on the join function.
      for (size_t r = 0; r < s / 2; ++r) {
        for (size_t i = 0; i < 8; ++i)
          joined.insert(joined.end(), shards[i].begin() + 2 * r, shards[i].begin() + 2 * r + 2);
      }
      Bytes padded = payload;
      // Eight shards of s bytes hold the payload rounded up to whole runs: 40 bytes become 48,
      // with zeros added.
      padded.resize(8 * s);
      EXPECT_EQ(joined, padded);
      if (!c.level_parity.empty()) {
        Bytes parity;
        for (size_t j = 8; j < shards.size(); ++j) parity.insert(parity.end(), shards[j].begin(), shards[j].end());
        EXPECT_EQ(parity, from_hex(c.level_parity));
      }
      EXPECT_EQ(ecc_encode_parity(payload, c.level), EccShards(shards.begin() + 8, shards.end()));
    }
  });
}

TEST(EccEncodeTest, ZeroDataGivesZeroParityAndEmptyGivesNoShards) {
  // Data of all zeros gives the zero polynomial, whose value is zero at every parity position. An
  // empty payload is a separate case: it yields no shards, not shards of length zero.
  for (auto level : {EccLevel::Low, EccLevel::Medium, EccLevel::High}) {
    EXPECT_TRUE(ecc_encode({}, level).empty());
    for (const auto& shard : ecc_encode(Bytes(1000, 0), level)) {
      EXPECT_EQ(std::count(shard.begin(), shard.end(), 0), std::ptrdiff_t(shard.size()));
    }
  }
}

// Lengths around the vector kernels' 32-run (512-byte) steps, against the oracle.
TEST(EccEncodeTest, MatchesDirectEvaluationOverManyRuns) {
  for_each_kernel([] {
    // 511 and 512 both fill 32 runs, the former with a padded last byte; 513 spills into a 33rd.
    // The last length, 1573, makes 99 runs: three full steps and three runs left over.
    for (size_t len : {17u, 511u, 512u, 513u, 1000u, 3 * 512u + 37u}) {
      const Bytes payload = random_bytes(len, uint32_t(len));
      // The oracle gives all 16 positions, so one result per length serves the three levels, each
      // comparing only as many shards as it has.
      const auto expected = oracle().shards(payload);
      for (auto level : {EccLevel::Low, EccLevel::Medium, EccLevel::High}) {
        SCOPED_TRACE("len " + std::to_string(len) + " level " + std::to_string(int(level)));
        const auto shards = ecc_encode(payload, level);
        ASSERT_EQ(shards.size(), ecc_total_shard_count(level));
        for (size_t s = 0; s < shards.size(); ++s) EXPECT_EQ(shards[s], expected[s]) << "shard " << s;
      }
    }
  });
}

TEST(EccEncodeTest, LevelWithoutParityIsAnEccError) {
  const Bytes payload = {1, 2, 3};
  // The enum has a fixed underlying type, so casting 3 or 17 to it is well defined and reaches the
  // encoder as an unnamed level.
  for (auto level : {EccLevel::None, EccLevel(3), EccLevel(17)}) {
    for (auto encode : {&ecc_encode, &ecc_encode_parity}) {
      try {
        encode(payload, level);
        ADD_FAILURE() << "no error for level " << int(level);
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Ecc);
        // The number is the raw level value, so None appears as 255.
        EXPECT_EQ(std::string(e.what()),
                  "ECC error: Invalid parameters: unsupported parity level " + std::to_string(int(level)));
      }
    }
  }
}

TEST(EccEncodeTest, SafeFromManyThreadsAtOnce) {
  const Bytes payload = random_bytes(5000, 7);
  // Computed before the threads start and only read by them. The atomic counter is the one thing
  // they write in common, and it is judged after all have joined.
  const auto expected = oracle().shards(payload);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto level = EccLevel(t % 3);
      for (int i = 0; i < 20; ++i) {
        auto parity = ecc_encode_parity(payload, level);
        for (size_t j = 0; j < parity.size(); ++j) mismatches += parity[j] != expected[8 + j];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---- Rebuilding --------------------------------------------------------------

std::vector<EccShardSlot> slots_without(const EccShards& shards, uint32_t lost_mask) {
  // Bit p of the mask drops shard p. The slots are views into the caller's shards, which must
  // outlive them and must not be resized meanwhile.
  std::vector<EccShardSlot> slots;
  for (size_t p = 0; p < shards.size(); ++p) {
    if ((lost_mask >> p) & 1) {
      slots.emplace_back(std::nullopt);
    } else {
      slots.emplace_back(std::span<const uint8_t>(shards[p]));
    }
  }
  return slots;
}

// Lost shards of every kind (data only, parity only, mixed, of every count up
// to the parity count) rebuild the payload: every such set at low and medium,
// every set of exactly eight at high and a sample of the smaller ones. The
// payload is short, so this exercises the decoder's choice of shards; the
// kernels are compared on long payloads below.
TEST(EccRebuildTest, EverySufficientSubsetRebuilds) {
  // The fixed seed makes the sample at the high level the same set of masks on each run.
  std::mt19937 rng(1);
  for (auto level : {EccLevel::Low, EccLevel::Medium, EccLevel::High}) {
    const Bytes payload = random_bytes(77, 11 + int(level));
    const auto shards = ecc_encode(payload, level);
    const size_t n = shards.size(), p = n - 8;
    size_t tried = 0;
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
      const size_t lost = size_t(std::popcount(mask));
      // The generator is reached only for high-level masks that lose fewer than eight shards, and
      // about one in 64 of those is kept. Masks that lose more than the parity count cannot be
      // rebuilt and are left to the failure tests.
      if (lost > p || (level == EccLevel::High && lost < p && rng() % 64 != 0)) continue;
      ++tried;
      ASSERT_EQ(ecc_rebuild_payload(slots_without(shards, mask), level, payload.size()), payload)
          << "level " << int(level) << " lost " << mask;
    }
    // Guards against a filter that skips nearly everything. At the low level 1 + 10 + 45 = 56
    // masks qualify, against a bound of 20.
    EXPECT_GT(tried, n * p);
  }
}

// Payloads long enough for the vector kernels, with the worst losses.
TEST(EccRebuildTest, LongPayloadsRebuildAcrossVectorSteps) {
  // 1609 bytes make 101 runs: three 32-run steps, then five runs that do not fill a step.
  const Bytes payload = random_bytes(16 * 100 + 9, 3);
  // Encoded once, outside the kernel loop, so every kernel decodes the same shards.
  const auto shards = ecc_encode(payload, EccLevel::High);
  for_each_kernel([&] {
    // The masks lose, in turn: all data; half the data with half the parity; alternating positions
    // of both; one data shard; one parity shard, which leaves no data to compute; and the middle
    // four of each half.
    for (uint32_t mask : {0x00FFu, 0x0F0Fu, 0xAA00u | 0x55u, 0x0001u, 0x8000u, 0x3C3Cu}) {
      auto data = ecc_reconstruct_data(slots_without(shards, mask), EccLevel::High);
      ASSERT_EQ(data.size(), 8u);
      for (size_t i = 0; i < 8; ++i) EXPECT_EQ(data[i], shards[i]) << "lost " << mask << " shard " << i;
    }
  });
}

// The reader's recovery: re-cut the damaged payload, drop the damaged data
// shards, rebuild from the rest and the stored parity.
TEST(EccRebuildTest, DamagedPayloadRebuildsFromStoredParity) {
  const Bytes payload = random_bytes(1 << 16, 5);
  for (auto level : {EccLevel::Low, EccLevel::Medium, EccLevel::High}) {
    const auto parity = ecc_encode_parity(payload, level);
    Bytes damaged = payload;
    // Bytes 0..1 of each run sit in shard 0, bytes 6..7 in shard 3.
    for (size_t r = 0; r < damaged.size() / 16; r += 97) damaged[16 * r + 1] ^= 0x5A;
    // Damage is confined to symbols 0 and 3 of the affected runs, so only two data shards are bad.
    // That is exactly what the low level can replace.
    for (size_t r = 0; r < damaged.size() / 16; r += 13) damaged[16 * r + 6] ^= 0xFF;
    auto data = ecc_data_shards(damaged);
    std::vector<EccShardSlot> slots;
    for (size_t i = 0; i < 8; ++i) slots.emplace_back(std::span<const uint8_t>(data[i]));
    for (const auto& s : parity) slots.emplace_back(std::span<const uint8_t>(s));
    // The decoder returns present data shards as given and does not detect damage, so the bad ones
    // have to be marked missing before the call.
    slots[0].reset();
    slots[3].reset();
    EXPECT_EQ(ecc_rebuild_payload(slots, level, payload.size()), payload) << int(level);
  }
}

TEST(EccRebuildTest, FailuresAreEccErrors) {
  const Bytes payload = random_bytes(40, 9);
  const auto low = ecc_encode(payload, EccLevel::Low);
  const auto high = ecc_encode(payload, EccLevel::High);
  // Shards here are 6 bytes long. The altered ones differ by two bytes because a single missing
  // byte would be padded back to the right length and pass unnoticed.
  Bytes short_shard(high[9].begin(), high[9].end() - 2);
  Bytes long_shard = high[9];
  long_shard.insert(long_shard.end(), {1, 2});
  const Bytes empty;

  struct Case {
    const char* name;
    std::vector<EccShardSlot> slots;
    EccLevel level;
    EccError::Kind kind;
    std::string text;
  };
  // Losing 0x1FF removes shards 0..8 and leaves seven, one short of what is needed.
  auto high_slots = [&](uint32_t lost) { return slots_without(high, lost); };
  // Takes the slot list by value, so each case alters its own copy. The replacement is stored as a
  // view, which is why the altered shards are named locals that outlive the cases.
  auto with = [](std::vector<EccShardSlot> s, size_t p, const Bytes& b) {
    s[p] = std::span<const uint8_t>(b);
    return s;
  };
  // In the two length cases only shard 0 is lost, so shards 1..8 would suffice without the altered
  // shard 9; the expected error shows that lengths are compared across surplus shards too. The
  // cases with a bad level supply all 16 shards, so only the level can be at fault.
  std::vector<Case> cases = {
      {"nine lost at high", high_slots(0x1FF), EccLevel::High, EccError::Kind::ReedSolomon,
       "Reed-Solomon error: too few shards present: 7 of 8 needed"},
      {"three lost at low", slots_without(low, 0x7), EccLevel::Low, EccError::Kind::ReedSolomon,
       "Reed-Solomon error: too few shards present: 7 of 8 needed"},
      {"nothing present", std::vector<EccShardSlot>(16), EccLevel::High, EccError::Kind::ReedSolomon,
       "Reed-Solomon error: too few shards present: 0 of 8 needed"},
      {"no slots",
       {},
       EccLevel::High,
       EccError::Kind::ReedSolomon,
       "Reed-Solomon error: too few shards present: 0 of 8 needed"},
      {"shorter shard", with(high_slots(0x1), 9, short_shard), EccLevel::High, EccError::Kind::ReedSolomon,
       "Reed-Solomon error: shards differ in length"},
      {"longer shard", with(high_slots(0x1), 9, long_shard), EccLevel::High, EccError::Kind::ReedSolomon,
       "Reed-Solomon error: shards differ in length"},
      {"empty shards", std::vector<EccShardSlot>(8, std::span<const uint8_t>(empty)), EccLevel::High,
       EccError::Kind::ReedSolomon, "Reed-Solomon error: shards are empty"},
      {"level none", high_slots(0), EccLevel::None, EccError::Kind::InvalidParameters,
       "Invalid parameters: unsupported parity level 255"},
      {"level code 3", high_slots(0), EccLevel(3), EccError::Kind::InvalidParameters,
       "Invalid parameters: unsupported parity level 3"},
      {"seventeen empty slots", std::vector<EccShardSlot>(17), EccLevel::High, EccError::Kind::ReedSolomon,
       "Reed-Solomon error: too few shards present: 0 of 8 needed"},
      // A low-level decoder uses positions 0..9 only: parity at 10..15 cannot stand in.
      {"parity beyond the level", slots_without(high, 0x7), EccLevel::Low, EccError::Kind::ReedSolomon,
       "Reed-Solomon error: too few shards present: 7 of 8 needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ecc_reconstruct_data(c.slots, c.level);
      ADD_FAILURE() << "no error";
    } catch (const EccError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(std::string(e.what()), c.text);
      EXPECT_THAT(from_ecc_error(e).what(), ::testing::StartsWith("ECC error: "));
    }
  }
}

TEST(EccRebuildTest, OddShardsReadAsZeroPadded) {
  // A 1-byte payload: shard 0 is the byte and a zero. Handing the decoder the
  // byte alone (odd length) must give the same rebuild.
  const Bytes payload = {0x41};
  const auto shards = ecc_encode(payload, EccLevel::Low);
  const Bytes odd = {0x41};
  auto slots = slots_without(shards, 0x2);  // shard 1 lost
  slots[0] = std::span<const uint8_t>(odd);
  EXPECT_EQ(ecc_rebuild_payload(slots, EccLevel::Low, 1), payload);
  // The rebuilt data shard is the padded two-byte form, while the joined payload above is cut back
  // to one byte by its length.
  auto data = ecc_reconstruct_data(slots, EccLevel::Low);
  EXPECT_EQ(data[0], (Bytes{0x41, 0x00}));
}

TEST(EccRebuildTest, ExtraParityBeyondTheLevelIsIgnored) {
  const Bytes payload = random_bytes(100, 4);
  auto shards = ecc_encode(payload, EccLevel::High);
  shards[12].assign(shards[12].size(), 0xEE);  // garbage a low-level decoder must not read
  shards[15].resize(3);                        // and of the wrong length
  // With shards 0 and 1 lost, the low level needs every one of positions 2..9, and none of the
  // altered ones is among them.
  auto slots = slots_without(shards, 0x3);
  EXPECT_EQ(ecc_rebuild_payload(slots, EccLevel::Low, payload.size()), payload);
  // A block may list more shards than a codeword has positions.
  const Bytes odd_one(7, 1);
  const auto intact = ecc_encode(payload, EccLevel::High);
  slots = slots_without(intact, 0xF0);
  // The true shards are 14 bytes long and these would pad to 8, so counting even one of them would
  // raise the length error.
  for (int extra = 0; extra < 1000; ++extra) slots.emplace_back(std::span<const uint8_t>(odd_one));
  EXPECT_EQ(ecc_rebuild_payload(slots, EccLevel::High, payload.size()), payload);
}

TEST(EccJoinTest, JoinIsTheInverseOfTheCutAndChecksItsInput) {
  for (size_t len : {1u, 16u, 17u, 1000u}) {
    const Bytes payload = random_bytes(len, uint32_t(len));
    const auto data = ecc_data_shards(payload);
    const auto all = ecc_encode(payload, EccLevel::Low);
    // The data shards are the same at every level, so comparing with one level is enough.
    EXPECT_EQ(data, EccShards(all.begin(), all.begin() + 8));
    EXPECT_EQ(ecc_join_data_shards(data, len), payload);
  }
  EXPECT_TRUE(ecc_data_shards({}).empty());

  const auto data = ecc_data_shards(random_bytes(40, 1));  // 8 shards of 6 bytes
  // The join, unlike the decoder, does not pad odd shards, so one missing byte is already an
  // error.
  auto unequal = data;
  unequal[5].pop_back();
  struct Case {
    const char* name;
    EccShards shards;
    uint64_t len;
    std::string text;
  };
  const Case cases[] = {
      {"seven shards", EccShards(data.begin(), data.begin() + 7), 40,
       "Reed-Solomon error: expected 8 data shards, got 7"},
      {"unequal", unequal, 40, "Reed-Solomon error: data shards differ in length"},
      {"too short", data, 49, "Reed-Solomon error: data shards hold fewer than 49 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ecc_join_data_shards(c.shards, c.len);
      ADD_FAILURE() << "no error";
    } catch (const EccError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  // All 48 bytes may be asked for although the payload had 40: the join knows only the capacity,
  // so padding comes back when the given length covers it.
  EXPECT_EQ(ecc_join_data_shards(data, 48).size(), 48u);
}

TEST(EccErrorTest, BecomesAnEccArchiveError) {
  // The prefixes nest: the inner one names the kind of EccError, the outer one comes from the
  // conversion to ArchiveError.
  EXPECT_STREQ(from_ecc_error(EccError::invalid_parameters("y")).what(), "ECC error: Invalid parameters: y");
  EXPECT_STREQ(from_ecc_error(EccError::reed_solomon("too few shards")).what(),
               "ECC error: Reed-Solomon error: too few shards");
}

}  // namespace
}  // namespace morvane::vault
