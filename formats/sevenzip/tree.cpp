#include "formats/sevenzip/tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/error.h"
#include "base/io.h"

namespace morvane::formats::sevenzip {
namespace {

namespace fs = std::filesystem;

int64_t ns_of(const struct statx_timestamp& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

class TreeWriter {
 public:
  TreeWriter(SevenZipWriter& w, const SevenZipTreeOptions& o) : w_(w), o_(o) {}

  void add(const WalkItem& item, bool top_level) {
    if (item.directory) return add_folder(item);
    // Files given as inputs are blocks of their own; the files of one folder
    // input share solid blocks when asked.
    const bool solid = o_.solid_folders && !top_level;
    if (!solid || item.input != current_input_) w_.close_block();
    current_input_ = item.input;
    base::File f = base::File::open_read(item.source);
    struct statx st {};
    if (::statx(f.fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
      base::throw_errno("Failed to stat " + item.source);
    if (S_ISDIR(st.stx_mode)) base::throw_errno(EISDIR, "Failed to read " + item.source);
    Entry e;
    e.path = entry_name_text(item.name);
    e.size = st.stx_size;
    e.mode = st.stx_mode & 07777;
    e.mtime_ns = ns_of(st.stx_mtime);
    EntryTimes times;
    times.atime_ns = ns_of(st.stx_atime);
    if (st.stx_mask & STATX_BTIME) times.ctime_ns = ns_of(st.stx_btime);
    w_.begin_entry(e, times);
    for (;;) {
      // A large file must not hold a cancel off until it is all compressed.
      base::stop_if_cancelled(o_.cancel);
      size_t k = f.read_some(buf_.data(), buf_.size());
      if (k == 0) break;
      w_.write_data({buf_.data(), k});
    }
    w_.end_entry();
    if (!solid) w_.close_block();
    if (o_.file_done) o_.file_done(item);
  }

 private:
  // Every folder is an entry of its own, so an empty one comes back and
  // each keeps its time and permissions.
  void add_folder(const WalkItem& item) {
    Entry e;
    e.path = entry_name_text(item.name);
    e.type = EntryType::Directory;
    e.mode = item.st.st_mode & 07777;
    e.mtime_ns = int64_t(item.st.st_mtim.tv_sec) * 1000000000 + item.st.st_mtim.tv_nsec;
    EntryTimes times;
    times.atime_ns = int64_t(item.st.st_atim.tv_sec) * 1000000000 + item.st.st_atim.tv_nsec;
    w_.begin_entry(e, times);
    w_.end_entry();
  }

  SevenZipWriter& w_;
  const SevenZipTreeOptions& o_;
  size_t current_input_ = size_t(-1);
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(256 * 1024);
};

}  // namespace

void write_7z_archive(const std::vector<fs::path>& inputs, const fs::path& output, const SevenZipTreeOptions& options) {
  base::AtomicFile out(output);
  write_7z_items(collect_input_files(inputs, walk_options_for(out, options.cancel)), out.file(), options);
  out.commit();
}

void write_7z_items(const std::vector<WalkItem>& items, base::File& file, const SevenZipTreeOptions& options) {
  WriterOptions wo = options.writer;
  wo.solid = true;  // blocks are closed here, per the options
  if (!wo.cancel) wo.cancel = options.cancel;
  if (!wo.expected_bytes)
    for (const WalkItem& item : items)
      if (!item.directory && S_ISREG(item.st.st_mode)) wo.expected_bytes += uint64_t(item.st.st_size);
  SevenZipWriter w(file, wo);
  TreeWriter tree(w, options);
  // An item is a top-level input when it is the first of its input.
  size_t last_input = size_t(-1);
  for (const WalkItem& item : items) {
    const bool first = item.input != last_input;
    last_input = item.input;
    base::stop_if_cancelled(options.cancel);
    tree.add(item, first);
  }
  w.finish();
}

}  // namespace morvane::formats::sevenzip
