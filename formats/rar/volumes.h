// What we check of a RAR file before the UnRAR library reads it, and the
// names of the volumes of a set.
//
// The library trusts some RAR 5 header records it should not: a main
// archive header whose metadata record declares an empty archive name, or
// one that runs past the record, makes it read through a null pointer while
// the archive is opened, and an
// encryption record asking for more key derivation rounds than RAR ever
// writes makes it decrypt with a key it never set. So every
// volume's block headers are walked first, header by header in bounded
// memory (data areas are passed over, never read), and such a file is
// refused as damaged. The walk refuses only what the library is known to
// mishandle: anything else that looks wrong stops the walk quietly and is
// left to the library, which reports damage in its own words.
//
// Headers encrypted with the archive's password cannot be walked without
// the password; the walk ends at the encryption header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace morvane::formats::rar {

// The library looks for the signature this far into a file (self-extracting
// archives carry their program first).
inline constexpr uint64_t kSignatureSearch = uint64_t(2) << 20;
// Later volumes checked beyond the first, at most.
inline constexpr size_t kMaxVolumes = 65536;

struct VolumeFacts {
  bool rar5 = false;           // a RAR 5 signature was found and walked from
  bool volume = false;         // the main header marks a volume of a set
  uint64_t volume_number = 0;  // 0 for the first volume
  bool encrypted_headers = false;
};

// Walks the block headers of one file. Throws RarError(Corrupt) for a header
// the library would mishandle; an unreadable file throws the engine's I/O
// error.
VolumeFacts check_headers(const std::filesystem::path& path);

// RAR 4 keeps a Unix symbolic link's target as the entry's data, which the
// library hands to no caller (it only creates the link, and not one that
// points outside the folder). So the block headers of a RAR 4 file, and of
// the later volumes of its set, are walked the same way, and the stored,
// unencrypted link entries' data read where one volume holds it whole
// (checked against its CRC): target by the entry's place among the entries
// the library lists, 0 for the first. Encrypted headers, a missing volume
// and anything that looks wrong end the walk with what was found so far.
inline constexpr size_t kMaxLinkTarget = 4096;
std::map<uint64_t, std::string> rar4_link_targets(const std::filesystem::path& path);

// Volume names. Sets with new numbering ("x.part2.rar") number the last
// group of digits before the extension, keeping its width and widening when
// it overflows; older sets go "x.rar", "x.r00" ... "x.r99", "x.s00" ...
std::filesystem::path first_volume_name(const std::filesystem::path& path, bool new_numbering);
std::filesystem::path next_volume_name(const std::filesystem::path& path, bool new_numbering);

// The files a read of `path` takes in, as the library finds them: the set's
// first volume and each next name while a regular file stands under it
// (`path` always among them), or `path` alone when its main header marks
// no volume. RAR 5 always numbers "x.partN.rar"; RAR 4 says which way in
// its main header. Where headers are encrypted the names alone tell.
std::vector<std::filesystem::path> set_volumes(const std::filesystem::path& path);

}  // namespace morvane::formats::rar
