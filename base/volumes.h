// Cutting a file into numbered volumes and joining them again.
//
// Volumes are named "<file name>.001", ".002", ... (three digits at least)
// in the folder of the split file. Any file can be split; joining checks the
// vault magic only when the joined name ends in ".mrvn".
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/io.h"

namespace morvane::base {

inline constexpr uint64_t kMinVolumeSize = 1064;

// What becomes of the file that was cut: a finished compression leaves only
// its volumes, while splitting an existing archive keeps the user's file.
enum class SplitSource : uint8_t { Remove, Keep };

// Splits `path` into volumes of `volume_size` bytes. A file no larger than
// one volume is left alone and its own path returned. Volumes are written
// under unique temporary names and renamed into place only when all are
// complete; stale higher-numbered volumes of an earlier split are removed so
// the new set never joins into a wrong file.
std::vector<std::filesystem::path> split_volumes(const std::filesystem::path& path, uint64_t volume_size,
                                                 SplitSource source = SplitSource::Remove);

// Joins "<base>.001", ".002", ... into `output` and returns it. A set ends at
// the first missing number or after the first volume shorter than ".001";
// a volume larger than ".001" does not belong to the set and is refused.
std::filesystem::path join_volumes(const std::filesystem::path& first_volume, const std::filesystem::path& output);

// The volumes of the set that starts at `first_volume` ("<base>.001"), in
// order, by the rules of join_volumes; throws what join_volumes throws for a
// name or a volume that does not belong.
std::vector<std::filesystem::path> numbered_volumes(const std::filesystem::path& first_volume);

// Appends `parts`, in order, to `out` (an AtomicFile's file, so nothing is in
// place before the caller commits). Returns the size of each part as copied.
std::vector<uint64_t> join_parts(std::span<const std::filesystem::path> parts, File& out);
// Throws when `output` names one of `parts` (the same name or the same file).
void refuse_output_among(std::span<const std::filesystem::path> parts, const std::filesystem::path& output);

// The volumes "<path>.001", ".002", ... that are there, in order, up to the
// first number missing past `at_least` (a set about to be written with that
// many volumes counts each of its names).
std::vector<std::filesystem::path> existing_volumes(const std::filesystem::path& path, uint64_t at_least = 0);

// "<name>.NNN" beside `path`.
std::filesystem::path volume_path(const std::filesystem::path& path, uint64_t number);

}  // namespace morvane::base
