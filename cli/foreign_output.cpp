#include "cli/foreign_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/errors.h"

namespace morvane::cli {

namespace streams = formats::streams;

std::optional<streams::StreamKind> stream_of(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::Gz:
    case ArchiveKind::TarGz:
      return streams::StreamKind::Gzip;
    case ArchiveKind::Bz2:
    case ArchiveKind::TarBz2:
      return streams::StreamKind::Bzip2;
    case ArchiveKind::Xz:
    case ArchiveKind::TarXz:
      return streams::StreamKind::Xz;
    case ArchiveKind::Br:
    case ArchiveKind::TarBr:
      return streams::StreamKind::Brotli;
    default:
      return std::nullopt;
  }
}

std::unique_ptr<vault::FileReader> open_archive_file(const std::filesystem::path& archive) {
  try {
    return std::make_unique<vault::FileReader>(vault::File::open_read(archive));
  } catch (...) {
    rethrow_as_io();
  }
}

namespace {

vault::File dup_of(vault::File& f) {
  int fd = ::dup(f.fd());
  if (fd < 0) fail_errno(errno);
  return vault::File(fd, f.path());
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& target, std::optional<streams::StreamKind> compression)
    : atomic_(target), guard_(atomic_.temp_path()), writer_(dup_of(atomic_.file())) {
  struct stat st;
  if (::fstat(atomic_.file().fd(), &st) != 0) fail_errno(errno);
  temp_id_ = {st.st_dev, st.st_ino};
  if (compression) enc_ = streams::make_encoder(*compression, writer_);
}

OutputFile::~OutputFile() = default;

void OutputFile::commit() {
  if (enc_) enc_->finish();
  writer_.flush();
  atomic_.commit();
  guard_.release();
}

std::optional<std::pair<dev_t, ino_t>> file_id(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace morvane::cli
