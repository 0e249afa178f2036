// Reed-Solomon parity of vault chunks.
//
// The code is fixed to the bit by the vault format, so it is our own: no
// library produces these shards. Symbols are elements of GF(2^16) written in
// a fixed (Cantor) basis over x^16 + x^5 + x^3 + x^2 + 1; codeword position p
// is the evaluation point whose symbol value is p. A codeword holds 8 data
// symbols at positions 0..7 and parity at 8..15: position p holds f(p) for
// the polynomial f of degree below 8 that passes through the data.
//
// Shard layout for a payload of L > 0 bytes (S = ecc_shard_len(L)):
//
//   payload:  | run 0 (16 bytes) | run 1 | ... | run ceil(L/16)-1, zero-padded |
//   run r:    d0 d0 | d1 d1 | ... | d7 d7      (symbol i = big-endian bytes 2i, 2i+1)
//   shard s:  | pos s of run 0 | pos s of run 1 | ...   (2 bytes each, big-endian)
//
// So shards 0..7 are the payload interleaved two bytes at a time, and shards
// 8..n-1 are the parity the ECCP block stores.
//
// Every function is pure and may be called from any number of threads; the
// field and coding tables are built once, on first use, and only read after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace morvane::vault {

using base::ArchiveError;
using base::IoError;

class EccError : public std::exception {
 public:
  enum class Kind : uint8_t { ReedSolomon, Io, InvalidParameters };

  static EccError reed_solomon(std::string text) { return {Kind::ReedSolomon, std::move(text)}; }
  static EccError io(const IoError& e) { return {Kind::Io, e.message()}; }
  static EccError invalid_parameters(std::string text) { return {Kind::InvalidParameters, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  EccError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
  std::string display_;
};

// Always Ecc around the EccError's display text.
ArchiveError from_ecc_error(const EccError& e);

// Parity level. The value is the code stored in the ECCP block; None (255)
// marks "no parity" in memory and is never written to a file.
enum class EccLevel : uint8_t { Low = 0, Medium = 1, High = 2, None = 255 };

inline constexpr size_t kEccDataShards = 8;
// Length of a codeword: no level has more shards than this.
inline constexpr size_t kEccMaxShards = 16;

// 2, 4, 8 for Low, Medium, High; 0 for None or any other value.
constexpr size_t ecc_parity_shard_count(EccLevel level) {
  switch (level) {
    case EccLevel::Low:
      return 2;
    case EccLevel::Medium:
      return 4;
    case EccLevel::High:
      return 8;
    default:
      return 0;
  }
}
// 10, 12, 16 for Low, Medium, High; 0 for None or any other value.
constexpr size_t ecc_total_shard_count(EccLevel level) {
  size_t p = ecc_parity_shard_count(level);
  return p == 0 ? 0 : kEccDataShards + p;
}
// The level of a stored code (0, 1, 2), or nothing for any other value.
constexpr std::optional<EccLevel> ecc_level_from_code(uint32_t code) {
  if (code > 2) return std::nullopt;
  return static_cast<EccLevel>(code);
}

// Length of every shard of an L-byte payload: 2 * ceil(L / 16); 0 for L = 0.
constexpr uint64_t ecc_shard_len(uint64_t payload_len) { return 2 * (payload_len / 16 + (payload_len % 16 != 0)); }

using EccShard = std::vector<uint8_t>;
using EccShards = std::vector<EccShard>;

// All n shards of `payload` (data shards 0..7, then the parity shards), each
// ecc_shard_len(payload.size()) bytes; no shards for an empty payload.
// Throws ArchiveError (Ecc, via from_ecc_error) when `level` is not one of
// the three parity levels.
EccShards ecc_encode(std::span<const uint8_t> payload, EccLevel level);

// Only the parity shards 8..n-1 of ecc_encode: what the writer stores. Same
// errors as ecc_encode.
EccShards ecc_encode_parity(std::span<const uint8_t> payload, EccLevel level);

// Only the 8 data shards of ecc_encode (the payload cut into shards); no
// shards for an empty payload. Never fails.
EccShards ecc_data_shards(std::span<const uint8_t> payload);

// The inverse of ecc_data_shards: run r is bytes 2r and 2r+1 of shard 0,
// then of shard 1, ... up to shard 7. Returns the first `payload_len` bytes.
// Throws EccError (ReedSolomon) when there are not 8 shards, their lengths
// differ, or they hold fewer than `payload_len` bytes.
std::vector<uint8_t> ecc_join_data_shards(std::span<const EccShard> data_shards, uint64_t payload_len);

// One codeword position handed to the decoder; nullopt marks it missing.
using EccShardSlot = std::optional<std::span<const uint8_t>>;

// The Reed-Solomon decoder: rebuilds the 8 data shards from any 8 present
// slots. Slot p is codeword position p (0..7 data, 8.. parity in stored
// order); slots at or beyond the level's shard count (10, 12, 16) take no
// part, however many there are. A present shard of odd length is read as if
// padded with one zero byte. Present data shards are returned as given
// (padded), missing ones are computed.
// Throws EccError: InvalidParameters for a level without parity;
// ReedSolomon when fewer than 8 usable shards are present, they are empty,
// or they differ in length.
EccShards ecc_reconstruct_data(std::span<const EccShardSlot> shards, EccLevel level);

// ecc_reconstruct_data, then ecc_join_data_shards: the rebuilt payload of
// `payload_len` bytes. Same errors as both (a rebuild too short for
// `payload_len` is a ReedSolomon error).
std::vector<uint8_t> ecc_rebuild_payload(std::span<const EccShardSlot> shards, EccLevel level, uint64_t payload_len);

}  // namespace morvane::vault
