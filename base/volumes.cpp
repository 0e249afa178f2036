/*
 * Cuts a file into numbered volumes and puts such a set together again. Both directions write
 * through AtomicFile and commit at the end, so bytes are copied before any final name is touched.
 * split_volumes seals each volume as it is filled, commits them in order, clears leftovers of a
 * longer set and only then may delete the source. join_volumes lets numbered_volumes determine the
 * set, checks its size, magic and output name, and then copies with join_parts.
 */
#include "base/volumes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/error.h"
#include "base/io.h"

namespace morvane::base {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyBuffer = 65536;
constexpr uint8_t kVaultMagic[8] = {'M', 'O', 'R', 'V', 'A', 'N', 'E', 0};

// Three digits are a minimum, not a limit: 7 gives ".007" and 1000 gives ".1000".
std::string volume_suffix(uint64_t number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%03llu", static_cast<unsigned long long>(number));
  return buf;
}

fs::path folder_of(const fs::path& p) {
  fs::path dir = p.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// Looks at the entry itself, so a dangling link counts as present. Any failure, not only a missing
// name, gives nullopt.
std::optional<struct stat> lstat_path(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Whether `path` names the open file `f`; a path that cannot be inspected
// (missing, a link loop) names no open file.
bool same_file(const fs::path& path, const File& f) {
  struct stat a, b;
  if (::stat(path.c_str(), &a) != 0 || ::fstat(f.fd(), &b) != 0) return false;
  // An inode number is unique only within its device, so both must match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// The number is added to the whole file name, not put in place of the extension: "a.bin" becomes
// "a.bin.001".
fs::path volume_path(const fs::path& path, uint64_t number) {
  return folder_of(path) / (path.filename().string() + volume_suffix(number));
}

std::vector<fs::path> split_volumes(const fs::path& path, uint64_t volume_size, SplitSource source) {
  if (volume_size < kMinVolumeSize) {
    throw ArchiveError::invalid_format("Volume size " + std::to_string(volume_size) + " too small (minimum " +
                                       std::to_string(kMinVolumeSize) + " bytes)");
  }
  File src = File::open_read(path);
  const uint64_t length = src.size();
  if (length == 0) throw ArchiveError::invalid_format("Source archive is empty");
  // The source is its own single volume here, so it stays even with SplitSource::Remove.
  if (length <= volume_size) return {path};

  // Every volume is complete before any is renamed into place; a failure
  // leaves neither temporaries nor a half-made set behind.
  std::vector<AtomicFile> pending;
  std::vector<uint8_t> buf(kCopyBuffer);
  uint64_t offset = 0;
  for (uint64_t number = 1; offset < length; ++number) {
    // The reference holds only for this round: the next emplace_back may move the elements.
    AtomicFile& vol = pending.emplace_back(volume_path(path, number));
    // The last volume takes the rest: 2500 bytes at 1064 give 1064, 1064 and 372.
    uint64_t want = std::min(volume_size, length - offset);
    while (want) {
      // A read may bring fewer bytes than asked for, so the loop counts down by `n`. Zero bytes
      // while some are still wanted means the source became shorter after its length was taken.
      size_t n = src.pread_some(buf.data(), size_t(std::min<uint64_t>(want, buf.size())), offset);
      if (n == 0) {
        throw ArchiveError(
            IoError(IoKind::UnexpectedEof, "Premature EOF while reading source at offset " + std::to_string(offset)));
      }
      vol.file().write_all(buf.data(), n);
      offset += n;
      want -= n;
    }
    // Thousands of volumes are ordinary: hold a name each, not a descriptor.
    vol.seal();
  }
  src.close();

  std::vector<fs::path> out;
  for (auto& vol : pending) {
    vol.commit(false);
    out.push_back(vol.target());
  }
  // One sync after the loop covers the renames of the whole set, and it comes before the source is
  // deleted.
  sync_folder(folder_of(path));
  // A longer earlier split of the same file left volumes a join would append.
  for (uint64_t number = out.size() + 1;; ++number) {
    fs::path stale = volume_path(path, number);
    // The first free number ends the search. If five volumes are followed by a split into two, 3,
    // 4 and 5 are removed and 6 stops the loop.
    if (!lstat_path(stale)) break;
    if (::unlink(stale.c_str()) != 0) throw_errno("Failed to remove stale volume " + stale.string());
  }
  if (source == SplitSource::Remove && ::unlink(path.c_str()) != 0) {
    // The volumes are complete; a source that cannot be removed is harmless.
  }
  return out;
}

std::vector<fs::path> existing_volumes(const fs::path& path, uint64_t at_least) {
  std::vector<fs::path> out;
  for (uint64_t number = 1;; ++number) {
    fs::path vol = volume_path(path, number);
    if (lstat_path(vol)) {
      out.push_back(std::move(vol));
    } else if (number > at_least) {
      // A gap up to `at_least` is skipped, a later one ends the search: with `at_least` 3 and only
      // .001 and .003 there, both are returned and .004 ends it.
      break;
    }
  }
  return out;
}

std::vector<fs::path> numbered_volumes(const fs::path& first_volume) {
  const std::string name = first_volume.filename().string();
  if (name.size() < 4 || !name.ends_with(".001")) {
    throw ArchiveError::invalid_format("First volume must end in .001, got: " + name);
  }
  const fs::path base = folder_of(first_volume) / name.substr(0, name.size() - 4);
  if (!lstat_path(first_volume)) throw ArchiveError::invalid_format("First volume not found: " + first_volume.string());
  std::vector<fs::path> parts{first_volume};
  // The first volume sets the measure for the rest. After 1100 bytes, a volume of 500 is taken as
  // the last, while one of 1200 is refused.
  const uint64_t first_size = File::open_read(first_volume).size();
  for (uint64_t number = 2;; ++number) {
    fs::path vol = volume_path(base, number);
    struct stat st;
    if (::stat(vol.c_str(), &st) != 0) break;
    const uint64_t size = uint64_t(st.st_size);
    if (size > first_size) {
      throw ArchiveError::invalid_format("Volume " + vol.filename().string() +
                                         " does not belong to the set (larger than the first volume)");
    }
    parts.push_back(std::move(vol));
    // Every volume but the last is full: a short one ends the set.
    if (size < first_size) break;
  }
  return parts;
}

std::vector<uint64_t> join_parts(std::span<const fs::path> parts, File& out) {
  std::vector<uint8_t> buf(kCopyBuffer);
  std::vector<uint64_t> sizes;
  for (const fs::path& part : parts) {
    File in = File::open_read(part);
    uint64_t pos = 0;
    for (;;) {
      size_t n = in.pread_some(buf.data(), buf.size(), pos);
      if (n == 0) break;
      out.write_all(buf.data(), n);
      pos += n;
    }
    // The size is what was actually copied, not what stat reported beforehand.
    sizes.push_back(pos);
  }
  return sizes;
}

void refuse_output_among(std::span<const fs::path> parts, const fs::path& output) {
  for (const auto& p : parts) {
    File in = File::open_read(p);
    // Comparing paths catches the same spelling; same_file also catches a link or another spelling
    // of the path. An output that does not exist yet matches no volume.
    if (output == p || same_file(output, in)) {
      throw ArchiveError::invalid_format("Output would overwrite a volume: " + p.string());
    }
  }
}

fs::path join_volumes(const fs::path& first_volume, const fs::path& output) {
  const std::vector<fs::path> parts = numbered_volumes(first_volume);
  uint64_t total = 0;
  struct stat st;
  for (const auto& p : parts)
    if (::stat(p.c_str(), &st) == 0) total += uint64_t(st.st_size);
  // Fewer bytes than the magic has cannot be a vault, but the limit holds for any name: volumes of
  // 4 and 3 bytes are refused.
  if (total < 8) throw ArchiveError::invalid_format("Reconstructed archive too short");
  const std::string base = first_volume.filename().string();
  // numbered_volumes has made sure of the ".001" ending, so the subtraction cannot wrap;
  // "a.mrvn.001" is tested as "a.mrvn".
  if (ascii_iends_with(std::string_view(base).substr(0, base.size() - 4), ".mrvn")) {
    // A vault's name promises its magic: refuse a set that would join into
    // something else before a byte is written.
    uint8_t head[8] = {};
    File in = File::open_read(parts.front());
    // The magic must lie whole in the first volume; one shorter than 8 bytes is refused even if
    // the set is longer.
    if (in.pread_some(head, sizeof head, 0) != sizeof head || !std::equal(head, head + 8, kVaultMagic)) {
      throw ArchiveError::invalid_format("Reconstructed file does not have valid Morvane header magic");
    }
  }
  // Must come before the commit, which would put the joined file in the place of one of its own
  // volumes.
  refuse_output_among(parts, output);
  AtomicFile out(output);
  join_parts(parts, out.file());
  out.commit();
  return output;
}

}  // namespace morvane::base
