#include "formats/registry.h"

#include "formats/volume_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/utf8.h"
#include "formats/ar/ar.h"
#include "formats/cab/cab.h"
#include "formats/cfb/cfb.h"
#include "formats/cpio/cpio.h"
#include "formats/dmg/dmg.h"
#include "formats/iso/iso.h"
#include "formats/lha/lha.h"
#include "formats/rar/rar_reader.h"
#include "formats/rpm/rpm.h"
#include "formats/sevenzip/reader.h"
#include "formats/squashfs/squashfs.h"
#include "formats/streams/stream_reader.h"
#include "formats/tar/tar.h"
#include "formats/vault/vault_reader.h"
#include "formats/volume_set.h"
#include "formats/zip/reader.h"

// The readers only the window program opens, and the libraries under them
// (GLib, libgsf, libxml2, the disk-image, cabinet, SquashFS and LHA
// libraries), are reached through weak references: the console program,
// which never opens them, is linked without them and so starts without
// loading those libraries. Every other program pulls them in through
// formats/window_readers.cpp; where they are absent their lines have no
// reader (and the console's detection never reaches those lines).
namespace morvane::formats::squashfs {
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_squashfs(const std::filesystem::path& path);
}
namespace morvane::formats::lha {
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_lha(const std::filesystem::path& path);
}
namespace morvane::formats::cab {
__attribute__((weak)) bool sniff_cab(std::span<const uint8_t> head);
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_cab(const std::filesystem::path& path);
}  // namespace morvane::formats::cab
namespace morvane::formats::cfb {
__attribute__((weak)) bool sniff_cfb(std::span<const uint8_t> head);
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_cfb(const std::filesystem::path& path);
}  // namespace morvane::formats::cfb
namespace morvane::formats::dmg {
__attribute__((weak)) std::unique_ptr<ArchiveReader> open_dmg(const std::filesystem::path& path,
                                                              const OpenDmgOptions& options);
}

namespace morvane::formats {

namespace {

namespace fs = std::filesystem;
using streams::StreamKind;

using PathOpener = std::unique_ptr<ArchiveReader> (*)(const fs::path&);

[[noreturn]] void not_in_this_program() {
  throw FormatError(FormatError::Kind::Unsupported, "this program does not read this format");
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
  if (starts_at(b, 30, "[Content_Types].xml") || starts_at(b, 30, "_rels/.rels") || starts_at(b, 30, "docProps/")) {
    return contains(b, "word/") || contains(b, "xl/") || contains(b, "ppt/") || contains(b, "[Content_Types].xml");
  }
  return false;
}

bool sniff_zip(std::span<const uint8_t> b) {
  return starts_at(b, 0, "PK") && b.size() >= 4 &&
         ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8)) &&
         !is_zip_based_document(b);
}
bool sniff_gzip(std::span<const uint8_t> b) { return starts_at(b, 0, "\x1F\x8B\x08"); }
bool sniff_xz(std::span<const uint8_t> b) {
  return starts_at(b, 0,
                   std::string_view("\xFD"
                                    "7zXZ\x00",
                                    6));
}
bool sniff_tar(std::span<const uint8_t> b) { return starts_at(b, 257, "ustar"); }
bool sniff_rar(std::span<const uint8_t> b) {
  return starts_at(b, 0, "Rar!\x1A\x07") && b.size() >= 7 && (b[6] == 0 || b[6] == 1);
}
bool sniff_bzip2(std::span<const uint8_t> b) { return starts_at(b, 0, "BZh"); }
bool sniff_7z(std::span<const uint8_t> b) { return starts_at(b, 0, "7z\xBC\xAF\x27\x1C"); }
bool sniff_zstd(std::span<const uint8_t> b) { return starts_at(b, 0, "\x28\xB5\x2F\xFD"); }
bool sniff_lz4(std::span<const uint8_t> b) { return starts_at(b, 0, "\x04\x22\x4D\x18"); }

std::unique_ptr<ArchiveReader> open_vault(const fs::path& p, const OpenOptions& o) {
  return std::make_unique<vaultfmt::VaultArchiveReader>(p, o.password);
}
std::unique_ptr<ArchiveReader> open_zip(const fs::path& p, const OpenOptions& o) {
  auto r = zip::ZipReader::open(p);
  r->set_password(o.password);
  return r;
}
std::unique_ptr<ArchiveReader> open_7z(const fs::path& p, const OpenOptions& o) {
  return std::make_unique<sevenzip::SevenZipReader>(p, o.password);
}
std::unique_ptr<ArchiveReader> open_rar(const fs::path& p, const OpenOptions& o) {
  return std::make_unique<rar::RarReader>(p, o.password);
}
template <StreamKind K>
std::unique_ptr<ArchiveReader> open_stream(const fs::path& p, const OpenOptions& o) {
  return std::make_unique<streams::StreamReader>(p, K, o.warning);
}
std::unique_ptr<ArchiveReader> open_tar(const fs::path& p, const OpenOptions&) {
  return tar::TarReader::open(p, std::nullopt);
}
template <StreamKind K>
std::unique_ptr<ArchiveReader> open_compressed_tar(const fs::path& p, const OpenOptions& o) {
  return tar::TarReader::open(p, K, o.warning);
}

// The disk image's mark lies in its last 512 bytes, out of the content
// test's reach: it is known by its name alone.
std::unique_ptr<ArchiveReader> open_dmg(const fs::path& p, const OpenOptions&) {
  using DmgOpener = std::unique_ptr<ArchiveReader> (*)(const fs::path&, const dmg::OpenDmgOptions&);
  if (!static_cast<DmgOpener>(&dmg::open_dmg)) not_in_this_program();
  return dmg::open_dmg(p, {});
}

std::unique_ptr<ArchiveReader> open_squashfs(const fs::path& p, const OpenOptions&) {
  if (!squashfs::open_squashfs) not_in_this_program();
  return squashfs::open_squashfs(p);
}
std::unique_ptr<ArchiveReader> open_lha(const fs::path& p, const OpenOptions&) {
  if (!lha::open_lha) not_in_this_program();
  return lha::open_lha(p);
}
std::unique_ptr<ArchiveReader> open_cab(const fs::path& p, const OpenOptions&) {
  if (!static_cast<PathOpener>(&cab::open_cab)) not_in_this_program();
  return cab::open_cab(p);
}
std::unique_ptr<ArchiveReader> open_cfb(const fs::path& p, const OpenOptions&) {
  if (!static_cast<PathOpener>(&cfb::open_cfb)) not_in_this_program();
  return cfb::open_cfb(p);
}
bool sniff_cab(std::span<const uint8_t> b) { return cab::sniff_cab && cab::sniff_cab(b); }
bool sniff_cfb(std::span<const uint8_t> b) { return cfb::sniff_cfb && cfb::sniff_cfb(b); }

// Formats without encryption open from the path alone.
template <std::unique_ptr<ArchiveReader> (*Open)(const fs::path&)>
std::unique_ptr<ArchiveReader> open_path(const fs::path& p, const OpenOptions&) {
  return Open(p);
}

constexpr auto R = ConsoleUse::Read;
constexpr auto N = ConsoleUse::Named;

// One line per format. Order matters twice: compound endings are tried in
// this order, and so are the content signatures.
const FormatInfo kFormats[] = {
    // name, endings, extensions, signature, opener, console, magic wins, the window's endings and extensions, its
    // content test
    {"mrvn", "", "mrvn", vaultfmt::sniff_vault, open_vault, R, true, "", "", false},
    {"tar.gz", ".tar.gz .tgz", "", nullptr, open_compressed_tar<StreamKind::Gzip>, R},
    // ".tbz" is tar.bz2 in both programs: read as one bzip2 stream, it would
    // come out as a tar still named ".tbz".
    {"tar.bz2", ".tar.bz2 .tbz2 .tbz", "", nullptr, open_compressed_tar<StreamKind::Bzip2>, R},
    {"tar.xz", ".tar.xz .txz", "", nullptr, open_compressed_tar<StreamKind::Xz>, R},
    {"tar.br", ".tar.br .tbr", "", nullptr, open_compressed_tar<StreamKind::Brotli>, N},
    {"tar.zst", ".tar.zst .tzst", "", nullptr, open_compressed_tar<StreamKind::Zstd>},
    {"tar.lz4", ".tar.lz4", "", nullptr, open_compressed_tar<StreamKind::Lz4>},
    {"zip", "", "zip", sniff_zip, open_zip, R, false, "",
     "jar war ear apk aab ipa xpi crx whl cbz odt ods odp docx xlsx pptx vsix epub nupkg"},
    {"gz", "", "gz", sniff_gzip, open_stream<StreamKind::Gzip>, R, false, "", "gzip"},
    {"xz", "", "xz", sniff_xz, open_stream<StreamKind::Xz>, R},
    {"tar", "", "tar", sniff_tar, open_tar, R, false, "", "cbt"},
    {"rar", "", "rar", sniff_rar, open_rar, R, false, "", "cbr"},
    {"bz2", "", "bz2", sniff_bzip2, open_stream<StreamKind::Bzip2>, R, false, "", "bzip2"},
    {"7z", "", "7z", sniff_7z, open_7z, R, false, "", "cb7"},
    {"br", "", "br", nullptr, open_stream<StreamKind::Brotli>, N},
    {"zst", "", "zst", sniff_zstd, open_stream<StreamKind::Zstd>},
    {"lz4", "", "lz4", sniff_lz4, open_stream<StreamKind::Lz4>},
    {"lzma", "", "lzma", nullptr, open_stream<StreamKind::LzmaAlone>},
    // Only cpio and ISO 9660 are told by their content; the rest by name.
    {"cpio", "", "cpio", cpio::sniff_cpio, open_path<cpio::open_cpio>},
    {"iso", "", "iso", iso::sniff_iso, open_path<iso::open_iso>},
    {"deb", "", "deb", nullptr, open_path<ar::open_ar>},
    {"ar", "", "a ar", nullptr, open_path<ar::open_ar>},
    {"rpm", "", "rpm", nullptr, open_path<rpm::open_rpm>},
    {"squashfs", "", "squashfs sqfs snap", nullptr, open_squashfs},
    {"lzh", "", "lzh lha", nullptr, open_lha},
    {"cab", "", "cab", sniff_cab, open_cab},
    {"msi", "", "msi", sniff_cfb, open_cfb},
    {"dmg", "", "dmg", nullptr, open_dmg},
    // The first volume of a split set: joined, then read by its own kind.
    {kSplitFormat, "", "", nullptr, nullptr, ConsoleUse::None, false, "", "001 z01"},
};

bool in_scope(const FormatInfo& f, Scope scope) { return scope != Scope::Console || f.console != ConsoleUse::None; }

std::string ascii_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return s;
}

// Up to n bytes from the start of the file; nothing when it cannot be opened
// or a read fails, or when it is no regular file: opening or reading a FIFO
// or a terminal would wait for a writer that may never come.
std::optional<std::vector<uint8_t>> read_head(const fs::path& path, size_t n) {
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

bool valid_utf8(std::string_view s) { return vault::utf8_lossy(s) == s; }

// Calls f with each space-separated word of `words`; stops when f says so.
template <class F>
bool any_word(std::string_view words, F&& f) {
  while (!words.empty()) {
    size_t sp = words.find(' ');
    if (f(words.substr(0, sp))) return true;
    if (sp == std::string_view::npos) break;
    words.remove_prefix(sp + 1);
  }
  return false;
}

}  // namespace

std::span<const FormatInfo> registered_formats() { return kFormats; }

const FormatInfo* find_format(std::string_view name) {
  for (const FormatInfo& f : kFormats)
    if (f.name == name) return &f;
  return nullptr;
}

const FormatInfo& vault_format() { return kFormats[0]; }

const FormatInfo* identify_format_from_content(std::span<const uint8_t> head, Scope scope) {
  for (const FormatInfo& f : kFormats) {
    if (!in_scope(f, scope) || !f.sniff || (scope == Scope::Window && !f.window_sniff)) continue;
    if (f.sniff(head)) return &f;
  }
  return nullptr;
}

const FormatInfo& detect_format_from_content(std::span<const uint8_t> head, Scope scope) {
  const FormatInfo* f = identify_format_from_content(head, scope);
  return f ? *f : vault_format();
}

const FormatInfo* identify_format(const fs::path& path, Scope scope) {
  // 0. Several volumes: the first one of a split vault carries the vault's
  // magic, and so would be read alone as a truncated vault.
  if (const FormatInfo* split = find_format(kSplitFormat); in_scope(*split, scope) && is_multi_volume_set(path))
    return split;

  // 1. A signature that decides over every name.
  std::optional<std::vector<uint8_t>> magic;
  for (const FormatInfo& f : kFormats) {
    if (!f.magic_wins || !in_scope(f, scope)) continue;
    if (!magic) magic = read_head(path, 8);
    if (magic && magic->size() == 8 && f.sniff(*magic)) return &f;
  }

  const bool window = scope == Scope::Window;
  const std::string name = path.filename().string();
  // 2. Compound endings: byte for byte, except that the window program
  // ignores case ("Backup.TAR.GZ").
  const std::string suffix_name = window ? ascii_lower(name) : name;
  if (name.size() >= 4 && valid_utf8(name)) {
    for (const FormatInfo& f : kFormats) {
      auto is_suffix = [&](std::string_view s) { return ends_with(suffix_name, s); };
      // A name the console does not read is still that format's: the
      // console refuses it by name, never decodes it as something else.
      if (any_word(f.suffixes, is_suffix) || (window && any_word(f.window_suffixes, is_suffix))) return &f;
    }
  }

  // 3. The extension, ignoring ASCII case. A leading dot is not an extension.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0 && name != "..") {
    const std::string ext = ascii_lower(name.substr(dot + 1));
    if (valid_utf8(ext)) {
      auto is_ext = [&](std::string_view w) { return w == ext; };
      for (const FormatInfo& f : kFormats) {
        if (any_word(f.extensions, is_ext) || (window && any_word(f.window_extensions, is_ext))) return &f;
      }
    }
  }

  // 4. Content.
  auto head = read_head(path, scope == Scope::All ? kContentPeek : kConsoleContentPeek);
  if (!head) return nullptr;
  return identify_format_from_content(*head, scope);
}

const FormatInfo& detect_format(const fs::path& path, Scope scope) {
  const FormatInfo* f = identify_format(path, scope);
  return f ? *f : vault_format();
}

std::string_view format_name(const fs::path& path, Scope scope) {
  const FormatInfo* f = identify_format(path, scope);
  return f ? f->name : kUnknownFormat;
}

std::unique_ptr<ArchiveReader> open_archive(const FormatInfo& format, const fs::path& path,
                                            const OpenOptions& options) {
  if (!format.open) {
    throw FormatError(FormatError::Kind::Unsupported,
                      "reading " + std::string(format.name) + " archives is not supported");
  }
  return format.open(path, options);
}

std::unique_ptr<ArchiveReader> open_archive(const fs::path& path, const OpenOptions& options, Scope scope) {
  return open_archive(detect_format(path, scope), path, options);
}

}  // namespace morvane::formats
