// Archives cut into volumes, read as the one archive they make.
//
// Two kinds of set exist: "<name>.001", ".002", ... (what both programs and
// most splitters write; any format inside) and spanned ZIP archives
// ("x.z01", "x.z02", ..., "x.zip", what `zip -s` writes). A reader never
// sees volumes: every reading path opens its archive through ArchiveSource,
// which joins a set into a private scratch file first. (Readers are opened
// by name, several through libraries that open the file themselves, so a
// set is read from one joined file, not from its volumes in place.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/scratch.h"
#include "base/volumes.h"
#include "formats/format_row.h"

namespace morvane::formats {

// The first volume's row of the format catalogue (".001", ".z01").
extern const FormatInfo kVolumeSetFormat;

struct VolumeSet {
  enum class Kind : uint8_t { Numbered, SpannedZip };
  Kind kind = Kind::Numbered;
  // The file the set was named by; the other parts are found beside it.
  std::filesystem::path named;
  // The name of the whole archive: "x.mrvn" for "x.mrvn.001", "x.zip" for
  // a spanned set.
  std::string whole_name;
};

// The set `path` belongs to, told by names alone: a name ending ".001"; a
// name ending ".z" and two or more digits; a name ending ".zip" with a ".z01"
// of the same stem beside it.
std::optional<VolumeSet> find_volume_set(const std::filesystem::path& path);

// Whether `path` is a set whatever its first bytes say: ".001" with ".002"
// beside it, or any part of a spanned ZIP set. (The first volume of a split
// vault begins with the vault's magic.)
bool is_multi_volume_set(const std::filesystem::path& path);

// The parts in order. Throws the engine's ArchiveError (InvalidFormat) for a
// set whose parts are missing or do not belong together.
std::vector<std::filesystem::path> volume_parts(const VolumeSet& set);

// Joins the set into `output` (written under a temporary name, renamed
// into place when complete). A spanned ZIP set comes out as one ordinary
// ZIP archive.
void join_volume_set(const VolumeSet& set, const std::filesystem::path& output, const base::JoinControl& control = {});

// The archive a reading path reads: `path` itself, or a joined copy of the
// set it names in a private scratch folder that lives as long as this and
// is removed with it, on success, failure or cancel alike (a killed run's
// folder is swept by base::remove_abandoned_scratch).
//
// The copy goes where the operation writes anyway: hidden in the nearest
// existing folder of `destination` (an extraction's, so its free space is
// the one that counts, and the system's temporary folder, often in memory,
// takes none of it), or in the system's temporary folder when there is no
// destination (listing, testing).
// Bounds an extraction by its input (ExtractOptions::input_size): the bytes
// of `archive` as `reader` reads it, every volume of a set included, and,
// where `archive` is a copy joined from a set's volumes for this run, that
// copy's bytes counted as written. Unbounded when the size cannot be told.
void bound_by_input(ExtractOptions& options, ArchiveReader& reader, const std::filesystem::path& archive, bool joined);

class ArchiveSource {
 public:
  explicit ArchiveSource(const std::filesystem::path& path, const base::JoinControl& control = {},
                         const std::filesystem::path& destination = {});
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool joined() const { return scratch_.has_value(); }

 private:
  std::optional<base::ScratchFolder> scratch_;
  std::filesystem::path path_;
};

}  // namespace morvane::formats
