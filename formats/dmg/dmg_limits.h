// The caps on what a disk image may declare (see dmg.h), shared by the
// trailer and block-map reader (udif.h) and the file-system walk (volume.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::formats::dmg {

inline constexpr uint64_t kMaxPlistBytes = 64ull << 20;
inline constexpr size_t kMaxPlistElements = 250'000;
inline constexpr size_t kMaxPlistDepth = 32;
// What all partitions together may declare: dumps larger than this could
// not be written to common file systems anyway.
inline constexpr uint64_t kMaxImageBytes = 8ull << 40;
// Decoded runs kept for the file-system reader's random reads.
inline constexpr uint64_t kRunCacheBytes = 48ull << 20;
inline constexpr uint64_t kMaxRunBytes = 64ull << 20;
inline constexpr size_t kMaxRuns = 4'000'000;
inline constexpr size_t kMaxPartitions = 4096;
inline constexpr size_t kMaxDepth = 256;
inline constexpr size_t kMaxEntries = 4'000'000;

}  // namespace morvane::formats::dmg
