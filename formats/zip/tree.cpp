#include "formats/zip/tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <libdeflate.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/ascii.h"
#include "base/error.h"
#include "base/io.h"
#include "base/utf8.h"

namespace morvane::formats::zip {
namespace {

// Bytes read from a file added to an open writer at a time.
constexpr size_t kAddPiece = size_t(1) << 20;

namespace fs = std::filesystem;

// Files up to this size are read whole and compressed on the worker
// threads, several at once; larger ones stream through the writer's own
// compressor in order. Memory stays at (tokens x twice this size).
constexpr uint64_t kWholeFileLimit = 4 << 20;

// Reads until `n` bytes are in or the file ends.
size_t read_fully(base::File& f, void* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t k = f.read_some(static_cast<uint8_t*>(p) + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_compressor* compressor_for(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorFree>, 13> per_level;
  auto& c = per_level.at(size_t(std::clamp(level, 1, 12)));
  if (!c) c.reset(libdeflate_alloc_compressor(std::clamp(level, 1, 12)));
  if (!c) throw std::bad_alloc();
  return c.get();
}

// One archive entry on its way through the pipeline: named by the walk,
// loaded and compressed by a worker, written in walk order.
struct Item {
  enum class Kind { Directory, File } kind = Kind::File;
  std::string name;
  fs::path path;
  std::exception_ptr error;  // raised when the item's turn to be written comes
  const WalkItem* walked = nullptr;
  bool loaded = false;  // `stored` holds the whole entry's data
  base::File file;      // opened, for entries that stream
  ZipEntryOptions options;
  std::vector<uint8_t> stored;
  uint32_t crc = 0;
  uint64_t size = 0;
};

// An entry carries its file's own time and permissions, so a read-only
// file stays read-only when it comes out.
void keep_time_and_mode(ZipEntryOptions& options, const struct stat& st) {
  options.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  options.unix_mode = uint32_t(st.st_mode) & 07777;
}

// Worker stage: opens the file and, when it is small, reads and compresses
// it whole. Errors stay with the item until its turn.
void load(Item& item, const ZipTreeOptions& o) {
  if (item.error || item.kind != Item::Kind::File) return;
  try {
    item.file = base::File::open_read(item.path);
    struct stat st;
    if (::fstat(item.file.fd(), &st) != 0) base::throw_errno("Failed to stat " + item.path.string());
    if (S_ISDIR(st.st_mode)) base::throw_errno(EISDIR, "Failed to read " + item.path.string());
    item.options = zip_entry_options(item.path, o.password);
    keep_time_and_mode(item.options, st);
    if (S_ISREG(st.st_mode)) item.options.size = uint64_t(st.st_size);
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > kWholeFileLimit) return;
    // Read one byte past the recorded size so a file that grew is streamed
    // instead. The buffers live with the thread and only ever grow.
    thread_local std::vector<uint8_t> data, packed;
    const size_t want = size_t(st.st_size) + 1;
    if (data.size() < want) data.resize(want);
    size_t n = read_fully(item.file, data.data(), want);
    if (n == want) {
      item.file = base::File::open_read(item.path);  // back to the start
      return;
    }
    item.crc = libdeflate_crc32(0, data.data(), n);
    item.size = n;
    if (item.options.method == Method::Deflate) {
      auto* c = compressor_for(item.options.level);
      size_t bound = libdeflate_deflate_compress_bound(c, n);
      if (packed.size() < bound) packed.resize(bound);
      size_t z = libdeflate_deflate_compress(c, data.data(), n, packed.data(), bound);
      if (z == 0) throw std::runtime_error("Deflate compression failed");
      item.stored.assign(packed.begin(), packed.begin() + z);
    } else {
      item.stored.assign(data.begin(), data.begin() + n);
    }
    item.loaded = true;
    item.file.close();
  } catch (...) {
    item.error = std::current_exception();
  }
}

// Large files are deflated in 1 MiB pieces on all cores, each piece primed
// with the 32 KiB before it and ended with a sync flush, so the pieces join
// into one Deflate stream (the scheme of parallel gzip tools); the ratio
// stays within a few bytes per piece of a single-threaded stream.
constexpr size_t kPiece = 1 << 20;
constexpr size_t kWindow = 32 * 1024;

struct Piece {
  std::vector<uint8_t> data;  // the dictionary, then the piece itself
  size_t dict = 0;
  bool last = false;
  std::vector<uint8_t> packed;
  uint32_t crc = 0;
  std::exception_ptr error;
};

struct ZStreamFree {
  void operator()(z_stream* z) const {
    deflateEnd(z);
    delete z;
  }
};

z_stream* deflater_for(int level) {
  thread_local std::array<std::unique_ptr<z_stream, ZStreamFree>, 10> per_level;
  auto& z = per_level.at(size_t(std::clamp(level, 1, 9)));
  if (!z) {
    auto* fresh = new z_stream{};
    if (deflateInit2(fresh, std::clamp(level, 1, 9), Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete fresh;
      throw std::bad_alloc();
    }
    z.reset(fresh);
  }
  return z.get();
}

void deflate_piece(Piece& p, int level) {
  try {
    z_stream* z = deflater_for(level);
    deflateReset(z);
    if (p.dict && deflateSetDictionary(z, p.data.data(), uInt(p.dict)) != Z_OK)
      throw std::runtime_error("Deflate dictionary rejected");
    size_t n = p.data.size() - p.dict;
    p.crc = uint32_t(crc32(0, p.data.data() + p.dict, uInt(n)));
    p.packed.resize(deflateBound(z, uLong(n)) + 16);
    z->next_in = p.data.data() + p.dict;
    z->avail_in = uInt(n);
    z->next_out = p.packed.data();
    z->avail_out = uInt(p.packed.size());
    int rc = deflate(z, p.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc != (p.last ? Z_STREAM_END : Z_OK) || z->avail_in != 0)
      throw std::runtime_error("Deflate compression failed");
    p.packed.resize(p.packed.size() - z->avail_out);
  } catch (...) {
    p.error = std::current_exception();
  }
}

void deflate_file_in_pieces(Item& item, ZipWriter& w, const std::atomic<bool>* cancel) {
  w.start_file_data(item.name, item.options);
  std::vector<uint8_t> ahead(kPiece), window;
  size_t ahead_n = read_fully(item.file, ahead.data(), ahead.size());
  bool done = false;
  std::exception_ptr failure;
  const size_t tokens = size_t(tbb::this_task_arena::max_concurrency()) + 2;
  tbb::parallel_pipeline(tokens, tbb::make_filter<void, std::shared_ptr<Piece>>(
                                     tbb::filter_mode::serial_in_order,
                                     [&](tbb::flow_control& fc) -> std::shared_ptr<Piece> {
                                       if (done || failure) {
                                         fc.stop();
                                         return nullptr;
                                       }
                                       auto p = std::make_shared<Piece>();
                                       try {
                                         // The pieces in flight are dropped, so a cancel waits for
                                         // one piece per thread, not for the rest of the file.
                                         base::stop_if_cancelled(cancel);
                                         p->dict = window.size();
                                         p->data = window;
                                         p->data.insert(p->data.end(), ahead.begin(), ahead.begin() + ahead_n);
                                         size_t keep = std::min(kWindow, ahead_n);
                                         window.assign(ahead.begin() + (ahead_n - keep), ahead.begin() + ahead_n);
                                         ahead_n = read_fully(item.file, ahead.data(), ahead.size());
                                         p->last = done = ahead_n == 0;
                                       } catch (...) {
                                         p->error = std::current_exception();
                                         done = true;
                                       }
                                       return p;
                                     }) &
                                     tbb::make_filter<std::shared_ptr<Piece>, std::shared_ptr<Piece>>(
                                         tbb::filter_mode::parallel,
                                         [&](std::shared_ptr<Piece> p) {
                                           if (!p->error) deflate_piece(*p, item.options.level);
                                           return p;
                                         }) &
                                     tbb::make_filter<std::shared_ptr<Piece>, void>(
                                         tbb::filter_mode::serial_in_order, [&](std::shared_ptr<Piece> p) {
                                           if (failure) return;
                                           try {
                                             if (p->error) std::rethrow_exception(p->error);
                                             w.write_file_data(p->packed, p->crc, p->data.size() - p->dict);
                                           } catch (...) {
                                             failure = std::current_exception();
                                           }
                                         }));
  if (failure) std::rethrow_exception(failure);
  w.finish_file();
}

// Writer stage, in walk order.
void store(Item& item, ZipWriter& w, std::vector<uint8_t>& buf, const ZipTreeOptions& o) {
  if (item.error) std::rethrow_exception(item.error);
  if (item.kind == Item::Kind::Directory) {
    ZipEntryOptions options = zip_entry_options({}, std::nullopt);
    if (item.walked) keep_time_and_mode(options, item.walked->st);
    return w.add_directory(item.name + "/", options);
  }
  if (item.loaded) {
    w.add_file_data(item.name, item.options, item.crc, item.size, item.stored);
  } else if (item.options.method == Method::Deflate) {
    deflate_file_in_pieces(item, w, o.cancel);
  } else {
    w.start_file(item.name, item.options);
    for (;;) {
      base::stop_if_cancelled(o.cancel);
      size_t k = item.file.read_some(buf.data(), buf.size());
      if (k == 0) break;
      w.write({buf.data(), k});
    }
    w.finish_file();
  }
  if (o.file_done) o.file_done(*item.walked);
}

}  // namespace

std::optional<std::string> path_extension(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (base::utf8_lossy(ext) != ext) return std::nullopt;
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
      lower += base::ascii_lower((*ext)[i]);
    }
    if (std::find(STORED_EXTENSIONS.begin(), STORED_EXTENSIONS.end(), lower) != STORED_EXTENSIONS.end()) {
      o.method = Method::Store;
      o.level = 0;
    }
  }
  return o;
}

std::optional<std::string> input_base_name(const fs::path& input) {
  std::string name = formats::input_base_name(input);
  if (name.empty()) return std::nullopt;
  return entry_name_text(name);
}

void write_zip_archive(const std::vector<fs::path>& inputs, const fs::path& output, const ZipTreeOptions& options) {
  base::AtomicFile out(output);
  write_zip_items(collect_input_files(inputs, walk_options_for(out, options.cancel)), out.file(), options);
  out.commit();
}

void write_zip_items(const std::vector<WalkItem>& items, base::File& file, const ZipTreeOptions& options) {
  ZipWriter w(file);
  size_t next = 0;
  std::vector<uint8_t> buf(64 * 1024);
  const size_t tokens = size_t(tbb::this_task_arena::max_concurrency()) + 2;
  // No filter throws: an exception escaping a pipeline strands the items in
  // flight. The first failure is kept, the input stops, the rest is dropped.
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  tbb::parallel_pipeline(
      tokens, tbb::make_filter<void, std::shared_ptr<Item>>(
                  tbb::filter_mode::serial_in_order,
                  [&](tbb::flow_control& fc) -> std::shared_ptr<Item> {
                    if (failed || next == items.size()) {
                      fc.stop();
                      return nullptr;
                    }
                    const WalkItem& walked = items[next++];
                    auto item = std::make_shared<Item>();
                    item->walked = &walked;
                    item->kind = walked.directory ? Item::Kind::Directory : Item::Kind::File;
                    item->name = entry_name_text(walked.name);
                    item->path = walked.source;
                    if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
                      item->error = std::make_exception_ptr(
                          base::ArchiveError::io(base::IoKind::Interrupted, std::string(base::kCompressionCancelled)));
                    }
                    return item;
                  }) &
                  tbb::make_filter<std::shared_ptr<Item>, std::shared_ptr<Item>>(tbb::filter_mode::parallel,
                                                                                 [&](std::shared_ptr<Item> item) {
                                                                                   if (!failed) load(*item, options);
                                                                                   return item;
                                                                                 }) &
                  tbb::make_filter<std::shared_ptr<Item>, void>(tbb::filter_mode::serial_in_order,
                                                                [&](std::shared_ptr<Item> item) {
                                                                  if (failed) return;
                                                                  try {
                                                                    store(*item, w, buf, options);
                                                                  } catch (...) {
                                                                    failure = std::current_exception();
                                                                    failed = true;
                                                                  }
                                                                }));
  if (failure) std::rethrow_exception(failure);
  w.finish();
}

AddedInputs add_inputs_to_zip(ZipWriter& zip, const std::vector<fs::path>& inputs, std::vector<FileId> exclude,
                              const ZipEntryOptions& file_options, const std::optional<ZipEntryOptions>& dir_options) {
  WalkOptions walk;
  walk.exclude = std::move(exclude);
  walk.take_what_can_be_read = true;
  AddedInputs added;
  std::vector<uint8_t> buf;
  walk_input_files(inputs, walk, [&](WalkItem&& item) {
    added.any_input = true;
    if (item.directory) {
      if (!dir_options) return;
      try {
        zip.add_directory(item.name + "/", *dir_options);
      } catch (const FormatError&) {
        // A refused folder entry leaves the folder's files in place.
      }
      return;
    }
    const int fd = ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    base::File in(fd, item.source);
    ZipEntryOptions options = file_options;
    options.size = uint64_t(item.st.st_size);
    zip.start_file(item.name, options);
    buf.resize(kAddPiece);
    for (;;) {
      const size_t n = in.read_some(buf.data(), buf.size());
      if (!n) break;
      zip.write({buf.data(), n});
    }
    zip.finish_file();
    ++added.files;
    added.bytes += uint64_t(item.st.st_size);
  });
  return added;
}

}  // namespace morvane::formats::zip
