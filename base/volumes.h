// Cutting a file into numbered volumes and joining them again.
//
// Volumes are named "<file name>.001", ".002", ... (three digits at least)
// in the folder of the split file. Any file can be split; joining checks the
// vault magic only when the joined name ends in ".mrvn".
//
// A volume is a name anyone can put anything under: joining reads only
// regular files (a name that is a link is followed, but what it reaches must
// be a regular file: a device, a FIFO or a socket is refused by name), and
// reads each exactly as long as it was when opened, so a volume that grows
// or shrinks while it is read is an error, never endless output.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/error_kind.h"

#include "base/io.h"

namespace morvane::base {

inline constexpr uint64_t kMinVolumeSize = 1064;

// The scratch folders a set is joined into for reading (base/scratch.h):
// in the system's temporary folder, or hidden in an extraction's
// destination, whose file system then holds the copy.
inline constexpr std::string_view kJoinedFolderPrefix = "morvane_joined_";
inline constexpr std::string_view kJoinedHiddenPrefix = ".morvane_joined_";

// What stops a join part way: a cancel (seen between copy blocks, and
// reported with `cancelled`).
struct JoinControl {
  const std::atomic<bool>* cancel = nullptr;
  std::string_view cancelled = kExtractionCancelled;
};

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
std::filesystem::path join_volumes(const std::filesystem::path& first_volume, const std::filesystem::path& output,
                                   const JoinControl& control = {});

// The volumes of the set that starts at `first_volume` ("<base>.001"), in
// order, by the rules of join_volumes; throws what join_volumes throws for a
// name or a volume that does not belong.
std::vector<std::filesystem::path> numbered_volumes(const std::filesystem::path& first_volume);

// Appends `parts`, in order, to `out` (an AtomicFile's file, so nothing is in
// place before the caller commits). Returns the size of each part as copied.
// Refuses, before a byte is written, a set larger than the room left on
// `out`'s file system.
std::vector<uint64_t> join_parts(std::span<const std::filesystem::path> parts, File& out,
                                 const JoinControl& control = {});
// Throws when `output` names one of `parts` (the same name or the same file).
void refuse_output_among(std::span<const std::filesystem::path> parts, const std::filesystem::path& output);

// The volumes "<path>.001", ".002", ... that are there, in order, up to the
// first number missing past `at_least` (a set about to be written with that
// many volumes counts each of its names).
std::vector<std::filesystem::path> existing_volumes(const std::filesystem::path& path, uint64_t at_least = 0);

// "<name>.NNN" beside `path`.
std::filesystem::path volume_path(const std::filesystem::path& path, uint64_t number);

}  // namespace morvane::base
