// Reed-Solomon parity of vault chunks (code and shard layout in ecc.h).
//
// Our own code, because the vault format fixes the field basis, the
// evaluation points and the byte layout, and no library produces them.
//
// Every operation here is a GF(2^16)-linear map from the 8 symbols of a run
// to a few output symbols: encoding evaluates the data polynomial at the
// parity points, rebuilding evaluates the polynomial through 8 present
// points at the missing data points. Both are Lagrange interpolation, so one
// matrix of coefficients per map (built once per level, or once per rebuild)
// describes the whole job. Multiplication by a constant is also GF(2)-linear
// on the 16 bits of a symbol, so the map is a sum over the 16 input bytes of
// a run of byte-indexed contributions. That gives three kernels over the same
// tables:
//
//   table   portable: per run, 16 lookups of a 256-entry table of packed
//           output symbols, XORed together.
//   avx2    32 runs at a time, bytes transposed into vectors, each byte map
//           split into two 16-entry nibble tables applied with PSHUFB.
//   gfni    as avx2, but each byte map is one 8x8 bit matrix applied with
//           GF2P8AFFINEQB.
//
// The fastest kernel the CPU supports is picked at first use.
#include "engine/ecc.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/ecc_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MORVANE_ECC_X86 1
#endif

namespace morvane::vault {

using base::ArchiveError;

namespace {

// ---- The field ------------------------------------------------------------

// x^16 + x^5 + x^3 + x^2 + 1; bit i is the coefficient of x^i.
constexpr uint32_t kFieldPolynomial = 0x1002D;
constexpr uint32_t kFieldOrder = 65535;  // size of the multiplicative group
// The symbol basis: symbol bit j stands for this element, in polynomial form.
constexpr std::array<uint16_t, 16> kBasis = {1,     44234, 15374, 5694,  50562, 60718, 37196, 16402,
                                             27800, 4312,  27250, 47360, 64952, 64308, 65336, 39198};

// Logarithm and antilogarithm tables over symbol values, with x as the
// generator: exp[k] is the symbol of x^k (twice over, so that sums of two
// logarithms need no reduction).
struct Field {
  std::vector<uint16_t> log = std::vector<uint16_t>(65536);
  std::vector<uint16_t> exp = std::vector<uint16_t>(2 * kFieldOrder);

  Field() {
    std::vector<uint16_t> to_poly(65536), to_symbol(65536);
    for (uint32_t v = 1; v < 65536; ++v) to_poly[v] = to_poly[v & (v - 1)] ^ kBasis[std::countr_zero(v)];
    for (uint32_t v = 0; v < 65536; ++v) to_symbol[to_poly[v]] = uint16_t(v);
    uint32_t x = 1;
    for (uint32_t k = 0; k < kFieldOrder; ++k) {
      uint16_t s = to_symbol[x];
      exp[k] = exp[k + kFieldOrder] = s;
      log[s] = uint16_t(k);
      x <<= 1;
      if (x & 0x10000) x ^= kFieldPolynomial;
    }
  }

  uint16_t mul(uint16_t a, uint16_t b) const { return (a == 0 || b == 0) ? 0 : exp[size_t(log[a]) + log[b]]; }
  // REQUIRES: a != 0.
  uint16_t inv(uint16_t a) const { return exp[kFieldOrder - log[a]]; }
};

const Field& field() {
  static const Field f;
  return f;
}

using Coefficients = std::array<uint16_t, kEccDataShards>;

// c such that f(target) = sum of c[i] * f(points[i]) for every polynomial f
// of degree below 8. REQUIRES: distinct points.
Coefficients lagrange(const std::array<uint16_t, kEccDataShards>& points, uint16_t target) {
  const Field& f = field();
  Coefficients c{};
  for (size_t i = 0; i < kEccDataShards; ++i) {
    uint16_t num = 1, den = 1;
    for (size_t l = 0; l < kEccDataShards; ++l) {
      if (l == i) continue;
      num = f.mul(num, target ^ points[l]);
      den = f.mul(den, points[i] ^ points[l]);
    }
    c[i] = f.mul(num, f.inv(den));
  }
  return c;
}

// ---- A linear map from the 8 symbols of a run to up to 8 symbols -----------

constexpr size_t kRunBytes = 2 * kEccDataShards;
// The vector kernels work on this many runs at a time; shorter jobs use the
// table kernel alone.
constexpr size_t kMinVectorRuns = 32;

struct LinearMap {
  size_t outputs;  // output symbols per run, 1..8
  size_t words;    // 64-bit words per table entry: 1 (up to 4 outputs) or 2
  // [input byte k][byte value][words]: the output symbols (big-endian, packed
  // in order) that input byte k of a run contributes.
  std::vector<uint64_t> table;
  // The same byte maps for the vector kernels, per output byte (below
  // 2 * outputs) and input byte; filled only when asked for.
  alignas(32) uint8_t nibble[kRunBytes][kRunBytes][2][32];  // low, high nibble
  uint64_t affine[kRunBytes][kRunBytes];                    // GF2P8AFFINEQB matrices

  // rows[j]: the coefficients of output symbol j.
  LinearMap(const std::vector<Coefficients>& rows, bool vector_forms);
};

LinearMap::LinearMap(const std::vector<Coefficients>& rows, bool vector_forms)
    : outputs(rows.size()), words(rows.size() <= 4 ? 1 : 2), table(kRunBytes * 256 * words) {
  const Field& f = field();
  const size_t out_bytes = 2 * outputs;
  for (size_t k = 0; k < kRunBytes; ++k) {
    // Input byte k is the high byte of symbol k/2 when k is even (big-endian).
    const size_t i = k / 2;
    const unsigned shift = (k % 2 == 0) ? 8 : 0;
    uint64_t* t = &table[k * 256 * words];
    for (unsigned bit = 0; bit < 8; ++bit) {
      uint8_t bytes[16] = {};
      const uint16_t sym = uint16_t(1u << (bit + shift));
      for (size_t j = 0; j < outputs; ++j) {
        uint16_t v = f.mul(rows[j][i], sym);
        bytes[2 * j] = uint8_t(v >> 8);
        bytes[2 * j + 1] = uint8_t(v);
      }
      std::memcpy(t + (1u << bit) * words, bytes, 8 * words);
    }
    // Multiplication by a constant is linear over GF(2): every entry is the
    // sum of its single-bit entries.
    for (unsigned b = 3; b < 256; ++b) {
      if ((b & (b - 1)) == 0) continue;
      for (size_t w = 0; w < words; ++w)
        t[b * words + w] = t[(b & (b - 1)) * words + w] ^ t[(b & (0u - b)) * words + w];
    }
    if (!vector_forms) continue;
    auto entry_byte = [&](unsigned b, size_t m) { return reinterpret_cast<const uint8_t*>(t + b * words)[m]; };
    for (size_t m = 0; m < out_bytes; ++m) {
      for (unsigned n = 0; n < 32; ++n) {
        nibble[m][k][0][n] = entry_byte(n % 16, m);
        nibble[m][k][1][n] = entry_byte((n % 16) << 4, m);
      }
      // Row for output bit r sits in byte 7 - r of the matrix.
      uint64_t matrix = 0;
      for (unsigned r = 0; r < 8; ++r) {
        uint64_t row = 0;
        for (unsigned bit = 0; bit < 8; ++bit) row |= uint64_t((entry_byte(1u << bit, m) >> r) & 1) << bit;
        matrix |= row << (8 * (7 - r));
      }
      affine[m][k] = matrix;
    }
  }
}

// Where a kernel finds its input: symbol i of run r is the two bytes at
// in[i] + r * stride. Encoding reads the payload (stride 16), rebuilding reads
// eight shards (stride 2). Output symbol j of run r goes to out[j] + 2r.
struct Runs {
  std::array<const uint8_t*, kEccDataShards> in;
  size_t stride;
  std::array<uint8_t*, kEccDataShards> out;
  size_t count;

  Runs skip(size_t runs) const {
    Runs r = *this;
    for (auto& p : r.in) p += runs * stride;
    for (auto& p : r.out) p = p ? p + 2 * runs : p;
    r.count -= runs;
    return r;
  }
};

template <size_t Words>
void table_kernel_n(const LinearMap& map, const Runs& runs) {
  const uint64_t* t = map.table.data();
  for (size_t r = 0; r < runs.count; ++r) {
    uint64_t acc[Words] = {};
    for (size_t i = 0; i < kEccDataShards; ++i) {
      const uint8_t* p = runs.in[i] + r * runs.stride;
      const uint64_t* hi = t + ((2 * i) * 256 + p[0]) * Words;
      const uint64_t* lo = t + ((2 * i + 1) * 256 + p[1]) * Words;
      for (size_t w = 0; w < Words; ++w) acc[w] ^= hi[w] ^ lo[w];
    }
    uint8_t bytes[8 * Words];
    std::memcpy(bytes, acc, sizeof bytes);
    for (size_t j = 0; j < map.outputs; ++j) std::memcpy(runs.out[j] + 2 * r, bytes + 2 * j, 2);
  }
}

void table_kernel(const LinearMap& map, const Runs& runs) {
  if (map.words == 1) {
    table_kernel_n<1>(map, runs);
  } else {
    table_kernel_n<2>(map, runs);
  }
}

#ifdef MORVANE_ECC_X86

// Vector kernels: 32 runs per step. X[k] holds input byte k of the 32 runs
// (runs 0..15 in the low lane, 16..31 in the high lane); Y[m] holds output
// byte m in the same order.
constexpr size_t kVectorRuns = kMinVectorRuns;

// Sixteen contiguous 16-byte runs per lane, transposed so that X[k] holds
// byte k of each run.
[[gnu::always_inline, gnu::target("avx2")]] inline void load_payload_runs(const uint8_t* p, __m256i x[16]) {
  __m256i a[16], b[16];
  for (size_t t = 0; t < 16; ++t) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * t));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * (t + 16)));
    a[t] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  // b[t], b[t+8]: bytes 0..7, 8..15 of runs 2t, 2t+1.
  for (size_t t = 0; t < 8; ++t) {
    b[t] = _mm256_unpacklo_epi8(a[2 * t], a[2 * t + 1]);
    b[t + 8] = _mm256_unpackhi_epi8(a[2 * t], a[2 * t + 1]);
  }
  // a[4q + u]: bytes 4q..4q+3 of runs 4u..4u+3.
  for (size_t h = 0; h < 2; ++h) {
    for (size_t u = 0; u < 4; ++u) {
      a[(2 * h) * 4 + u] = _mm256_unpacklo_epi16(b[8 * h + 2 * u], b[8 * h + 2 * u + 1]);
      a[(2 * h + 1) * 4 + u] = _mm256_unpackhi_epi16(b[8 * h + 2 * u], b[8 * h + 2 * u + 1]);
    }
  }
  // b[2o + v]: bytes 2o, 2o+1 of runs 8v..8v+7.
  for (size_t q = 0; q < 4; ++q) {
    for (size_t v = 0; v < 2; ++v) {
      b[(2 * q) * 2 + v] = _mm256_unpacklo_epi32(a[4 * q + 2 * v], a[4 * q + 2 * v + 1]);
      b[(2 * q + 1) * 2 + v] = _mm256_unpackhi_epi32(a[4 * q + 2 * v], a[4 * q + 2 * v + 1]);
    }
  }
  for (size_t o = 0; o < 8; ++o) {
    x[2 * o] = _mm256_unpacklo_epi64(b[2 * o], b[2 * o + 1]);
    x[2 * o + 1] = _mm256_unpackhi_epi64(b[2 * o], b[2 * o + 1]);
  }
}

// Eight shards, 64 bytes each (32 runs): split every shard into its high
// (even) and low (odd) bytes.
[[gnu::always_inline, gnu::target("avx2")]] inline void load_shard_runs(const Runs& runs, size_t r, __m256i x[16]) {
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  for (size_t i = 0; i < kEccDataShards; ++i) {
    const uint8_t* p = runs.in[i] + 2 * r;
    __m256i v0 = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), split);
    __m256i v1 = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), split);
    v0 = _mm256_permute4x64_epi64(v0, 0xD8);  // even bytes of runs 0..15 | odd bytes
    v1 = _mm256_permute4x64_epi64(v1, 0xD8);  // the same for runs 16..31
    x[2 * i] = _mm256_permute2x128_si256(v0, v1, 0x20);
    x[2 * i + 1] = _mm256_permute2x128_si256(v0, v1, 0x31);
  }
}

[[gnu::always_inline, gnu::target("avx2")]] inline void store_runs(const Runs& runs, size_t r, size_t outputs,
                                                                   const __m256i y[16]) {
  for (size_t j = 0; j < outputs; ++j) {
    __m256i lo = _mm256_unpacklo_epi8(y[2 * j], y[2 * j + 1]);  // runs 0..7 | 16..23
    __m256i hi = _mm256_unpackhi_epi8(y[2 * j], y[2 * j + 1]);  // runs 8..15 | 24..31
    uint8_t* p = runs.out[j] + 2 * r;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}

[[gnu::always_inline, gnu::target("avx2")]] inline void load_runs(const Runs& runs, size_t r, __m256i x[16]) {
  if (runs.stride == kRunBytes) {
    load_payload_runs(runs.in[0] + r * kRunBytes, x);
  } else {
    load_shard_runs(runs, r, x);
  }
}

// Each vector kernel runs whole steps of 32 runs, then the table kernel for
// the rest. REQUIRES: stride 16 with in[i] = in[0] + 2i, or stride 2.
template <size_t Outputs>
[[gnu::target("avx2")]] void avx2_kernel_n(const LinearMap& map, const Runs& runs) {
  const __m256i mask = _mm256_set1_epi8(0x0F);
  size_t r = 0;
  for (; r + kVectorRuns <= runs.count; r += kVectorRuns) {
    __m256i x[16], y[2 * Outputs];
    load_runs(runs, r, x);
    for (size_t o = 0; o < 2 * Outputs; ++o) y[o] = _mm256_setzero_si256();
    for (size_t k = 0; k < kRunBytes; ++k) {
      __m256i lo = _mm256_and_si256(x[k], mask);
      __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x[k], 4), mask);
      for (size_t o = 0; o < 2 * Outputs; ++o) {
        __m256i tl = _mm256_load_si256(reinterpret_cast<const __m256i*>(map.nibble[o][k][0]));
        __m256i th = _mm256_load_si256(reinterpret_cast<const __m256i*>(map.nibble[o][k][1]));
        y[o] = _mm256_xor_si256(y[o], _mm256_xor_si256(_mm256_shuffle_epi8(tl, lo), _mm256_shuffle_epi8(th, hi)));
      }
    }
    store_runs(runs, r, Outputs, y);
  }
  if (r < runs.count) table_kernel(map, runs.skip(r));
}

template <size_t Outputs>
[[gnu::target("avx2,gfni")]] void gfni_kernel_n(const LinearMap& map, const Runs& runs) {
  size_t r = 0;
  for (; r + kVectorRuns <= runs.count; r += kVectorRuns) {
    __m256i x[16], y[2 * Outputs];
    load_runs(runs, r, x);
    for (size_t o = 0; o < 2 * Outputs; ++o) {
      __m256i acc = _mm256_setzero_si256();
      for (size_t k = 0; k < kRunBytes; ++k) {
        __m256i a = _mm256_set1_epi64x(int64_t(map.affine[o][k]));
        acc = _mm256_xor_si256(acc, _mm256_gf2p8affine_epi64_epi8(x[k], a, 0));
      }
      y[o] = acc;
    }
    store_runs(runs, r, Outputs, y);
  }
  if (r < runs.count) table_kernel(map, runs.skip(r));
}

// Kernels are specialised on the output count, so that the loops unroll.
template <template <size_t> class K>
void by_outputs(const LinearMap& map, const Runs& runs) {
  switch (map.outputs) {
    case 1:
      K<1>::run(map, runs);
      break;
    case 2:
      K<2>::run(map, runs);
      break;
    case 3:
      K<3>::run(map, runs);
      break;
    case 4:
      K<4>::run(map, runs);
      break;
    case 5:
      K<5>::run(map, runs);
      break;
    case 6:
      K<6>::run(map, runs);
      break;
    case 7:
      K<7>::run(map, runs);
      break;
    default:
      K<8>::run(map, runs);
      break;
  }
}
template <size_t N>
struct Avx2 {
  static void run(const LinearMap& map, const Runs& runs) { avx2_kernel_n<N>(map, runs); }
};
template <size_t N>
struct Gfni {
  static void run(const LinearMap& map, const Runs& runs) { gfni_kernel_n<N>(map, runs); }
};

void avx2_kernel(const LinearMap& map, const Runs& runs) { by_outputs<Avx2>(map, runs); }
void gfni_kernel(const LinearMap& map, const Runs& runs) { by_outputs<Gfni>(map, runs); }

#endif  // MORVANE_ECC_X86

// ---- Kernel choice ----------------------------------------------------------

using Kernel = void (*)(const LinearMap&, const Runs&);

struct KernelInfo {
  std::string_view name;
  Kernel run;
  bool (*supported)();
};

const std::array kKernels = {
#ifdef MORVANE_ECC_X86
    KernelInfo{"gfni", gfni_kernel, [] { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni"); }},
    KernelInfo{"avx2", avx2_kernel, [] { return __builtin_cpu_supports("avx2") != 0; }},
#endif
    KernelInfo{"table", table_kernel, [] { return true; }},
};

const KernelInfo* best_kernel() {
  for (const auto& k : kKernels) {
    if (k.supported()) return &k;
  }
  return &kKernels.back();
}

std::atomic<const KernelInfo*>& kernel_slot() {
  static std::atomic<const KernelInfo*> slot{best_kernel()};
  return slot;
}

void run_map(const LinearMap& map, const Runs& runs) {
  if (runs.count > 0) kernel_slot().load(std::memory_order_relaxed)->run(map, runs);
}

// ---- Encoding ---------------------------------------------------------------

// The parity map of each level: data points 0..7, targets 8..n-1.
const LinearMap& parity_map(EccLevel level) {
  static const std::array<std::unique_ptr<LinearMap>, 3> maps = [] {
    std::array<uint16_t, kEccDataShards> points{};
    for (size_t i = 0; i < kEccDataShards; ++i) points[i] = uint16_t(i);
    std::array<std::unique_ptr<LinearMap>, 3> m;
    for (uint8_t code = 0; code < 3; ++code) {
      std::vector<Coefficients> rows;
      for (size_t p = 0; p < ecc_parity_shard_count(EccLevel(code)); ++p) {
        rows.push_back(lagrange(points, uint16_t(kEccDataShards + p)));
      }
      m[code] = std::make_unique<LinearMap>(rows, true);
    }
    return m;
  }();
  return *maps[static_cast<uint8_t>(level)];
}

size_t checked_parity_count(EccLevel level) {
  size_t p = ecc_parity_shard_count(level);
  if (p == 0) {
    throw from_ecc_error(
        EccError::invalid_parameters("unsupported parity level " + std::to_string(static_cast<unsigned>(level))));
  }
  return p;
}

// Fills `out` (one pointer per parity shard, ecc_shard_len bytes each).
void encode_parity_into(std::span<const uint8_t> payload, EccLevel level, const std::array<uint8_t*, 8>& out) {
  const LinearMap& map = parity_map(level);
  const size_t full = payload.size() / kRunBytes;
  Runs runs{{}, kRunBytes, out, full};
  for (size_t i = 0; i < kEccDataShards; ++i) runs.in[i] = payload.data() + 2 * i;
  run_map(map, runs);
  if (payload.size() % kRunBytes != 0) {
    // The last run is short: bytes beyond the payload count as zero.
    uint8_t last[kRunBytes] = {};
    std::memcpy(last, payload.data() + full * kRunBytes, payload.size() % kRunBytes);
    Runs tail = runs.skip(full);
    for (size_t i = 0; i < kEccDataShards; ++i) tail.in[i] = last + 2 * i;
    tail.count = 1;
    run_map(map, tail);
  }
}

EccShards make_shards(size_t count, size_t len) { return EccShards(count, EccShard(len)); }

// Cutting a payload into data shards and joining them back both transpose
// 8 x 8 blocks of 2-byte cells (runs one way, shards the other). For block g,
// the cell at src[a] + g * src_step + 2b moves to dst[b] + g * dst_step + 2a.
void transpose_cells(const std::array<const uint8_t*, 8>& src, size_t src_step, const std::array<uint8_t*, 8>& dst,
                     size_t dst_step, size_t blocks) {
  for (size_t g = 0; g < blocks; ++g) {
#ifdef __SSE2__
    __m128i r[8], a[8], b[8];
    for (size_t i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i] + g * src_step));
    for (size_t i = 0; i < 4; ++i) {
      a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);      // cells 0..3 of rows 2i, 2i+1
      a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);  // cells 4..7
    }
    for (size_t h = 0; h < 2; ++h) {
      for (size_t q = 0; q < 2; ++q) {
        // Cells 4q + {0,1} and 4q + {2,3} of rows 4h..4h+3.
        b[4 * h + 2 * q] = _mm_unpacklo_epi32(a[4 * h + q], a[4 * h + 2 + q]);
        b[4 * h + 2 * q + 1] = _mm_unpackhi_epi32(a[4 * h + q], a[4 * h + 2 + q]);
      }
    }
    for (size_t c = 0; c < 4; ++c) {
      // b[c] holds cells 2c, 2c+1 of rows 0..3 and b[4 + c] of rows 4..7.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[2 * c] + g * dst_step), _mm_unpacklo_epi64(b[c], b[4 + c]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[2 * c + 1] + g * dst_step), _mm_unpackhi_epi64(b[c], b[4 + c]));
    }
#else
    for (size_t a = 0; a < 8; ++a) {
      for (size_t b = 0; b < 8; ++b) std::memcpy(dst[b] + g * dst_step + 2 * a, src[a] + g * src_step + 2 * b, 2);
    }
#endif
  }
}

[[noreturn]] void fail(std::string text) { throw EccError::reed_solomon(std::move(text)); }

}  // namespace

EccShards ecc_data_shards(std::span<const uint8_t> payload) {
  if (payload.empty()) return {};
  const size_t s = ecc_shard_len(payload.size());
  EccShards shards = make_shards(kEccDataShards, s);
  const size_t full = payload.size() / kRunBytes;
  std::array<const uint8_t*, 8> runs{};
  std::array<uint8_t*, 8> cells{};
  for (size_t i = 0; i < kEccDataShards; ++i) {
    runs[i] = payload.data() + kRunBytes * i;
    cells[i] = shards[i].data();
  }
  const size_t blocks = full / 8;
  transpose_cells(runs, 8 * kRunBytes, cells, kRunBytes, blocks);
  for (size_t r = 8 * blocks; r < full; ++r) {
    for (size_t i = 0; i < kEccDataShards; ++i)
      std::memcpy(cells[i] + 2 * r, payload.data() + kRunBytes * r + 2 * i, 2);
  }
  for (size_t b = full * kRunBytes; b < payload.size(); ++b) {
    const size_t in_run = b % kRunBytes;
    shards[in_run / 2][2 * full + in_run % 2] = payload[b];
  }
  return shards;
}

EccShards ecc_encode_parity(std::span<const uint8_t> payload, EccLevel level) {
  const size_t p = checked_parity_count(level);
  if (payload.empty()) return {};
  EccShards shards = make_shards(p, ecc_shard_len(payload.size()));
  std::array<uint8_t*, 8> out{};
  for (size_t j = 0; j < p; ++j) out[j] = shards[j].data();
  encode_parity_into(payload, level, out);
  return shards;
}

EccShards ecc_encode(std::span<const uint8_t> payload, EccLevel level) {
  checked_parity_count(level);
  EccShards shards = ecc_data_shards(payload);
  EccShards parity = ecc_encode_parity(payload, level);
  for (auto& s : parity) shards.push_back(std::move(s));
  return shards;
}

std::vector<uint8_t> ecc_join_data_shards(std::span<const EccShard> data_shards, uint64_t payload_len) {
  if (data_shards.size() != kEccDataShards) {
    fail("expected " + std::to_string(kEccDataShards) + " data shards, got " + std::to_string(data_shards.size()));
  }
  const size_t s = data_shards[0].size();
  for (const auto& shard : data_shards) {
    if (shard.size() != s) fail("data shards differ in length");
  }
  if (s % 2 != 0 || payload_len > uint64_t(s) * kEccDataShards) {
    fail("data shards hold fewer than " + std::to_string(payload_len) + " bytes");
  }
  std::vector<uint8_t> out(s * kEccDataShards);
  std::array<const uint8_t*, 8> cells{};
  std::array<uint8_t*, 8> runs{};
  for (size_t i = 0; i < kEccDataShards; ++i) {
    cells[i] = data_shards[i].data();
    runs[i] = out.data() + kRunBytes * i;
  }
  const size_t blocks = s / 2 / 8;
  transpose_cells(cells, kRunBytes, runs, 8 * kRunBytes, blocks);
  for (size_t r = 8 * blocks; r < s / 2; ++r) {
    for (size_t i = 0; i < kEccDataShards; ++i) std::memcpy(out.data() + kRunBytes * r + 2 * i, cells[i] + 2 * r, 2);
  }
  out.resize(payload_len);
  return out;
}

EccShards ecc_reconstruct_data(std::span<const EccShardSlot> shards, EccLevel level) {
  const size_t n = ecc_total_shard_count(level);
  if (n == 0) {
    throw EccError::invalid_parameters("unsupported parity level " + std::to_string(static_cast<unsigned>(level)));
  }
  // A hostile parity block may list more shards than the level has; those
  // are not positions of this code and take no part.
  const size_t usable = std::min(shards.size(), n);

  // Positions in order: every present data shard is among the first eight.
  std::vector<size_t> present;
  size_t len = 0;
  for (size_t p = 0; p < usable; ++p) {
    if (!shards[p]) continue;
    const size_t padded = shards[p]->size() + shards[p]->size() % 2;
    if (present.empty()) {
      len = padded;
    } else if (padded != len) {
      fail("shards differ in length");
    }
    present.push_back(p);
  }
  if (present.size() < kEccDataShards) {
    fail("too few shards present: " + std::to_string(present.size()) + " of " + std::to_string(kEccDataShards) +
         " needed");
  }
  if (len == 0) fail("shards are empty");
  present.resize(kEccDataShards);

  // Odd shards are read as if padded with a zero byte.
  EccShards padded;
  std::array<const uint8_t*, kEccDataShards> in{};
  for (size_t i = 0; i < kEccDataShards; ++i) {
    std::span<const uint8_t> s = *shards[present[i]];
    if (s.size() != len) {
      padded.emplace_back(s.begin(), s.end()).push_back(0);
      in[i] = padded.back().data();
    } else {
      in[i] = s.data();
    }
  }

  EccShards data(kEccDataShards);
  std::array<uint16_t, kEccDataShards> points{};
  std::vector<Coefficients> rows;
  std::array<uint8_t*, 8> out{};
  for (size_t i = 0; i < kEccDataShards; ++i) points[i] = uint16_t(present[i]);
  for (size_t d = 0; d < kEccDataShards; ++d) {
    data[d].resize(len);
    auto pos = std::find(present.begin(), present.end(), d);
    if (pos != present.end()) {
      std::memcpy(data[d].data(), in[pos - present.begin()], len);
    } else {
      out[rows.size()] = data[d].data();
      rows.push_back(lagrange(points, uint16_t(d)));
    }
  }
  if (!rows.empty()) {
    // Small rebuilds stay in the table kernel: skip the vector tables.
    auto map = std::make_unique<LinearMap>(rows, len / 2 >= kMinVectorRuns);
    run_map(*map, Runs{in, 2, out, len / 2});
  }
  return data;
}

std::vector<uint8_t> ecc_rebuild_payload(std::span<const EccShardSlot> shards, EccLevel level, uint64_t payload_len) {
  return ecc_join_data_shards(ecc_reconstruct_data(shards, level), payload_len);
}

namespace ecc_internal {

std::vector<std::string_view> available_kernels() {
  std::vector<std::string_view> names;
  for (const auto& k : kKernels) {
    if (k.supported()) names.push_back(k.name);
  }
  return names;
}

bool use_kernel(std::string_view name) {
  for (const auto& k : kKernels) {
    if (k.name == name && k.supported()) {
      kernel_slot().store(&k);
      return true;
    }
  }
  return false;
}

std::string_view current_kernel() { return kernel_slot().load()->name; }

}  // namespace ecc_internal

EccError::EccError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
  switch (kind_) {
    case Kind::ReedSolomon:
      display_ = "Reed-Solomon error: " + text_;
      break;
    case Kind::Io:
      display_ = "IO error: " + text_;
      break;
    case Kind::InvalidParameters:
      display_ = "Invalid parameters: " + text_;
      break;
  }
}

ArchiveError from_ecc_error(const EccError& e) { return ArchiveError::ecc(e.what()); }

}  // namespace morvane::vault
