#include "cli/foreign_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "cli/errors.h"
#include "cli/text.h"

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

namespace morvane::cli {

namespace {

// Extensions of the formats this system reads but the console does not
// write, lower case.
constexpr std::string_view kForeignExtensions[] = {
    "zst", "zstd", "tzst", "lz4", "tlz4", "lzma", "tlz",      "tbz",  "tb2",  "lz",  "z",   "taz", "tz",
    "iso", "cab",  "msi",  "lzh", "lha",  "dmg",  "squashfs", "sqsh", "cpio", "rpm", "deb", "ar",
};

}  // namespace

void refuse_vault_under_foreign_name(const std::filesystem::path& output) {
  std::string name = output.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view known : kForeignExtensions) {
    if (ext == known) {
      fail("The output name " + display_path(output.filename()) + " denotes the ." + ext +
           " format, which the compress subcommand does not write; name the output .mrvn, .zip, .7z, .tar, "
           ".tar.gz, .tar.bz2, .tar.xz, .gz, .bz2 or .xz");
    }
  }
}

}  // namespace morvane::cli
