#include "formats/zip/tree.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/io.h"
#include "engine/utf8.h"

namespace morvane::formats::zip {
namespace {

namespace fs = std::filesystem;

struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

std::string name_text(const fs::path& p) {
  std::string s = vault::utf8_lossy(p.string());
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

class TreeWriter {
 public:
  TreeWriter(ZipWriter& w, const ZipTreeOptions& o, std::vector<Identity> skip)
      : w_(w), o_(o), skip_(std::move(skip)) {}

  void add_input(const fs::path& input) {
    check_cancel();
    auto base = input_base_name(input);
    if (!base) {
      throw vault::ArchiveError::io(vault::IoKind::InvalidInput,
                                    "Cannot archive " + input.string() + ": the path has no name to store it under");
    }
    std::error_code ec;
    if (fs::is_directory(input, ec)) {  // follows links, as the top level should
      w_.add_directory(*base + "/", dir_options());
      walk(input, *base);
    } else {
      add_file(input, *base);
    }
  }

 private:
  void check_cancel() const {
    if (o_.cancel && o_.cancel->load(std::memory_order_relaxed))
      throw vault::ArchiveError::io(vault::IoKind::Interrupted, std::string(vault::kCompressionCancelled));
  }

  ZipEntryOptions dir_options() const { return zip_entry_options({}, std::nullopt); }

  bool skipped(const fs::path& p) const {
    auto id = identity_of(p);
    return id && std::find(skip_.begin(), skip_.end(), *id) != skip_.end();
  }

  void walk(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) vault::throw_errno(ec.value(), "Failed to list " + folder.string());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      check_cancel();
      const fs::path item = it->path();
      std::string name = prefix + "/" + name_text(item.filename());
      std::error_code sec;
      auto status = it->symlink_status(sec);
      if (sec) vault::throw_errno(sec.value(), "Failed to read " + item.string());
      if (fs::is_directory(status)) {
        w_.add_directory(name + "/", dir_options());
        walk(item, name);
      } else {
        add_file(item, name);
      }
    }
    if (ec) vault::throw_errno(ec.value(), "Failed to list " + folder.string());
  }

  void add_file(const fs::path& path, const std::string& name) {
    if (skipped(path)) return;  // our own output, inside a folder being archived
    // Opened before the entry starts, so a file that cannot be read leaves
    // no empty entry behind.
    vault::File f = vault::File::open_read(path);
    struct stat st;
    if (::fstat(f.fd(), &st) != 0) vault::throw_errno("Failed to stat " + path.string());
    if (S_ISDIR(st.st_mode)) vault::throw_errno(EISDIR, "Failed to read " + path.string());
    ZipEntryOptions o = zip_entry_options(path, o_.password);
    w_.start_file(name, o);
    for (;;) {
      size_t k = f.read_some(buf_.data(), buf_.size());
      if (k == 0) break;
      w_.write({buf_.data(), k});
    }
    w_.finish_file();
  }

  ZipWriter& w_;
  const ZipTreeOptions& o_;
  std::vector<Identity> skip_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(64 * 1024);
};

}  // namespace

std::optional<std::string> path_extension(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (vault::utf8_lossy(ext) != ext) return std::nullopt;
  return ext;
}

ZipEntryOptions zip_entry_options(const fs::path& path, const std::optional<std::string>& password) {
  ZipEntryOptions o;
  o.method = Method::Deflate;
  o.level = 9;
  o.password = password;
  if (auto ext = path_extension(path)) {
    std::string lower;
    for (size_t i = 0; i < ext->size(); ++i) {
      // KELVIN SIGN is the one non-ASCII letter whose lower case is ASCII.
      if (ext->compare(i, 3, "\xE2\x84\xAA") == 0) {
        lower += 'k';
        i += 2;
        continue;
      }
      char c = (*ext)[i];
      lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    if (std::find(STORED_EXTENSIONS.begin(), STORED_EXTENSIONS.end(), lower) != STORED_EXTENSIONS.end()) {
      o.method = Method::Store;
      o.level = 0;
    }
  }
  return o;
}

std::optional<std::string> input_base_name(const fs::path& input) {
  fs::path p = input;
  while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();  // "photos/"
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name_text(name);
}

void write_zip_archive(const std::vector<fs::path>& inputs, const fs::path& output, const ZipTreeOptions& options) {
  vault::AtomicFile out(output);
  std::vector<Identity> skip;
  if (auto id = identity_of(out.temp_path())) skip.push_back(*id);
  if (auto id = identity_of(output)) skip.push_back(*id);
  ZipWriter w(out.file());
  TreeWriter tree(w, options, std::move(skip));
  for (const fs::path& input : inputs) tree.add_input(input);
  w.finish();
  out.commit();
}

}  // namespace morvane::formats::zip
