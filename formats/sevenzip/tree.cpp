#include "formats/sevenzip/tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "engine/io.h"
#include "engine/utf8.h"
#include "formats/zip/tree.h"

namespace morvane::formats::sevenzip {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void unnamed(const fs::path& input) {
  throw vault::ArchiveError::io(vault::IoKind::InvalidInput,
                                "Cannot archive " + input.string() + ": the path has no name to store it under");
}

int64_t ns_of(const struct statx_timestamp& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

class TreeWriter {
 public:
  TreeWriter(SevenZipWriter& w, const SevenZipTreeOptions& o, std::vector<fs::path> skip)
      : w_(w), o_(o), skip_(std::move(skip)) {}

  void add_input(const fs::path& input) {
    if (o_.cancel && o_.cancel->load(std::memory_order_relaxed))
      throw vault::ArchiveError::io(vault::IoKind::Interrupted, std::string(vault::kCompressionCancelled));
    auto base = zip::input_base_name(input);
    std::error_code ec;
    if (fs::is_directory(input, ec)) {  // the top level follows links
      if (!base && o_.folder_name_in_entries) {
        unnamed(input);
      }
      std::vector<std::pair<fs::path, std::string>> files;
      collect(input, o_.folder_name_in_entries ? *base + "/" : std::string(), files);
      for (auto& [path, name] : files) add_file(path, name, o_.solid_folders);
      w_.close_block();
    } else {
      if (!base) {
        unnamed(input);
      }
      add_file(input, *base, false);
    }
  }

 private:
  void collect(const fs::path& folder, const std::string& prefix, std::vector<std::pair<fs::path, std::string>>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) vault::throw_errno(ec.value(), "Failed to collect entries from path: " + folder.string());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path item = it->path();
      std::string name = prefix + vault::utf8_lossy(item.filename().string());
      std::error_code sec;
      auto status = it->symlink_status(sec);
      if (sec) vault::throw_errno(sec.value(), "Failed to read " + item.string());
      if (fs::is_symlink(status) && o_.skip_links_in_folders) continue;
      if (fs::is_directory(status)) {
        collect(item, name + "/", out);
      } else {
        out.emplace_back(item, std::move(name));
      }
    }
    if (ec) vault::throw_errno(ec.value(), "Failed to collect entries from path: " + folder.string());
  }

  bool skipped(const fs::path& p) const {
    std::error_code ec;
    return std::any_of(skip_.begin(), skip_.end(), [&](const fs::path& s) { return fs::equivalent(p, s, ec); });
  }

  void add_file(const fs::path& path, std::string name, bool solid) {
    if (skipped(path)) return;  // our own output, inside a folder being archived
    vault::File f = vault::File::open_read(path);
    struct statx st {};
    if (::statx(f.fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
      vault::throw_errno("Failed to stat " + path.string());
    if (S_ISDIR(st.stx_mode)) vault::throw_errno(EISDIR, "Failed to read " + path.string());
    std::replace(name.begin(), name.end(), '\\', '/');
    Entry e;
    e.path = std::move(name);
    e.size = st.stx_size;
    e.mode = st.stx_mode & 07777;
    e.mtime_ns = ns_of(st.stx_mtime);
    EntryTimes times;
    times.atime_ns = ns_of(st.stx_atime);
    if (st.stx_mask & STATX_BTIME) times.ctime_ns = ns_of(st.stx_btime);
    if (!solid) w_.close_block();
    w_.begin_entry(e, times);
    for (;;) {
      size_t k = f.read_some(buf_.data(), buf_.size());
      if (k == 0) break;
      w_.write_data({buf_.data(), k});
    }
    w_.end_entry();
    if (!solid) w_.close_block();
  }

  SevenZipWriter& w_;
  const SevenZipTreeOptions& o_;
  std::vector<fs::path> skip_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(256 * 1024);
};

}  // namespace

void write_7z_archive(const std::vector<fs::path>& inputs, const fs::path& output, const SevenZipTreeOptions& options) {
  vault::AtomicFile out(output);
  std::vector<fs::path> skip{out.temp_path()};
  if (fs::exists(output)) skip.push_back(output);
  WriterOptions wo = options.writer;
  wo.solid = true;  // blocks are closed here, per the options
  SevenZipWriter w(out.file(), wo);
  TreeWriter tree(w, options, std::move(skip));
  for (const fs::path& input : inputs) tree.add_input(input);
  w.finish();
  out.commit();
}

}  // namespace morvane::formats::sevenzip
