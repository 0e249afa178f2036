#include "formats/rar/rar.h"

#include <locale.h>
#include <clocale>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "formats/rar/volumes.h"
#include "formats/times.h"
#include "formats/unicode.h"

#ifndef _UNIX
#define _UNIX
#endif
#include <unrar/dll.hpp>

namespace morvane::formats::rar {

namespace {

// The library keeps its error state in a process-wide object.
std::mutex& library_mutex() {
  static std::mutex m;
  return m;
}

// The library converts between its wide names and file-system bytes with
// the C library's multibyte functions; a UTF-8 locale for this thread only
// makes that exact without touching the process locale.
class Utf8Ctype {
 public:
  Utf8Ctype() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (utf8) old_ = uselocale(utf8);
  }
  ~Utf8Ctype() {
    if (old_) uselocale(old_);
  }

 private:
  locale_t old_ = nullptr;
};

std::string phase_name(Phase p) {
  switch (p) {
    case Phase::Open:
      return "opening the archive";
    case Phase::Read:
      return "reading a header";
    case Phase::Process:
      return "processing an entry";
  }
  return {};
}

FormatError::Kind kind_of(int code) {
  switch (code) {
    case ERAR_MISSING_PASSWORD:
      return FormatError::Kind::PasswordRequired;
    case ERAR_BAD_PASSWORD:
      return FormatError::Kind::WrongPassword;
    case ERAR_UNKNOWN_FORMAT:
      return FormatError::Kind::Unsupported;
    case ERAR_EOPEN:
    case ERAR_ECREATE:
    case ERAR_ECLOSE:
    case ERAR_EREAD:
    case ERAR_EWRITE:
      return FormatError::Kind::Io;
    case ERAR_NO_MEMORY:
      return FormatError::Kind::Limit;
    default:
      return FormatError::Kind::Corrupt;
  }
}

}  // namespace

void prepare_library() { Utf8Ctype utf8; }

std::string code_text(int code, Phase phase) {
  switch (code) {
    case ERAR_SUCCESS:
      return "Success";
    case ERAR_END_ARCHIVE:
      return "Archive end";
    case ERAR_NO_MEMORY:
      return "Not enough memory";
    case ERAR_BAD_DATA:
      return phase == Phase::Open   ? "Archive header damaged"
             : phase == Phase::Read ? "File header damaged"
                                    : "File CRC error";
    case ERAR_BAD_ARCHIVE:
      return "Not a RAR archive";
    case ERAR_UNKNOWN_FORMAT:
      return phase == Phase::Open ? "Unknown encryption" : "Unknown archive format";
    case ERAR_EOPEN:
      return phase == Phase::Process ? "Could not open next volume" : "Could not open archive";
    case ERAR_ECREATE:
      return "Could not create file";
    case ERAR_ECLOSE:
      return "Could not close file";
    case ERAR_EREAD:
      return "Read error";
    case ERAR_EWRITE:
      return "Write error";
    case ERAR_SMALL_BUF:
      return "Archive comment was truncated to fit to buffer";
    case ERAR_UNKNOWN:
      return "Unknown error";
    case ERAR_MISSING_PASSWORD:
      return "Password for encrypted archive not specified";
    case ERAR_EREFERENCE:
      return "Cannot open file source for reference record";
    case ERAR_BAD_PASSWORD:
      return "Wrong password was specified";
    default:
      return "Unknown result code";
  }
}

struct RarArchive::State {
  HANDLE handle = nullptr;
  std::filesystem::path path;  // the first volume of a set
  Mode mode = Mode::List;
  std::optional<std::u32string> password;
  bool password_asked = false;
  std::string volume;
  bool missing_volume = false;
  const std::function<void(std::span<const uint8_t>)>* sink = nullptr;
  std::exception_ptr sink_error;
  bool current_encrypted = false;
  bool current_is_file = false;
  uint64_t current_size = 0;  // as the header records it
  uint64_t delivered = 0;     // bytes the library decoded for the current entry
  uint64_t current_dictionary = 0;
  // A link's data is not in its header's data area: a symbolic link reads
  // as its target's name, a hard link or file copy as the content of the
  // earlier entry it names.
  enum class Link { None, Symbolic, Content } current_link = Link::None;
  std::string current_target;
  std::string current_name;
  bool solid = false;
  bool new_numbering = false;
  // Volumes found missing and passed over, by name.
  std::vector<std::string> missing;
  bool gap_reported = false;
  // The walk has just gone on past a missing volume: a continued entry met
  // first began in it, unless it is `cut_entry`, the one the gap cut short.
  bool after_gap = false;
  std::string cut_entry;
  // Why the current entry cannot be read, where a missing volume holds its start.
  std::string current_lost;
  uint64_t entries = 0;  // listed so far
  // RAR 4 links' targets, by entry, found on the first such link.
  std::optional<std::map<uint64_t, std::string>> rar4_links;
  bool current_target_known = true;

  // Decoding allocates the entry's whole dictionary up front.
  void check_dictionary() const {
    if (current_dictionary > kMaxDictionary)
      throw RarError(FormatError::Kind::Limit, ERAR_NO_MEMORY, Phase::Process,
                     "RAR: dictionary of " + std::to_string(current_dictionary >> 20) + " MiB is beyond the limit of " +
                         std::to_string(kMaxDictionary >> 20) + " MiB");
  }
  std::vector<wchar_t> redir = std::vector<wchar_t>(4096);

  ~State() {
    if (password) std::fill(password->begin(), password->end(), U'\0');
  }

  [[noreturn]] void fail(int code, Phase phase) const {
    FormatError::Kind kind = kind_of(code);
    std::string text = code_text(code, phase);
    // Encryption without a password check (RAR 4) shows a wrong password
    // only as damage: name the likely cause where a password was used.
    if (password && (code == ERAR_BAD_DATA || code == ERAR_BAD_ARCHIVE || code == ERAR_UNKNOWN)) {
      if ((phase == Phase::Open && password_asked) || (phase == Phase::Process && current_encrypted)) {
        kind = FormatError::Kind::WrongPassword;
        text += " (wrong password or damaged data)";
      }
    }
    if (code == ERAR_EOPEN && missing_volume) text += ": " + volume;
    throw RarError(kind, code, phase,
                   "RAR error " + std::to_string(code) + " while " + phase_name(phase) + ": " + text);
  }

  static int CALLBACK callback(UINT msg, LPARAM user, LPARAM p1, LPARAM p2) {
    auto* s = reinterpret_cast<State*>(user);
    if (!s) return 0;
    switch (msg) {
      case UCM_PROCESSDATA:
        if (!s->sink) return 0;
        s->delivered += uint64_t(p2);
        try {
          (*s->sink)(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p1), size_t(p2)));
        } catch (...) {
          s->sink_error = std::current_exception();
          return -1;
        }
        return 0;
      case UCM_CHANGEVOLUMEW: {
        const auto* name = reinterpret_cast<const wchar_t*>(p1);
        std::u32string wide;
        for (size_t i = 0; name && i < 2048 && name[i]; ++i) wide += char32_t(name[i]);
        s->volume = utf32_to_utf8(wide);
        s->missing_volume = false;
        if (p2 == RAR_VOL_ASK) {
          s->missing_volume = true;
          return -1;
        }
        return 0;
      }
      case UCM_CHANGEVOLUME:
        return p2 == RAR_VOL_ASK ? -1 : 0;
      case UCM_NEEDPASSWORDW: {
        s->password_asked = true;
        if (!s->password || s->password->empty() || p2 <= 1) return -1;
        auto* buf = reinterpret_cast<wchar_t*>(p1);
        size_t n = std::min(s->password->size(), size_t(p2) - 1);
        for (size_t i = 0; i < n; ++i) buf[i] = wchar_t((*s->password)[i]);
        buf[n] = 0;
        return 1;
      }
      case UCM_NEEDPASSWORD:
        return -1;  // answered in the wide form above, or not at all
      default:
        return 0;
    }
  }
};

namespace {

std::string name_of(const RARHeaderDataEx& h) {
  std::u32string wide;
  for (size_t i = 0; i < std::size(h.FileNameW) && h.FileNameW[i]; ++i) wide += char32_t(h.FileNameW[i]);
  return utf32_to_utf8(wide);
}

}  // namespace

bool RarArchive::end_of_set() {
  if (s_->missing.empty() || std::exchange(s_->gap_reported, true)) return false;
  std::string names;
  for (const std::string& m : s_->missing) names += (names.empty() ? "" : ", ") + m;
  throw RarError(FormatError::Kind::Corrupt, ERAR_EOPEN, Phase::Read,
                 "RAR: the set is incomplete, missing " + names + ": the entries in it were not read");
}

RarArchive::RarArchive(const std::filesystem::path& path, Mode mode, std::optional<std::string> password)
    : s_(std::make_unique<State>()) {
  if (password) s_->password = utf8_to_utf32(*password);
  s_->mode = mode;
  if (path.string().find('\0') != std::string::npos)
    throw RarError(FormatError::Kind::Io, ERAR_EOPEN, Phase::Open, "RAR: invalid archive path");
  // The destructor does not run for a constructor that throws: close what
  // was opened before passing the failure on.
  try {
    open_set(path);
  } catch (...) {
    close();
    throw;
  }
}

void RarArchive::open_set(const std::filesystem::path& path) {
  check_headers(path);
  unsigned flags = open(path);
  // The library reads a set from the volume it is given on, so a later
  // volume alone would show its first entry cut short, as damage. Read the
  // set from its start, as the RAR tools do.
  if ((flags & ROADF_VOLUME) && !(flags & ROADF_FIRSTVOLUME)) {
    const std::filesystem::path first = first_volume_name(path, flags & ROADF_NEWNUMBERING);
    if (first != path) {
      close();
      std::error_code ec;
      if (!std::filesystem::exists(first, ec))
        throw RarError(FormatError::Kind::Io, ERAR_EOPEN, Phase::Open,
                       "RAR: " + path.filename().string() +
                           " is a later volume of a set whose first volume is missing: " + first.filename().string());
      check_headers(first);
      flags = open(first);
    }
  }
  // The library opens the later volumes itself, past any check of ours:
  // check them all now.
  if (flags & ROADF_VOLUME) {
    std::filesystem::path next = s_->path;
    for (size_t i = 0; i < kMaxVolumes; ++i) {
      next = next_volume_name(next, flags & ROADF_NEWNUMBERING);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(next, ec)) break;
      check_headers(next);
    }
  }
}

unsigned RarArchive::open(const std::filesystem::path& path, bool start) {
  std::string name = path.string();
  RAROpenArchiveDataEx data{};
  data.ArcName = name.data();
  data.OpenMode = s_->mode == Mode::List ? RAR_OM_LIST : RAR_OM_EXTRACT;
  // The callback is installed before the headers are read, so that
  // encrypted headers can ask for the password.
  data.Callback = &State::callback;
  data.UserData = reinterpret_cast<LPARAM>(s_.get());
  std::lock_guard lock(library_mutex());
  Utf8Ctype utf8;
  s_->handle = RAROpenArchiveEx(&data);
  if (!s_->handle || data.OpenResult != ERAR_SUCCESS) {
    int code = data.OpenResult ? int(data.OpenResult) : ERAR_EOPEN;
    if (s_->handle) RARCloseArchive(s_->handle);
    s_->handle = nullptr;
    s_->fail(code, Phase::Open);
  }
  if (start) {
    s_->path = path;
    s_->new_numbering = (data.Flags & ROADF_NEWNUMBERING) != 0;
  }
  s_->solid = s_->mode == Mode::Extract && (data.Flags & ROADF_SOLID) != 0;
  return data.Flags;
}

void RarArchive::close() {
  if (!s_->handle) return;
  std::lock_guard lock(library_mutex());
  RARCloseArchive(s_->handle);
  s_->handle = nullptr;
}

RarArchive::~RarArchive() { close(); }

const std::string& RarArchive::volume() const { return s_->volume; }

const std::vector<std::string>& RarArchive::missing_volumes() const { return s_->missing; }

namespace {

// Names tried after a missing volume for the next one present; a longer run
// of missing names is taken for the set's end.
constexpr size_t kMaxGap = 64;

}  // namespace

bool RarArchive::pass_missing_volume() {
  const std::filesystem::path asked(s_->volume);
  s_->missing_volume = false;
  close();
  s_->missing.push_back(asked.filename().string());
  std::filesystem::path next = asked;
  for (size_t i = 0; i < kMaxGap; ++i) {
    next = next_volume_name(next, s_->new_numbering);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(next, ec)) continue;
    for (size_t k = 1; k <= i; ++k) {
      std::filesystem::path between = asked;
      for (size_t j = 0; j < k; ++j) between = next_volume_name(between, s_->new_numbering);
      s_->missing.push_back(between.filename().string());
    }
    // The library opens the volumes after this one itself: check them
    // first, as open_set() did those before the gap.
    std::filesystem::path later = next;
    for (size_t k = 0; k < kMaxVolumes && std::filesystem::is_regular_file(later, ec); ++k) {
      check_headers(later);
      later = next_volume_name(later, s_->new_numbering);
    }
    open(next, false);
    s_->after_gap = true;
    return true;
  }
  return false;
}

bool RarArchive::passed_gap() {
  if (!s_->missing_volume || !s_->handle) return false;
  pass_missing_volume();
  return true;
}

bool RarArchive::next_entry(Entry& entry) {
  RARHeaderDataEx h{};
  s_->current_lost.clear();
  for (;;) {
    if (!s_->handle) return end_of_set();
    h = RARHeaderDataEx{};
    h.RedirName = s_->redir.data();
    h.RedirNameSize = unsigned(s_->redir.size());
    s_->redir[0] = 0;
    int r;
    {
      std::lock_guard lock(library_mutex());
      Utf8Ctype utf8;
      RARSetCallback(s_->handle, &State::callback, reinterpret_cast<LPARAM>(s_.get()));
      r = RARReadHeaderEx(s_->handle, &h);
    }
    if (r == ERAR_END_ARCHIVE) return end_of_set();
    if (r != ERAR_SUCCESS) {
      if (passed_gap()) continue;
      s_->fail(r, Phase::Read);
    }
    // A file split across volumes shows a header in each; after its first
    // part was passed over, the others are the same entry again.
    if (!(h.Flags & RHDF_SPLITBEFORE)) {
      s_->after_gap = false;
      break;
    }
    if (std::exchange(s_->after_gap, false) && name_of(h) != s_->cut_entry) {
      s_->current_lost = "begins in a missing volume (" + s_->missing.back() + ")";
      break;
    }
    int skipped;
    {
      std::lock_guard lock(library_mutex());
      Utf8Ctype utf8;
      skipped = RARProcessFileW(s_->handle, RAR_SKIP, nullptr, nullptr);
    }
    if (skipped != ERAR_SUCCESS) {
      if (!passed_gap()) s_->fail(skipped, Phase::Process);
      s_->cut_entry = name_of(h);
    }
  }

  entry = Entry{};
  entry.path = name_of(h);
  entry.size = uint64_t(h.UnpSize) | (uint64_t(h.UnpSizeHigh) << 32);
  entry.compressed_size = uint64_t(h.PackSize) | (uint64_t(h.PackSizeHigh) << 32);
  entry.encrypted = (h.Flags & RHDF_ENCRYPTED) != 0;
  s_->current_encrypted = entry.encrypted;
  s_->current_dictionary = uint64_t(h.DictSize) * 1024;
  entry.method = h.Method == 0x30 ? "Store" : "RAR";
  const uint64_t mtime = uint64_t(h.MtimeLow) | (uint64_t(h.MtimeHigh) << 32);
  entry.mtime_ns = mtime ? filetime_to_ns(mtime) : dos_time_to_ns(uint16_t(h.FileTime), uint16_t(h.FileTime >> 16));
  if (h.HostOS == 3) entry.mode = h.FileAttr & 07777;  // Unix
  s_->current_link = State::Link::None;
  if (h.Flags & RHDF_DIRECTORY) {
    entry.type = EntryType::Directory;
  } else if (h.RedirType >= 1 && h.RedirType <= 3) {  // Unix and Windows links, junctions
    entry.type = EntryType::Symlink;
    s_->current_link = State::Link::Symbolic;
  } else if (h.RedirType == 4) {
    entry.type = EntryType::Hardlink;
    s_->current_link = State::Link::Content;
  } else if (h.RedirType == 5) {  // a file stored once and referred to again
    s_->current_link = State::Link::Content;
  } else if (h.RedirType != 0) {
    entry.type = EntryType::Other;
  }
  const uint64_t index = s_->entries++;
  s_->current_target_known = true;
  if (h.RedirType != 0) {
    std::u32string target;
    for (size_t i = 0; i < s_->redir.size() && s_->redir[i]; ++i) target += char32_t(s_->redir[i]);
    entry.link_target = utf32_to_utf8(target);
    if (entry.type == EntryType::Symlink && target.empty() && entry.size > 0) {
      // RAR 4: the target is the entry's data.
      if (!s_->rar4_links) s_->rar4_links = rar4_link_targets(s_->path);
      auto found = s_->rar4_links->find(index);
      s_->current_target_known = found != s_->rar4_links->end();
      if (s_->current_target_known) entry.link_target = found->second;
    }
  }
  // What reading the entry delivers, so the listing and the extraction agree.
  if (s_->current_link == State::Link::Symbolic) entry.size = entry.link_target.size();
  s_->current_is_file = entry.type == EntryType::File || s_->current_link != State::Link::None;
  s_->current_size = entry.size;
  s_->current_target = entry.link_target;
  s_->current_name = entry.path;
  return true;
}

void RarArchive::skip() {
  if (!s_->handle) return;
  if (s_->solid) s_->check_dictionary();  // skipping in a solid archive decodes
  int r;
  {
    std::lock_guard lock(library_mutex());
    Utf8Ctype utf8;
    RARSetCallback(s_->handle, &State::callback, reinterpret_cast<LPARAM>(s_.get()));
    r = RARProcessFileW(s_->handle, RAR_SKIP, nullptr, nullptr);
  }
  if (r == ERAR_SUCCESS) return;
  // Passed over all the same: its rest in the next volume is passed too.
  if (passed_gap()) {
    s_->cut_entry = s_->current_name;
    return;
  }
  s_->fail(r, Phase::Process);
}

void RarArchive::test(const std::function<void(std::span<const uint8_t>)>& sink) {
  // An entry that fails here is passed over first, so the walk goes on at
  // the next header and not inside this one's data.
  if (!s_->current_lost.empty()) {
    skip();
    throw RarError(FormatError::Kind::Corrupt, ERAR_EOPEN, Phase::Process,
                   "RAR: " + s_->current_name + " " + s_->current_lost + "; it was not read");
  }
  if (s_->current_link != State::Link::None) {
    if (!s_->current_target_known) {
      skip();
      throw RarError(FormatError::Kind::Unsupported, ERAR_BAD_DATA, Phase::Process,
                     "RAR: the target of symbolic link " + s_->current_name +
                         " cannot be read (a RAR 4 link stored compressed, encrypted or split across volumes)");
    }
    // The library passes a link without data; its content is ours to give.
    skip();
    uint64_t delivered = 0;
    if (s_->current_link == State::Link::Symbolic) {
      const std::string& t = s_->current_target;
      sink(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
      delivered = t.size();
    } else {
      delivered = copy_of(s_->current_target, sink);
    }
    if (s_->current_size != kUnknownSize && delivered != s_->current_size)
      throw RarError(FormatError::Kind::Corrupt, ERAR_BAD_DATA, Phase::Process,
                     "RAR: link " + s_->current_name + " records another size than its target " + s_->current_target);
    return;
  }
  int r;
  s_->check_dictionary();
  s_->sink = &sink;
  s_->sink_error = nullptr;
  s_->delivered = 0;
  {
    std::lock_guard lock(library_mutex());
    Utf8Ctype utf8;
    RARSetCallback(s_->handle, &State::callback, reinterpret_cast<LPARAM>(s_.get()));
    r = RARProcessFileW(s_->handle, RAR_TEST, nullptr, nullptr);
  }
  s_->sink = nullptr;
  // The sink's own failure (a full disk, a denied write) is the cause,
  // whatever code the library returned after we stopped it.
  if (s_->sink_error) std::rethrow_exception(std::exchange(s_->sink_error, nullptr));
  if (r != ERAR_SUCCESS) {
    if (passed_gap()) {
      s_->cut_entry = s_->current_name;
      throw RarError(FormatError::Kind::Corrupt, ERAR_EOPEN, Phase::Process,
                     "RAR: " + s_->current_name + " continues in a missing volume (" + s_->missing.back() +
                         "); only its part before it was read");
    }
    s_->fail(r, Phase::Process);
  }
  // The library checks the data's checksum, not that its length matches the
  // header: a short file must not pass as intact.
  if (s_->current_is_file && s_->current_size != kUnknownSize && s_->delivered != s_->current_size)
    throw RarError(
        FormatError::Kind::Corrupt, ERAR_BAD_DATA, Phase::Process,
        "RAR error " + std::to_string(ERAR_BAD_DATA) + " while testing: entry data differs from its recorded size");
}

// A second pass over the archive finds the earlier entry and decodes it
// again: memory stays at one block whatever the file's size.
uint64_t RarArchive::copy_of(const std::string& target, const std::function<void(std::span<const uint8_t>)>& sink) {
  std::optional<std::string> password;
  if (s_->password) password = utf32_to_utf8(*s_->password);
  RarArchive source(s_->path, Mode::Extract, std::move(password));
  Entry e;
  while (source.next_entry(e)) {
    if (e.path == target && e.type == EntryType::File && source.s_->current_link == State::Link::None) {
      uint64_t n = 0;
      source.test([&](std::span<const uint8_t> block) {
        n += block.size();
        sink(block);
      });
      return n;
    }
    source.skip();
  }
  throw RarError(FormatError::Kind::Corrupt, ERAR_BAD_DATA, Phase::Process,
                 "RAR: the target of link " + s_->current_name + " is not in the archive: " + target);
}

}  // namespace morvane::formats::rar
