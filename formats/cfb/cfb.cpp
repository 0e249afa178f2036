#include "formats/cfb/cfb.h"

#include "base/io.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#if defined(__SANITIZE_ADDRESS__)
#define MORVANE_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_LEAK_CHECKS 1
#endif
#endif
#ifdef MORVANE_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvane::formats::cfb {
namespace {

// Owns one reference of a GObject.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* q) : p(q) {}
  Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~Ref() {
    if (p) g_object_unref(p);
  }
};

std::string take_error(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

[[noreturn]] void open_failed(const std::string& why) {
  throw FormatError(FormatError::Kind::Corrupt, "Failed to open OLE/MSI container: " + why);
}

struct Stream {
  std::vector<int> indices;  // child indices from the root
  std::string path;
  uint64_t size;
  // Why the stream cannot be read, for one the directory names but the
  // library's tree leaves out; empty for every other.
  std::string damage;
};

// Set while a compound file is opened on this thread when the library
// reported damage it then passed over: an entry it refused is left out of
// its tree, and the entries below it in the directory's tree with it.
thread_local bool library_passed_damage = false;

// The streams the directory names, by path, read straight from its
// sectors. The library drops an entry whose size runs past the file without
// an error, so this is what tells the listing which ones went missing.
// Bounded: every sector chain is walked at most once per sector of the file.
class DirectoryWalk {
 public:
  explicit DirectoryWalk(GsfInput* input)
      : input_(input), size_(uint64_t(std::max<gsf_off_t>(gsf_input_size(input), 0))) {}

  struct Named {
    std::string path;
    uint64_t size;  // declared; 0 for a storage
    bool storage;
  };
  // Streams and storages with their declared sizes; what cannot be read
  // ends the walk with what it found so far.
  std::vector<Named> entries() {
    std::vector<Named> out;
    uint8_t header[512];
    if (!read(0, header, sizeof header)) return out;
    const uint16_t shift = le16(header + 30);
    if (shift != 9 && shift != 12) return out;
    sector_ = 1u << shift;
    version4_ = shift == 12;
    for (size_t i = 0; i < 109; ++i) difat_.push_back(le32(header + 76 + 4 * i));
    difat_.resize(std::min<size_t>(le32(header + 44), 109));
    // The directory's sectors, in chain order.
    std::vector<uint8_t> dir;
    const uint64_t max_sectors = size_ / sector_ + 1;
    for (uint32_t s = le32(header + 48), steps = 0; s < kMaxSector; s = fat(s)) {
      if (++steps > max_sectors || dir.size() / 128 > kMaxEntries) return out;
      const size_t at = dir.size();
      dir.resize(at + sector_);
      if (!read(512 + uint64_t(s) * sector_, dir.data() + at, sector_)) return out;
    }
    const size_t count = dir.size() / 128;
    if (count == 0) return out;
    // Depth first: siblings by their tree, a storage's children below it.
    std::vector<bool> seen(count);
    struct Todo {
      uint32_t id;
      std::string parent;
    };
    std::vector<Todo> todo{{le32(&dir[76]), ""}};  // the root's child
    seen[0] = true;
    while (!todo.empty()) {
      Todo t = std::move(todo.back());
      todo.pop_back();
      if (t.id >= count || seen[t.id]) continue;
      seen[t.id] = true;
      const uint8_t* e = &dir[size_t(t.id) * 128];
      todo.push_back({le32(e + 68), t.parent});
      todo.push_back({le32(e + 72), t.parent});
      const size_t name_bytes = std::min<size_t>(le16(e + 64), 64);
      gchar* name = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(e),
                                    glong(name_bytes / 2 ? name_bytes / 2 - 1 : 0), nullptr, nullptr, nullptr);
      std::string path = t.parent.empty() ? std::string(name ? name : "") : t.parent + "/" + (name ? name : "");
      g_free(name);
      if (e[66] == 1) {
        todo.push_back({le32(e + 76), path});
        out.push_back({std::move(path), 0, true});
      } else if (e[66] == 2) {
        const uint64_t size = version4_ ? le64(e + 120) : le32(e + 120);
        out.push_back({std::move(path), size, false});
      }
    }
    return out;
  }

  uint64_t file_size() const { return size_; }

 private:
  static constexpr uint32_t kMaxSector = 0xFFFFFFFA;
  static uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
  static uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  static uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

  bool read(uint64_t at, uint8_t* p, size_t n) {
    if (at > size_ || n > size_ - at) return false;
    return gsf_input_seek(input_, gsf_off_t(at), G_SEEK_SET) == FALSE && gsf_input_read(input_, n, p) != nullptr;
  }

  // The next sector of a chain, or a value past every sector when the
  // table cannot say.
  uint32_t fat(uint32_t s) {
    const uint32_t per = sector_ / 4;
    const uint32_t index = s / per;
    if (index >= difat_.size() || difat_[index] >= kMaxSector) return kMaxSector;
    uint8_t v[4];
    if (!read(512 + uint64_t(difat_[index]) * sector_ + 4 * (s % per), v, 4)) return kMaxSector;
    return le32(v);
  }

  GsfInput* input_;
  uint64_t size_;
  uint32_t sector_ = 512;
  bool version4_ = false;
  std::vector<uint32_t> difat_;  // the FAT's sectors the header lists
};

class CfbReader final : public ArchiveReader {
 public:
  explicit CfbReader(GsfInput* source) {
    static std::once_flag once;
    std::call_once(once, [] {
      gsf_init();
      // The library describes damage on standard error; the reader reports
      // it through its own errors instead.
      for (const char* domain : {"libgsf", "libgsf:msole"})
        g_log_set_handler(
            domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
      // A failed check inside the library is damage it passes over.
      for (const char* domain : {"libgsf", "libgsf:msole"})
        g_log_set_handler(
            domain, G_LOG_LEVEL_CRITICAL,
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { library_passed_damage = true; }, nullptr);
    });
    Ref<GsfInput> input(source);
    GError* err = nullptr;
    {
#ifdef MORVANE_LEAK_CHECKS
      // libgsf itself leaks a directory entry or two while it builds the
      // tree of some damaged files; the leak checker is told to look away
      // from what this one call allocates.
      __lsan::ScopedDisabler library_leaks;
#endif
      library_passed_damage = false;
      root_ = Ref<GsfInfile>(gsf_infile_msole_new(input.p, &err));
    }
    if (!root_.p) open_failed(take_error(err, "not a compound file"));
    walk();
    if (std::exchange(library_passed_damage, false)) add_dropped(input.p);
  }

  bool next_entry(Entry& entry) override {
    current_ = Ref<GsfInput>();
    if (next_ >= streams_.size()) return false;
    const Stream& s = streams_[next_++];
    entry = Entry{};
    entry.path = s.path;
    entry.type = EntryType::File;
    entry.size = s.size;
    if (s.damage.empty()) current_ = open(s);
    delivered_ = 0;
    return true;
  }

  size_t read_data(std::span<uint8_t> buffer) override {
    if (next_ > 0 && !streams_[next_ - 1].damage.empty())
      throw FormatError(FormatError::Kind::Corrupt,
                        "damaged compound file: stream " + streams_[next_ - 1].path + " " + streams_[next_ - 1].damage);
    if (!current_.p || buffer.empty()) return 0;
    const Stream& s = streams_[next_ - 1];
    size_t n = size_t(std::min<uint64_t>(buffer.size(), s.size - delivered_));
    if (n == 0) return 0;
    if (!gsf_input_read(current_.p, n, buffer.data()))
      throw FormatError(FormatError::Kind::Corrupt, "damaged compound file: cannot read stream " + s.path);
    delivered_ += n;
    return n;
  }

 private:
  // Depth-first from the root with an explicit stack; every stream's path
  // of child indices is kept so it can be opened again when read.
  void walk() {
    struct Frame {
      Ref<GsfInfile> dir;
      std::vector<int> indices;
      std::string path;
      int next = 0;
    };
    std::vector<Frame> stack;
    g_object_ref(root_.p);
    stack.push_back({Ref<GsfInfile>(root_.p), {}, "", 0});
    size_t seen = 0;
    while (!stack.empty()) {
      Frame& top = stack.back();
      int count = gsf_infile_num_children(top.dir.p);
      if (top.next >= count) {
        stack.pop_back();
        continue;
      }
      int i = top.next++;
      if (++seen > kMaxEntries)
        throw FormatError(FormatError::Kind::Limit,
                          "compound file has more than " + std::to_string(kMaxEntries) + " entries");
      const char* name = gsf_infile_name_by_index(top.dir.p, i);
      std::string path = top.path.empty() ? std::string(name ? name : "") : top.path + "/" + (name ? name : "");
      std::vector<int> indices = top.indices;
      indices.push_back(i);
      Ref<GsfInput> child(gsf_infile_child_by_index(top.dir.p, i));
      if (!child.p) throw FormatError(FormatError::Kind::Corrupt, "damaged compound file: cannot open " + path);
      if (GSF_IS_INFILE(child.p) && gsf_infile_num_children(GSF_INFILE(child.p)) >= 0) {
        if (stack.size() > kMaxDepth)
          throw FormatError(FormatError::Kind::Limit,
                            "compound file nests storages deeper than " + std::to_string(kMaxDepth));
        Ref<GsfInfile> dir(GSF_INFILE(child.p));
        child.p = nullptr;
        stack.push_back({std::move(dir), std::move(indices), std::move(path), 0});
      } else {
        gsf_off_t size = gsf_input_size(child.p);
        streams_.push_back({std::move(indices), std::move(path), uint64_t(std::max<gsf_off_t>(size, 0)), {}});
      }
    }
  }

  // The streams the directory names that the library's tree left out: each
  // is listed, and reading it is the error that says why, so no entry goes
  // missing without a word. Their declared sizes are not trusted: they list
  // as empty.
  void add_dropped(GsfInput* input) {
    DirectoryWalk directory(input);
    const auto named = directory.entries();
    // A storage whose children the library lost shows as an empty stream.
    std::unordered_set<std::string> storages;
    for (const auto& n : named)
      if (n.storage) storages.insert(n.path);
    std::erase_if(streams_, [&](const Stream& s) { return s.size == 0 && storages.count(s.path); });
    std::unordered_set<std::string> known;
    for (const Stream& s : streams_) known.insert(s.path);
    for (auto& [path, size, storage] : named) {
      if (storage || known.count(path)) continue;
      if (streams_.size() >= kMaxEntries)
        throw FormatError(FormatError::Kind::Limit,
                          "compound file has more than " + std::to_string(kMaxEntries) + " entries");
      std::string why = size > directory.file_size()
                            ? "declares " + std::to_string(size) + " bytes, more than the file's " +
                                  std::to_string(directory.file_size())
                            : "cannot be read: the directory is damaged around it";
      streams_.push_back({{}, path, 0, std::move(why)});
      known.insert(std::move(path));
    }
  }

  Ref<GsfInput> open(const Stream& s) {
    g_object_ref(root_.p);
    Ref<GsfInput> at(GSF_INPUT(root_.p));
    for (int i : s.indices) {
      Ref<GsfInput> child(gsf_infile_child_by_index(GSF_INFILE(at.p), i));
      if (!child.p) throw FormatError(FormatError::Kind::Corrupt, "damaged compound file: cannot open " + s.path);
      at = std::move(child);
    }
    return at;
  }

  Ref<GsfInfile> root_;
  std::vector<Stream> streams_;
  size_t next_ = 0;
  Ref<GsfInput> current_;
  uint64_t delivered_ = 0;
};

}  // namespace

bool sniff_cfb(std::span<const uint8_t> head) {
  static constexpr uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return head.size() >= 8 && std::equal(kMagic, kMagic + 8, head.begin());
}

std::unique_ptr<ArchiveReader> open_cfb(const std::filesystem::path& path) {
  // The engine's open names the file-system failure as every reader does.
  base::File::open_read(path).close();
  GError* err = nullptr;
  GsfInput* in = gsf_input_stdio_new(path.c_str(), &err);
  if (!in) throw FormatError(FormatError::Kind::Io, take_error(err, "cannot open the file"));
  return std::make_unique<CfbReader>(in);
}

std::unique_ptr<ArchiveReader> open_cfb(std::span<const uint8_t> bytes) {
  GsfInput* in = gsf_input_memory_new(bytes.data(), gsf_off_t(bytes.size()), FALSE);
  if (!in) open_failed("cannot read the bytes");
  return std::make_unique<CfbReader>(in);
}

}  // namespace morvane::formats::cfb
