// Detection and opening over the format catalogue (registry.cpp), and the
// views of its names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "formats/registry.h"
#include "formats/volume_set.h"

namespace morvane::formats {

namespace {

namespace fs = std::filesystem;

bool in_scope(const FormatInfo& f, Scope scope) { return scope != Scope::Console || f.console != ConsoleUse::None; }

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

bool valid_utf8(std::string_view s) { return base::utf8_lossy(s) == s; }

// Whether `name` ends with a dot and `ending`.
bool has_ending(std::string_view name, std::string_view ending) {
  return name.size() > ending.size() && ends_with(name, ending) && name[name.size() - ending.size() - 1] == '.';
}

// A file shorter than the smallest archive of its format is refused by kind
// before its reader opens it, so that it is not reported as damage.
void refuse_too_small(const FormatInfo& format, const fs::path& path) {
  struct stat st {};
  // What cannot be looked at is left to the opener, whose error names it.
  if (format.min_size == 0 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size == 0) throw FormatError(FormatError::Kind::EmptyFile);
  if (size < format.min_size) throw FormatError(FormatError::Kind::TooSmall, {format.name, std::to_string(size)});
}

}  // namespace

const FormatInfo* find_format(std::string_view name) {
  for (const FormatInfo* f : registered_formats())
    if (f->name == name) return f;
  return nullptr;
}

std::vector<const FormatName*> names_for(uint32_t use) {
  std::vector<const FormatName*> out;
  for (const FormatInfo* f : registered_formats())
    for (const FormatName& n : f->names)
      if (n.has(use)) out.push_back(&n);
  std::stable_sort(out.begin(), out.end(),
                   [use](const FormatName* a, const FormatName* b) { return a->rank(use) < b->rank(use); });
  return out;
}

std::vector<const FormatName*> association_names() { return names_for(use::Associated); }

const FormatInfo* identify_format_from_content(std::span<const uint8_t> head, Scope scope) {
  for (const FormatInfo* f : registered_formats()) {
    if (!in_scope(*f, scope) || !f->sniff || (scope == Scope::Window && !f->window_sniff)) continue;
    if (f->sniff(head)) return f;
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
  for (const FormatInfo* f : registered_formats()) {
    if (!f->magic_wins || !in_scope(*f, scope)) continue;
    if (!magic) magic = read_head(path, 8);
    if (magic && magic->size() == 8 && f->sniff(*magic)) return f;
  }

  const bool window = scope == Scope::Window;
  const std::string name = path.filename().string();
  // 2. Compound endings: byte for byte, except that the window program
  // ignores case ("Backup.TAR.GZ").
  const std::string suffix_name = window ? base::ascii_lower(name) : name;
  if (name.size() >= 4 && valid_utf8(name)) {
    const uint32_t endings = use::Ending | (window ? use::WindowEnding : 0);
    for (const FormatInfo* f : registered_formats()) {
      // A name the console does not read is still that format's: the
      // console refuses it by name, never decodes it as something else.
      for (const FormatName& n : f->names)
        if (n.has(endings) && has_ending(suffix_name, n.name)) return f;
    }
  }

  // 3. The extension, ignoring ASCII case. A leading dot is not an extension.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0 && name != "..") {
    const std::string ext = base::ascii_lower(name.substr(dot + 1));
    if (valid_utf8(ext)) {
      const uint32_t extensions = use::Extension | (window ? use::WindowExtension : 0);
      for (const FormatInfo* f : registered_formats())
        for (const FormatName& n : f->names)
          if (n.has(extensions) && n.name == ext) return f;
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

void reader_not_in_this_program() {
  throw FormatError(FormatError::Kind::Unsupported, "this program does not read this format");
}

std::unique_ptr<ArchiveReader> open_archive(const FormatInfo& format, const fs::path& path,
                                            const OpenOptions& options) {
  if (!format.open) {
    throw FormatError(FormatError::Kind::Unsupported,
                      "reading " + std::string(format.name) + " archives is not supported");
  }
  refuse_too_small(format, path);
  return format.open(path, options);
}

std::unique_ptr<ArchiveReader> open_archive(const fs::path& path, const OpenOptions& options, Scope scope) {
  return open_archive(detect_format(path, scope), path, options);
}

}  // namespace morvane::formats
