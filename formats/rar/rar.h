// Reading RAR archives (RAR 4 and RAR 5, multi-volume, encrypted data and
// encrypted headers) through the UnRAR library.
//
// A set of volumes is read from its first volume whichever one is named;
// every volume's headers are checked before the library reads them
// (formats/rar/volumes.h).
//
// RarArchive walks an archive header by header; each entry is either skipped
// or tested, and testing hands the decoded data to a sink block by block as
// the library produces it, so an entry is never held whole in memory. The
// library checks every entry's checksum while testing: a test that returns
// has verified the data it delivered.
//
// A set with volumes missing is read as far as it can be: when the library
// asks for a volume that is not there, the entry it was reading fails
// alone and the walk goes on at the next volume present. An entry whose
// start lay in a missing volume is met as an entry that fails to read.
// Once the walk reaches the end, the missing volumes are an error of
// their own, so a set with a gap never passes for whole.
//
// Failures are FormatErrors whose kind separates a missing or wrong password
// from damage and from I/O: an exception thrown by the sink (say, a full
// disk) leaves test() unchanged, never as a password or data error.
//
// The library keeps process-wide state, so its calls are serialised; one
// RarArchive serves one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/archive.h"
#include "formats/rar/rar_error.h"

namespace morvane::formats::rar {

// The library's mark for an unpacked size the header leaves open.
inline constexpr uint64_t kUnknownSize = 0x7FFFFFFF7FFFFFFFull;
// The largest dictionary an entry may ask the library to allocate: RAR's
// default is 32 MiB and its tools go to 4 GiB, which a 100-byte header can
// declare as well.
inline constexpr uint64_t kMaxDictionary = uint64_t(1) << 30;

// The library's description of a result code as that step reports it.
std::string code_text(int code, Phase phase);

// Sets up, in a process about to fork a reading child (rar_child.h), what
// the library's calls take from the C library, so the child takes no lock
// another thread of the parent might have held.
void prepare_library();

class RarArchive {
 public:
  enum class Mode { List, Extract };

  // `password` answers the library's requests for one: for encrypted
  // headers while the archive is opened, for encrypted data while testing.
  RarArchive(const std::filesystem::path& path, Mode mode, std::optional<std::string> password = {});
  ~RarArchive();
  RarArchive(const RarArchive&) = delete;
  RarArchive& operator=(const RarArchive&) = delete;

  // Reads the next entry header; false at the end of the archive.
  bool next_entry(Entry& entry);
  // Passes over the current entry.
  void skip();
  // Decodes and verifies the current entry, handing its data to `sink`
  // (Extract mode only; in List mode the library skips instead).
  void test(const std::function<void(std::span<const uint8_t>)>& sink);

  // The last volume the library opened or asked for.
  const std::string& volume() const;
  // The volumes found missing and passed over so far.
  const std::vector<std::string>& missing_volumes() const;

  struct State;

 private:
  // Opens the set `path` belongs to, at its first volume.
  void open_set(const std::filesystem::path& path);
  // Opens one file with the library; returns the archive's flags. A later
  // volume opened on its own (past a missing one) is not the set's start.
  unsigned open(const std::filesystem::path& path, bool start = true);
  // After the library asked for a volume that is missing: opens the next
  // volume present. False when none follows.
  bool pass_missing_volume();
  // Whether the call that just failed failed on a missing volume, which
  // pass_missing_volume() then passed.
  bool passed_gap();
  // At the set's end: false, once the missing volumes have been reported.
  bool end_of_set();
  void close();
  // Hands `sink` the content of the file entry named `target`.
  uint64_t copy_of(const std::string& target, const std::function<void(std::span<const uint8_t>)>& sink);

  std::unique_ptr<State> s_;
};

}  // namespace morvane::formats::rar
