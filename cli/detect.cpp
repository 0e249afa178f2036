#include "cli/detect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/password.h"

namespace morvane::cli {

namespace {

constexpr std::array<uint8_t, 8> kVaultMagic = {'M', 'O', 'R', 'V', 'A', 'N', 'E', 0};
constexpr size_t kContentPeek = 8192;

// Reads up to n bytes from the start of the file; nothing when it cannot be
// opened or a read fails, or when it is no regular file: opening or reading
// a FIFO or a terminal would wait for a writer that may never come.
std::optional<std::vector<uint8_t>> read_head(const std::filesystem::path& path, size_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> buf(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  buf.resize(got);
  return buf;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_at(std::span<const uint8_t> b, size_t off, std::string_view sig) {
  return b.size() >= off + sig.size() && std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
}

bool contains(std::span<const uint8_t> b, std::string_view needle) {
  auto it = std::search(b.begin(), b.end(), needle.begin(), needle.end(),
                        [](uint8_t a, char c) { return a == static_cast<uint8_t>(c); });
  return it != b.end();
}

// A ZIP file whose first member marks it as an e-book or an office document
// is that document, not a plain ZIP archive: the "mimetype" member of EPUB
// and OpenDocument, or the package parts of OpenXML.
bool is_zip_based_document(std::span<const uint8_t> b) {
  if (starts_at(b, 30, "mimetypeapplication/epub+zip")) return true;
  if (starts_at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.")) return true;
  if (starts_at(b, 30, "[Content_Types].xml") || starts_at(b, 30, "_rels/.rels") ||
      starts_at(b, 30, "docProps/")) {
    return contains(b, "word/") || contains(b, "xl/") || contains(b, "ppt/") ||
           contains(b, "[Content_Types].xml");
  }
  return false;
}

}  // namespace

std::string_view kind_name(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::Mrvn: return "mrvn";
    case ArchiveKind::TarGz: return "tar.gz";
    case ArchiveKind::TarBz2: return "tar.bz2";
    case ArchiveKind::TarXz: return "tar.xz";
    case ArchiveKind::TarBr: return "tar.br";
    case ArchiveKind::Zip: return "zip";
    case ArchiveKind::SevenZ: return "7z";
    case ArchiveKind::Rar: return "rar";
    case ArchiveKind::Tar: return "tar";
    case ArchiveKind::Gz: return "gz";
    case ArchiveKind::Xz: return "xz";
    case ArchiveKind::Bz2: return "bz2";
    case ArchiveKind::Br: return "br";
  }
  return "mrvn";
}

ArchiveKind detect_kind_from_content(std::span<const uint8_t> b) {
  if (starts_at(b, 0, "PK") && b.size() >= 4 &&
      ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8))) {
    return is_zip_based_document(b) ? ArchiveKind::Mrvn : ArchiveKind::Zip;
  }
  if (starts_at(b, 0, "\x1F\x8B\x08")) return ArchiveKind::Gz;
  if (starts_at(b, 0, std::string_view("\xFD" "7zXZ\x00", 6))) return ArchiveKind::Xz;
  if (starts_at(b, 257, "ustar")) return ArchiveKind::Tar;
  if (starts_at(b, 0, "Rar!\x1A\x07") && b.size() >= 7 && (b[6] == 0 || b[6] == 1)) return ArchiveKind::Rar;
  if (starts_at(b, 0, "BZh")) return ArchiveKind::Bz2;
  if (starts_at(b, 0, "7z\xBC\xAF\x27\x1C")) return ArchiveKind::SevenZ;
  return ArchiveKind::Mrvn;
}

ArchiveKind detect_archive_kind(const std::filesystem::path& path) {
  // 1. The vault magic decides over every name.
  if (auto head = read_head(path, kVaultMagic.size());
      head && head->size() == kVaultMagic.size() && std::equal(head->begin(), head->end(), kVaultMagic.begin())) {
    return ArchiveKind::Mrvn;
  }

  const std::string name = path.filename().string();
  // 2. Compound suffixes, byte for byte.
  if (name.size() >= 4 && is_valid_utf8(name)) {
    static constexpr std::pair<std::string_view, ArchiveKind> kCompound[] = {
        {".tar.gz", ArchiveKind::TarGz},   {".tgz", ArchiveKind::TarGz}, {".tar.bz2", ArchiveKind::TarBz2},
        {".tbz2", ArchiveKind::TarBz2},    {".tar.xz", ArchiveKind::TarXz}, {".txz", ArchiveKind::TarXz},
        {".tar.br", ArchiveKind::TarBr},   {".tbr", ArchiveKind::TarBr},
    };
    for (const auto& [suffix, kind] : kCompound) {
      if (ends_with(name, suffix)) return kind;
    }
  }

  // 3. The extension, ignoring ASCII case. A leading dot is not an extension.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    std::string ext = name.substr(dot + 1);
    if (is_valid_utf8(ext)) {
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
      static constexpr std::pair<std::string_view, ArchiveKind> kExtensions[] = {
          {"7z", ArchiveKind::SevenZ}, {"br", ArchiveKind::Br},   {"gz", ArchiveKind::Gz},
          {"xz", ArchiveKind::Xz},     {"bz2", ArchiveKind::Bz2}, {"rar", ArchiveKind::Rar},
          {"tar", ArchiveKind::Tar},   {"zip", ArchiveKind::Zip}, {"mrvn", ArchiveKind::Mrvn},
      };
      for (const auto& [word, kind] : kExtensions) {
        if (ext == word) return kind;
      }
    }
  }

  // 4. Content.
  auto head = read_head(path, kContentPeek);
  if (!head) return ArchiveKind::Mrvn;
  return detect_kind_from_content(*head);
}

}  // namespace morvane::cli
