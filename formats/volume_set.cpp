#include "formats/volume_set.h"

#include <sys/stat.h>

#include <string_view>

#include "base/ascii.h"
#include "base/error.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/volumes.h"
#include "formats/loop_types.h"
#include "formats/zip/spanned.h"

namespace morvane::formats {

namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether part `p` of a set is there; refused, by name, when something
// other than a regular file stands under its name.
bool part_present(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode))
    throw base::ArchiveError::invalid_format("Volume " + p.filename().string() + " is not a regular file");
  return true;
}

// The folder a destination's scratch goes in: the destination itself, or
// its nearest folder that exists.
fs::path nearest_folder(const fs::path& destination) {
  std::error_code ec;
  fs::path p = fs::absolute(destination, ec);
  if (ec) p = destination;
  while (p.has_relative_path() && !fs::is_directory(p, ec)) p = p.parent_path();
  return p;
}

// The length of ".zNN..." at the end of `name`, or 0.
size_t spanned_suffix(std::string_view name) {
  size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9')
    ++digits;
  if (digits < 2 || name.size() < digits + 3) return 0;
  const size_t z = name.size() - digits - 1;
  if (base::ascii_lower(name[z]) != 'z' || name[z - 1] != '.') return 0;
  return digits + 2;
}

// "x.z01" beside "x.zip", in the letter case of the name it was found by.
fs::path spanned_part(const fs::path& folder, std::string_view stem, bool upper, unsigned number) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%c%02u", upper ? 'Z' : 'z', number);
  return folder / (std::string(stem) + suffix);
}

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

// A spanned ZIP set cannot have more parts than its 16-bit disk numbers.
constexpr unsigned kMaxSpannedParts = 0xFFFF;

}  // namespace

std::optional<VolumeSet> find_volume_set(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.size() > 4 && name.ends_with(".001")) {
    return VolumeSet{VolumeSet::Kind::Numbered, path, name.substr(0, name.size() - 4)};
  }
  if (size_t n = spanned_suffix(name)) {
    return VolumeSet{VolumeSet::Kind::SpannedZip, path,
                     name.substr(0, name.size() - n) + (name[name.size() - n + 1] == 'Z' ? ".ZIP" : ".zip")};
  }
  if (name.size() > 4 && base::ascii_iends_with(name, ".zip")) {
    const std::string stem = name.substr(0, name.size() - 4);
    const bool upper = name[name.size() - 3] == 'Z';
    if (is_regular(spanned_part(folder_of(path), stem, upper, 1)))
      return VolumeSet{VolumeSet::Kind::SpannedZip, path, name};
  }
  return std::nullopt;
}

bool is_multi_volume_set(const fs::path& path) {
  auto set = find_volume_set(path);
  if (!set) return false;
  if (set->kind == VolumeSet::Kind::SpannedZip) return true;
  return is_regular(base::volume_path(folder_of(path) / set->whole_name, 2));
}

std::vector<fs::path> volume_parts(const VolumeSet& set) {
  if (set.kind == VolumeSet::Kind::Numbered) return base::numbered_volumes(set.named);
  const fs::path folder = folder_of(set.named);
  const std::string_view whole = set.whole_name;
  const std::string_view stem = whole.substr(0, whole.size() - 4);
  const bool upper = whole.back() == 'P';
  std::vector<fs::path> parts;
  for (unsigned number = 1; number < kMaxSpannedParts; ++number) {
    fs::path part = spanned_part(folder, stem, upper, number);
    if (!part_present(part)) break;
    parts.push_back(std::move(part));
  }
  if (parts.empty()) {
    throw base::ArchiveError::invalid_format("First volume not found: " +
                                             spanned_part(folder, stem, upper, 1).string());
  }
  fs::path last = folder / whole;
  if (!part_present(last)) throw base::ArchiveError::invalid_format("Last volume not found: " + last.string());
  parts.push_back(std::move(last));
  return parts;
}

void join_volume_set(const VolumeSet& set, const fs::path& output, const base::JoinControl& control) {
  if (set.kind == VolumeSet::Kind::Numbered) {
    base::join_volumes(set.named, output, control);
    return;
  }
  const std::vector<fs::path> parts = volume_parts(set);
  base::refuse_output_among(parts, output);
  base::AtomicFile out(output);
  const std::vector<uint64_t> sizes = base::join_parts(parts, out.file(), control);
  zip::unspan(out.file(), sizes);
  out.commit();
}

void bound_by_input(ExtractOptions& options, ArchiveReader& reader, const fs::path& archive, bool joined) {
  std::error_code ec;
  const uint64_t size = fs::file_size(archive, ec);
  if (ec) return;
  options.input_size = reader.volumes_size().value_or(size);
  options.scratch_bytes = joined ? size : 0;
}

ArchiveSource::ArchiveSource(const fs::path& path, const base::JoinControl& control, const fs::path& destination)
    : path_(path) {
  std::optional<VolumeSet> set = find_volume_set(path);
  if (!set) return;
  if (destination.empty()) {
    scratch_.emplace(base::system_temp_folder(), base::kJoinedFolderPrefix);
  } else {
    // A run killed while it read a set into this folder left its copy here.
    const fs::path parent = nearest_folder(destination);
    constexpr std::string_view kHidden[] = {base::kJoinedHiddenPrefix};
    base::remove_abandoned_scratch(parent, kHidden);
    scratch_.emplace(parent, base::kJoinedHiddenPrefix);
  }
  // The joined file keeps the whole archive's name so it is told by its
  // own kind; a name that sanitizes to nothing gets a plain one.
  auto name = base::sanitize_entry_path(set->whole_name);
  const std::string leaf = name ? fs::path(*name).filename().string() : std::string();
  path_ = scratch_->path() / (leaf.empty() ? std::string("joined") : leaf);
  // On failure the scratch goes with the member, destroyed as the
  // exception leaves this constructor.
  join_volume_set(*set, path_, control);
}

}  // namespace morvane::formats
