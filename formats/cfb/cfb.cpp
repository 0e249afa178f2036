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
      root_ = Ref<GsfInfile>(gsf_infile_msole_new(input.p, &err));
    }
    if (!root_.p) open_failed(take_error(err, "not a compound file"));
    walk();
  }

  bool next_entry(Entry& entry) override {
    current_ = Ref<GsfInput>();
    if (next_ >= streams_.size()) return false;
    const Stream& s = streams_[next_++];
    entry = Entry{};
    entry.path = s.path;
    entry.type = EntryType::File;
    entry.size = s.size;
    current_ = open(s);
    delivered_ = 0;
    return true;
  }

  size_t read_data(std::span<uint8_t> buffer) override {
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
        streams_.push_back({std::move(indices), std::move(path), uint64_t(std::max<gsf_off_t>(size, 0))});
      }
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
