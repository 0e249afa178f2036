#include "formats/cab/cab.h"

#include <mspack.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "formats/pull_pipe.h"
#include "formats/unicode.h"

namespace morvane::formats::cab {
namespace {

// Folder data decoded without belonging to the file that is read, over
// the whole cabinet.
constexpr uint64_t kMaxWastedDecoding = 256ull << 20;
// The most a data block of a folder decodes to: a folder holds at most its
// blocks times this.
constexpr uint64_t kBlockMax = 32768;

[[noreturn]] void fail(FormatError::Kind kind, const std::string& what) {
  throw FormatError(kind, "CAB error: " + what);
}

// libmspack reaches its input and output only through these callbacks.
// The names it is given are tokens: "in" is the archive's source, anything
// else the current entry's output pipe.
struct Handle {
  bool output = false;
  uint64_t pos = 0;
};

struct System : mspack_system {
  zip::ZipSource* source = nullptr;
  PullPipe* pipe = nullptr;
  std::exception_ptr source_error;  // a failing read, rethrown as itself
  // Where the data goes when it is pushed on the reading thread itself
  // (read_to), instead of through the pipe.
  const DataSink* sink = nullptr;
  std::exception_ptr sink_error;  // the sink's own failure, rethrown as itself
};

System* self_of(mspack_system* s) { return static_cast<System*>(s); }

struct HandleOf : mspack_file {
  System* sys;
  Handle h;
};

mspack_file* sys_open(mspack_system* s, const char* name, int mode) {
  auto* f = new (std::nothrow) HandleOf;
  if (!f) return nullptr;
  f->sys = self_of(s);
  f->h.output = std::strcmp(name, "in") != 0;
  if (f->h.output != (mode == MSPACK_SYS_OPEN_WRITE)) {
    delete f;
    return nullptr;
  }
  return f;
}

void sys_close(mspack_file* f) { delete static_cast<HandleOf*>(f); }

// After a failed extraction the library can keep going on the same folder
// with a handle it has already dropped: a null handle is a failed call.
int sys_read(mspack_file* file, void* buffer, int bytes) {
  auto* f = static_cast<HandleOf*>(file);
  if (!f || f->h.output || bytes < 0) return -1;
  try {
    size_t got = f->sys->source->read_at(buffer, size_t(bytes), f->h.pos);
    f->h.pos += got;
    return int(got);
  } catch (...) {
    f->sys->source_error = std::current_exception();
    return -1;
  }
}

int sys_write(mspack_file* file, void* buffer, int bytes) {
  auto* f = static_cast<HandleOf*>(file);
  if (!f || !f->h.output || bytes < 0) return -1;
  if (const DataSink* sink = f->sys->sink) {
    // Nothing may unwind through the library: the failure waits beside it.
    try {
      (*sink)(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), size_t(bytes)));
    } catch (...) {
      f->sys->sink_error = std::current_exception();
      return -1;
    }
  } else if (!f->sys->pipe->push(static_cast<const uint8_t*>(buffer), size_t(bytes))) {
    return -1;
  }
  f->h.pos += uint64_t(bytes);
  return bytes;
}

int sys_seek(mspack_file* file, off_t offset, int mode) {
  auto* f = static_cast<HandleOf*>(file);
  if (!f || f->h.output) return -1;
  int64_t base = mode == MSPACK_SYS_SEEK_START ? 0
                 : mode == MSPACK_SYS_SEEK_CUR ? int64_t(f->h.pos)
                 : mode == MSPACK_SYS_SEEK_END ? int64_t(f->sys->source->size())
                                               : -1;
  if (base < 0) return -1;
  int64_t to = base + int64_t(offset);
  if (to < 0 || uint64_t(to) > f->sys->source->size()) return -1;
  f->h.pos = uint64_t(to);
  return 0;
}

off_t sys_tell(mspack_file* file) { return file ? off_t(static_cast<HandleOf*>(file)->h.pos) : -1; }
void sys_message(mspack_file*, const char*, ...) {}
void* sys_alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void sys_free(void* p) { std::free(p); }
void sys_copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

std::string error_text(int code) {
  switch (code) {
    case MSPACK_ERR_ARGS:
      return "bad arguments";
    case MSPACK_ERR_OPEN:
      return "cannot open the cabinet";
    case MSPACK_ERR_READ:
      return "unexpected end of cabinet";
    case MSPACK_ERR_WRITE:
      return "output failed";
    case MSPACK_ERR_SEEK:
      return "offset beyond the end of the cabinet";
    case MSPACK_ERR_NOMEMORY:
      return "out of memory";
    case MSPACK_ERR_SIGNATURE:
      return "not a cabinet file";
    case MSPACK_ERR_DATAFORMAT:
      return "damaged cabinet data";
    case MSPACK_ERR_CHECKSUM:
      return "checksum mismatch in cabinet data";
    case MSPACK_ERR_DECRUNCH:
      return "damaged compressed data";
    default:
      return "error " + std::to_string(code);
  }
}

// libmspack refuses a folder of a method it does not know as bad data; that
// is a method this reader does not handle, not damage.
FormatError::Kind error_kind(int code, int comp_type = MSCAB_COMP_NONE) {
  if (code == MSPACK_ERR_NOMEMORY) return FormatError::Kind::Limit;
  if (MSCABD_COMP_METHOD(comp_type) > MSCAB_COMP_LZX) return FormatError::Kind::Unsupported;
  return FormatError::Kind::Corrupt;
}

std::string method_name(int comp_type) {
  switch (MSCABD_COMP_METHOD(comp_type)) {
    case MSCAB_COMP_NONE:
      return "Stored";
    case MSCAB_COMP_MSZIP:
      return "MSZIP";
    case MSCAB_COMP_QUANTUM:
      return "Quantum";
    case MSCAB_COMP_LZX:
      return "LZX";
    default:
      return "Method " + std::to_string(MSCABD_COMP_METHOD(comp_type));
  }
}

std::string entry_name(const mscabd_file& f) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(f.filename ? f.filename : "");
  if (f.attribs & MSCAB_ATTRIB_UTF_NAME) {
    // Stored UTF-8 is taken as it is once invalid sequences are replaced.
    out = utf32_to_utf8(utf8_to_utf32(reinterpret_cast<const char*>(p)));
  } else {
    for (; *p; ++p) append_utf8(out, char32_t(*p));
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

class CabReader final : public ArchiveReader {
 public:
  explicit CabReader(std::unique_ptr<zip::ZipSource> source) : source_(std::move(source)) {
    sys_.open = sys_open;
    sys_.close = sys_close;
    sys_.read = sys_read;
    sys_.write = sys_write;
    sys_.seek = sys_seek;
    sys_.tell = sys_tell;
    sys_.message = sys_message;
    sys_.alloc = sys_alloc;
    sys_.free = sys_free;
    sys_.copy = sys_copy;
    sys_.null_ptr = nullptr;
    sys_.source = source_.get();
    sys_.pipe = &pipe_;
    if (has_no_files()) return;
    open_cabinet();
    // Files are read back to back from their folder's data, which holds
    // at most its blocks' worth: records that claim more than that repeat
    // the same bytes under many names, which is damage, not data.
    std::map<const mscabd_folder*, uint64_t> claimed;
    repeats_.resize(files_.size());
    for (size_t i = 0; i < files_.size(); ++i) {
      const mscabd_file* f = files_[i];
      if (!f->folder) continue;
      uint64_t& sum = claimed[f->folder];
      sum += f->length;
      repeats_[i] = sum > uint64_t(f->folder->num_blocks) * kBlockMax;
    }
  }

  ~CabReader() override {
    pipe_.stop();
    close_cabinet();
  }

  bool next_entry(Entry& entry) override {
    // A folder is one compressed stream: the rest of a half-read file is
    // decoded anyway to reach the next one, and the library's decoder
    // cannot resume after a refused write.
    pipe_.drain();
    if (next_ >= files_.size()) return false;
    current_ = files_[next_++];
    delivered_ = 0;
    done_ = false;
    entry = Entry{};
    entry.path = entry_name(*current_);
    entry.type = EntryType::File;
    entry.size = current_->length;
    if (current_->folder) entry.method = method_name(current_->folder->comp_type);
    return true;
  }

  size_t read_data(std::span<uint8_t> buffer) override {
    if (!current_ || done_ || buffer.empty()) return 0;
    if (!pipe_.started()) {
      begin_file();
      mscabd_file* file = current_;
      pipe_.start([this, file] {
        int code = cabd_->extract(cabd_, file, const_cast<char*>("out"));
        if (code != MSPACK_ERR_OK) {
          rethrow_source_error();
          fail(error_kind(code, file->folder ? file->folder->comp_type : MSCAB_COMP_NONE),
               error_text(code) + " (" + entry_name(*file) + ")");
        }
      });
    }
    size_t n = 0;
    try {
      n = pipe_.pull(buffer.data(), buffer.size());
    } catch (...) {
      decoded_folder_ = nullptr;  // the library starts its next folder afresh
      throw;
    }
    delivered_ += n;
    if (delivered_ > current_->length) fail(FormatError::Kind::Corrupt, "more data than the entry's size");
    if (n == 0) {
      done_ = true;
      if (delivered_ != current_->length) fail(FormatError::Kind::Corrupt, "entry data ends early");
    }
    return n;
  }

  // Decoded on this thread, straight into the sink: a file costs no thread
  // of its own.
  void read_to(const DataSink& sink) override {
    if (!current_ || done_) return;
    if (pipe_.started()) return ArchiveReader::read_to(sink);  // begun by read_data
    begin_file();
    mscabd_file* file = current_;
    const DataSink counted = [&](std::span<const uint8_t> d) {
      delivered_ += d.size();
      if (delivered_ > file->length) fail(FormatError::Kind::Corrupt, "more data than the entry's size");
      sink(d);
    };
    sys_.sink = &counted;
    const int code = cabd_->extract(cabd_, file, const_cast<char*>("out"));
    sys_.sink = nullptr;
    done_ = true;
    if (auto e = std::exchange(sys_.sink_error, nullptr)) {
      // The library's decoder keeps a refused write as its state: the
      // cabinet is opened afresh for whatever is read next.
      reopen_ = true;
      std::rethrow_exception(e);
    }
    if (code != MSPACK_ERR_OK) {
      rethrow_source_error();
      decoded_folder_ = nullptr;
      fail(error_kind(code, file->folder ? file->folder->comp_type : MSCAB_COMP_NONE),
           error_text(code) + " (" + entry_name(*file) + ")");
    }
    if (delivered_ != file->length) fail(FormatError::Kind::Corrupt, "entry data ends early");
  }

 private:
  void open_cabinet() {
    cabd_ = mspack_create_cab_decompressor(&sys_);
    if (!cabd_) fail(FormatError::Kind::Limit, "out of memory");
    cab_ = cabd_->open(cabd_, const_cast<char*>("in"));
    if (!cab_) {
      rethrow_source_error();
      int code = cabd_->last_error(cabd_);
      mspack_destroy_cab_decompressor(cabd_);
      cabd_ = nullptr;
      fail(error_kind(code), error_text(code));
    }
    // Folder order first, each folder's files by their place in it: the
    // library decodes a folder from its start again for every file that
    // lies before the last one it wrote, so stored order could cost a
    // whole folder per file. Files at one place keep their stored order.
    std::map<const mscabd_folder*, size_t> rank;
    for (const mscabd_folder* d = cab_->folders; d; d = d->next) rank.emplace(d, rank.size());
    files_.clear();
    for (mscabd_file* f = cab_->files; f; f = f->next) files_.push_back(f);
    auto rank_of = [&](const mscabd_file* f) {
      auto r = rank.find(f->folder);
      return r == rank.end() ? rank.size() : r->second;
    };
    std::stable_sort(files_.begin(), files_.end(), [&](const mscabd_file* a, const mscabd_file* b) {
      size_t ia = rank_of(a), ib = rank_of(b);
      return ia != ib ? ia < ib : a->offset < b->offset;
    });
  }

  void close_cabinet() {
    if (!cabd_) return;
    cabd_->close(cabd_, cab_);
    mspack_destroy_cab_decompressor(cabd_);
    cabd_ = nullptr;
    cab_ = nullptr;
  }

  // Before the library starts on the current file.
  void begin_file() {
    if (reopen_) {
      // The same bytes sort the same way: the entry keeps its place.
      close_cabinet();
      open_cabinet();
      current_ = files_[next_ - 1];
      decoded_folder_ = nullptr;
      reopen_ = false;
    }
    if (repeats_[next_ - 1]) {
      done_ = true;
      fail(FormatError::Kind::Corrupt, "the entry's data lies beyond its folder's size, over other entries' data");
    }
    charge_decoding(*current_);
  }

  // The library refuses a cabinet without files as damaged; a valid
  // header that declares none is an empty archive.
  bool has_no_files() {
    uint8_t h[36];
    if (source_->read_at(h, sizeof h, 0) != sizeof h || !sniff_cab(h)) return false;
    return h[28] == 0 && h[29] == 0;
  }

  // Counts what the library decodes for nothing before it reaches `file`:
  // a gap after the last file it wrote, or the whole start of the folder
  // when `file` begins before that (overlapping files). Sound cabinets
  // store their files back to back, so only crafted ones spend this.
  void charge_decoding(const mscabd_file& file) {
    uint64_t waste = 0;
    if (file.folder != decoded_folder_) {
      waste = file.offset;
    } else if (file.offset >= decoded_to_) {
      waste = file.offset - decoded_to_;
    } else {
      waste = file.offset;
    }
    decoded_folder_ = file.folder;
    decoded_to_ = uint64_t(file.offset) + file.length;
    if (waste > kMaxWastedDecoding - wasted_)
      fail(FormatError::Kind::Limit, "files overlap or leave gaps in their folder beyond the limit of " +
                                         std::to_string(kMaxWastedDecoding >> 20) + " MiB decoded for no file");
    wasted_ += waste;
  }

  void rethrow_source_error() {
    if (auto e = sys_.source_error) {
      sys_.source_error = nullptr;
      std::rethrow_exception(e);
    }
  }

  std::unique_ptr<zip::ZipSource> source_;
  System sys_{};
  PullPipe pipe_;
  mscab_decompressor* cabd_ = nullptr;
  mscabd_cabinet* cab_ = nullptr;
  std::vector<mscabd_file*> files_;
  std::vector<bool> repeats_;  // by place in files_: claims data its folder cannot hold
  bool reopen_ = false;
  size_t next_ = 0;
  mscabd_file* current_ = nullptr;
  uint64_t delivered_ = 0;
  bool done_ = false;
  const mscabd_folder* decoded_folder_ = nullptr;  // where the library's decoder stands
  uint64_t decoded_to_ = 0;
  uint64_t wasted_ = 0;
};

}  // namespace

bool sniff_cab(std::span<const uint8_t> head) {
  static constexpr uint8_t kMagic[8] = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
  return head.size() >= 8 && std::equal(kMagic, kMagic + 8, head.begin());
}

std::unique_ptr<ArchiveReader> open_cab(std::unique_ptr<zip::ZipSource> source) {
  return std::make_unique<CabReader>(std::move(source));
}

std::unique_ptr<ArchiveReader> open_cab(const std::filesystem::path& path) {
  return open_cab(zip::file_source(base::File::open_read(path)));
}

}  // namespace morvane::formats::cab
