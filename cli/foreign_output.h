// The byte plumbing the console's tar and single-stream branches share: the
// stream that a kind names, the archive file opened for reading with the
// bare system error on failure, and an output written under a temporary
// name beside its target and moved into place only when complete.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "cli/detect.h"
#include "cli/interrupt.h"
#include "engine/io.h"
#include "formats/streams/streams.h"

namespace morvane::cli {

// Gzip for Gz and TarGz, Bzip2 for Bz2 and TarBz2, Xz for Xz and TarXz,
// Brotli for Br and TarBr; nothing for the rest.
std::optional<formats::streams::StreamKind> stream_of(ArchiveKind kind);

// Opens the archive for buffered reading; a failure is the bare I/O error.
std::unique_ptr<vault::FileReader> open_archive_file(const std::filesystem::path& archive);

// An output file being written: the bytes go to a unique temporary beside
// `target`, through the kind's encoder (the fixed console settings: gzip and
// xz level 6, bzip2 block size 6), and commit() moves it over the target. An
// output that is dropped uncommitted (failure, interrupt) is removed and the
// target left as it was.
class OutputFile {
 public:
  OutputFile(const std::filesystem::path& target, std::optional<formats::streams::StreamKind> compression);
  ~OutputFile();

  vault::OutputStream& sink() { return enc_ ? static_cast<vault::OutputStream&>(*enc_) : writer_; }
  // The temporary's device and inode, so a walk can keep it out.
  std::pair<dev_t, ino_t> temp_id() const { return temp_id_; }
  // Ends the stream, flushes, syncs and renames over the target.
  void commit();

 private:
  vault::AtomicFile atomic_;
  TempGuard guard_;
  vault::FileWriter writer_;
  std::unique_ptr<formats::streams::Encoder> enc_;
  std::pair<dev_t, ino_t> temp_id_{};
};

// The device and inode of an existing path (following links), if any.
std::optional<std::pair<dev_t, ino_t>> file_id(const std::filesystem::path& path);

}  // namespace morvane::cli

namespace morvane::cli {

// Refuses an output path that would get a vault although its name says
// another format (".tar.zst", ".lz4", ".iso"...): a vault under such a name
// would mislead every tool and person that meets it. Names the console can
// write (vault, zip, 7z, the tar family, gz, bz2, xz) pass, as do names
// without any archive meaning.
void refuse_vault_under_foreign_name(const std::filesystem::path& output);

}  // namespace morvane::cli
