#include "engine/vault_options.h"

#include <string>

#include "base/error.h"

namespace morvane::vault {

namespace {

template <class T, size_t N>
std::optional<size_t> index_of(const T (&values)[N], const T& value) {
  for (size_t i = 0; i < N; ++i)
    if (values[i] == value) return i;
  return std::nullopt;
}

// The levels' tables are indexed alike; a level outside them (never made
// by the programs) is taken as the default.
size_t level_index(CompressionLevel level) { return index_of(kLevels, level).value_or(1); }

}  // namespace

VaultOptions VaultOptions::for_level(CompressionLevel level) {
  VaultOptions o;
  o.level = level;
  o.chunk_target = kLevelChunkTargets[level_index(level)];
  return o;
}

std::optional<CompressionLevel> level_for_word(std::string_view word) {
  if (auto i = index_of(kLevelWords, word)) return kLevels[*i];
  return std::nullopt;
}

std::optional<Codec> codec_for_word(std::string_view word) {
  if (auto i = index_of(kCodecWords, word)) return Codec(*i);
  return std::nullopt;
}

std::optional<EccLevel> ecc_for_word(std::string_view word) {
  if (auto i = index_of(kEccWords, word)) return EccLevel(*i);
  return std::nullopt;
}

// Every Codec value has its row: the enum and the tables list the same ids.
static_assert(std::size(kCodecWords) == size_t(Codec::Lzma2) + 1 && std::size(kCodecNames) == std::size(kCodecWords));

std::string_view level_word(CompressionLevel level) { return kLevelWords[level_index(level)]; }
std::string_view codec_word(Codec codec) { return kCodecWords[size_t(codec)]; }
std::string_view level_name(CompressionLevel level) { return kLevelNames[level_index(level)]; }
std::string_view codec_name(Codec codec) { return kCodecNames[size_t(codec)]; }

void check_chunk_target(uint64_t target) {
  if (target == 0 || target > kMaxChunkTarget)
    throw base::ArchiveError::io(base::IoKind::InvalidInput, "Chunk target size " + std::to_string(target) +
                                                                 " outside 1..=" + std::to_string(kMaxChunkTarget));
}

}  // namespace morvane::vault
