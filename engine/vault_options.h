// The choices one vault is written with, made once from what the user picked
// and then only read: the writer works from them, and each program shows them
// back from the same value, so the window and the console cannot drift apart.
//
// Both programs read the user's words through the tables below (the window
// in any ASCII case, an unknown word taken as the default; the console only
// the exact words), ask VaultOptions::for_level for the level's options and
// then set the codec, the parity and deduplication. Nothing else derives a
// chunk size from a level. The writer's thread count is not a choice: its
// work runs on the process's data-parallel pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/codec.h"
#include "engine/ecc.h"

namespace morvane::vault {

// The levels from the lowest up, the words both programs take for them
// (lower case) and the names the console's summary shows.
inline constexpr CompressionLevel kLevels[] = {CompressionLevel::Fast, CompressionLevel::Balanced,
                                               CompressionLevel::Maximum};
inline constexpr std::string_view kLevelWords[] = {"fast", "balanced", "maximum"};
inline constexpr std::string_view kLevelNames[] = {"Fast", "Balanced", "Maximum"};
// Target chunk size of each level: higher levels cut larger chunks, so each
// compression sees more of the data at once.
inline constexpr uint64_t kLevelChunkTargets[] = {uint64_t(256) << 10, uint64_t(1) << 20, uint64_t(4) << 20};
// The codecs by id, and the parity levels from Low up, likewise.
inline constexpr std::string_view kCodecWords[] = {"store", "zstd", "lz4", "lzma2"};
inline constexpr std::string_view kCodecNames[] = {"Store", "Zstd", "LZ4", "LZMA2"};
inline constexpr std::string_view kEccWords[] = {"low", "medium", "high"};
// The target of a write nothing chose a level for (a repair keeps it): the
// smallest, so damage costs the fewest bytes.
inline constexpr uint64_t kDefaultChunkTarget = kLevelChunkTargets[0];
// Largest chunk target the writer accepts: its longest chunk (4x), once
// compressed and sealed, must still pass the reader's 32 MiB limit, with
// room to spare for the growth of incompressible data.
inline constexpr uint64_t kMaxChunkTarget = kMaxChunkOriginalLen / 8;

struct VaultOptions {
  Codec codec = Codec::Zstd;
  CompressionLevel level = CompressionLevel::Balanced;
  EccLevel ecc_level = EccLevel::None;  // parity shards per chunk; None: no parity
  bool dedup = true;                    // store a repeated chunk once
  // Content-defined cuts aim at this size; chunks run from a quarter of it
  // to four times it (CutParams, cut_search.h).
  uint64_t chunk_target = kDefaultChunkTarget;

  // The options of a level (its chunk target), everything else at its
  // default. A value made otherwise keeps kDefaultChunkTarget whatever its
  // level says: a repair writes the balanced level at the smallest target.
  static VaultOptions for_level(CompressionLevel level);

  bool operator==(const VaultOptions&) const = default;
};

// The choice a word names (exactly as listed above), or nothing.
std::optional<CompressionLevel> level_for_word(std::string_view word);
std::optional<Codec> codec_for_word(std::string_view word);
std::optional<EccLevel> ecc_for_word(std::string_view word);
// A choice's word and the name the console's summary shows.
std::string_view level_word(CompressionLevel level);
std::string_view codec_word(Codec codec);
std::string_view level_name(CompressionLevel level);
std::string_view codec_name(Codec codec);

// Throws ArchiveError (InvalidInput) unless 1 <= target <= kMaxChunkTarget.
void check_chunk_target(uint64_t target);

}  // namespace morvane::vault
