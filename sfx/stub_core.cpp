/*
 * Finds the payload appended to a program file, sums it up and unpacks it to disk. find_payload()
 * turns the trailer into a byte range, which summarize_payload() and extract_payload() each read
 * through a PayloadZip on a stream of their own. For each entry, extraction asks the name plan for
 * a place, then write_entry() decodes into a newly created temporary file and moves it over the
 * target. Faults of one entry go into the report, while cancellation, exhausted memory and an
 * unreadable payload leave as exceptions.
 */
#include "sfx/stub_core.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "base/ascii.h"
#include "base/le.h"
#include "base/name_plan.h"
#include "base/paths.h"
#include "sfx/payload_zip.h"

namespace morvane::sfx {

namespace fs = std::filesystem;

namespace {

std::ifstream open_self(const fs::path& self) {
  std::ifstream in(self, std::ios::binary);
  if (!in)
    throw fs::filesystem_error("Failed to open the program file", self, std::make_error_code(std::errc::io_error));
  return in;
}

// Both separators count and trailing ones are dropped: "a/b/" gives "b". A name made only of
// separators comes back unchanged, so the result is empty only for an empty name.
std::string final_component(const std::string& name) {
  std::string_view v = name;
  while (!v.empty() && (v.back() == '/' || v.back() == '\\')) v.remove_suffix(1);
  size_t cut = v.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? v : v.substr(cut + 1);
  return std::string(last.empty() ? std::string_view(name) : last);
}

[[noreturn]] void fail_errno(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// A file created only if no file has its name, readable by its owner alone.
class NewFile {
 public:
  explicit NewFile(const fs::path& p) {
#ifdef _WIN32
    // Without _O_BINARY the runtime would write each 0x0A byte as 0x0D 0x0A and corrupt the data.
    fd_ = ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
#endif
    // Saved at once, because later library calls may change errno before error() is asked.
    err_ = fd_ < 0 ? errno : 0;
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { close(); }
  bool ok() const { return fd_ >= 0; }
  int error() const { return err_; }
  // False with errno set when the data could not all be written.
  bool write(const uint8_t* p, size_t n) {
    // The system may accept fewer bytes than offered, so the loop goes on with the rest.
    while (n > 0) {
#ifdef _WIN32
      // _write takes an unsigned count but returns an int; pieces of at most 1 GB fit both.
      const int got = ::_write(fd_, p, unsigned(std::min<size_t>(n, 1u << 30)));
#else
      const ssize_t got = ::write(fd_, p, n);
#endif
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A zero result sets no errno, and callers report errno after a false return.
        if (got == 0) errno = EIO;
        return false;
      }
      p += got;
      n -= size_t(got);
    }
    return true;
  }
  // Callers need the result, since some file systems report a failed write only on closing. The
  // descriptor is forgotten even on failure, so the destructor cannot close a number that has
  // since been reused; a second call returns true.
  bool close() {
    if (fd_ < 0) return true;
#ifdef _WIN32
    const int rc = ::_close(fd_);
#else
    const int rc = ::close(fd_);
#endif
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_ = -1;
  int err_ = 0;
};

// Moves a finished temporary over its target, replacing a file there.
void replace_file(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // Without the flag the move fails when the target exists, whereas a POSIX rename replaces it.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD err = GetLastError();
    throw fs::filesystem_error("Failed to name the file", to, std::error_code(int(err), std::system_category()));
  }
#else
  fs::rename(from, to);
#endif
}

// A short name beside `target`, created exclusively. Short, because the
// target's own name may already be as long as a name can be: a temporary
// built from it would not fit.
fs::path create_temporary(const fs::path& target, std::optional<NewFile>& file) {
  static std::atomic<uint64_t> counter{0};
  const fs::path dir = target.parent_path();
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The counter separates calls made on the same clock tick, and the multiplication spreads its
    // small steps over the high bits. Folding to 32 bits can still give a name that is taken,
    // hence the retries.
    uint64_t mix = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    char name[32];
    std::snprintf(name, sizeof name, ".sfx-%08x.part", unsigned(mix ^ (mix >> 32)));
    fs::path tmp = dir / name;
    file.emplace(tmp);
    if (file->ok()) return tmp;
    // Only a taken name is worth another try; a missing folder or a refused permission would fail
    // again with the next name.
    if (file->error() != EEXIST) fail_errno("Failed to create file", target, file->error());
  }
  fail_errno("Failed to create file", target, EEXIST);
}

void write_entry(PayloadZip& zip, const PayloadZip::Entry& en, const fs::path& target) {
  std::optional<NewFile> out;
  const fs::path tmp = create_temporary(target, out);
  // Declared after tmp and out, so it runs while both still exist. It closes the file before
  // removing it, because Windows does not delete a file held open this way, and the error_code
  // form of remove() keeps the destructor from throwing.
  struct Cleanup {
    const fs::path& p;
    std::optional<NewFile>& out;
    bool keep = false;
    ~Cleanup() {
      if (keep) return;
      out.reset();
      std::error_code ec;
      fs::remove(p, ec);
    }
  } cleanup{tmp, out};
  zip.read(en, [&](std::span<const uint8_t> piece) {
    if (!out->write(piece.data(), piece.size())) fail_errno("Failed to write file", target, errno);
  });
  // Closing comes before the move, so that a late write error stops the replacement and Windows
  // does not refuse to move an open file.
  if (!out->close()) fail_errno("Failed to write file", target, errno);
  replace_file(tmp, target);
  cleanup.keep = true;
}

}  // namespace

// The char8_t string makes the path read the bytes as UTF-8; plain char would go through the
// active code page on Windows.
fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const fs::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::optional<PayloadRange> find_payload(const fs::path& self) {
  std::ifstream in = open_self(self);
  in.seekg(0, std::ios::end);
  auto end = in.tellg();
  if (end < 0)
    throw fs::filesystem_error("Failed to read the program file", self, std::make_error_code(std::errc::io_error));
  uint64_t length = uint64_t(end);
  if (length < kTrailerSize) return std::nullopt;
  uint8_t trailer[kTrailerSize];
  in.seekg(std::streamoff(length - kTrailerSize));
  in.read(reinterpret_cast<char*>(trailer), kTrailerSize);
  if (!in)
    throw fs::filesystem_error("Failed to read the program file", self, std::make_error_code(std::errc::io_error));
  if (std::memcmp(trailer + 8, kTrailerMagic.data(), kTrailerMagic.size()) != 0) return std::nullopt;
  uint64_t offset = base::load_le64(trailer);
  // An offset at or past the trailer leaves no payload, and refusing it keeps the subtraction
  // below from wrapping. A file of 1,016 bytes with offset 600 yields a length of 400.
  if (offset >= length - kTrailerSize) return std::nullopt;
  return PayloadRange{offset, length - kTrailerSize - offset};
}

// Only a PayloadError becomes an empty result; a program file that cannot be opened still throws.
// The total comes from the directory alone, with no entry decoded.
std::optional<PayloadSummary> summarize_payload(const fs::path& self, const PayloadRange& payload) {
  try {
    std::ifstream in = open_self(self);
    PayloadZip zip(in, payload.offset, payload.length);
    PayloadSummary s;
    s.entry_count = zip.entries().size();
    for (const auto& e : zip.entries()) s.total_size += e.size;
    return s;
  } catch (const PayloadError&) {
    return std::nullopt;
  }
}

// The unit is chosen before rounding, so 1,536 bytes give "1.5 KB" but 1,048,575 bytes give
// "1024.0 KB".
std::string format_size(uint64_t bytes) {
  char buf[64];
  if (bytes < 1024)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1048576)
    std::snprintf(buf, sizeof buf, "%.1f KB", double(bytes) / 1024.0);
  else if (bytes < 1073741824)
    std::snprintf(buf, sizeof buf, "%.2f MB", double(bytes) / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.2f GB", double(bytes) / 1073741824.0);
  return buf;
}

// Arguments that match no switch are skipped, which is how the program path passes through. When a
// destination is given twice, the later one wins.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-y" || a == "/y" || a == "--silent") {
      cl.silent = true;
    } else if (a == "-o") {
      // The next argument is taken whatever it looks like, so "-o -y" names a folder "-y" and does
      // not turn on silent mode. A final "-o" without a value changes nothing.
      if (i + 1 < args.size()) cl.destination = args[++i];
    } else if (a.starts_with("-o")) {
      // "-oout" and "-o=out" both give "out"; "-o=" with nothing after it leaves the destination
      // as it was.
      size_t k = 2;
      while (k < a.size() && a[k] == '=') ++k;
      if (k < a.size()) cl.destination = a.substr(k);
    }
  }
  return cl;
}

fs::path default_destination(const fs::path& self) {
  fs::path folder = self.has_parent_path() ? self.parent_path() : fs::path(".");
  // Only the stem goes through the sanitizer, not the folder. The stem loses just its last
  // extension: "data.v2.exe" yields "data.v2".
  std::optional<fs::path> stem = base::sanitize_entry_path(path_to_utf8(self.stem()));
  return folder / (stem ? stem->filename() : fs::path("ExtractedArchive"));
}

void fold_ascii_case(std::string& utf8) {
  for (char& c : utf8) c = base::ascii_upper(c);
}

ExtractReport extract_payload(const fs::path& self, const PayloadRange& payload, const fs::path& destination,
                              bool overwrite, ExtractObserver* observer, NameFold fold) {
  fs::create_directories(destination);
  // The reader keeps a reference to this stream, so the stream must be declared first and outlive
  // it.
  std::ifstream in = open_self(self);
  PayloadZip zip(in, payload.offset, payload.length);
  const auto& entries = zip.entries();
  // A unique name never takes the place of a file that was there before.
  base::NamePlan plan(
      [&](const fs::path& rel) {
        std::error_code ec;
        // symlink_status does not follow links, so even a dangling link counts as a taken place.
        return fs::exists(fs::symlink_status(destination / rel, ec));
      },
      [fold](std::string& rel) {
        if (fold) fold(rel);
      });
  plan.expect(entries.size());
  ExtractReport report;
  // Places written so far: a later entry of the same stored name replaces
  // the file and is not counted twice.
  std::unordered_set<std::string> written;
  for (uint64_t i = 0; i < entries.size(); ++i) {
    const auto& en = entries[i];
    if (observer) {
      // Thrown outside the try block below, so cancellation is not recorded as an entry's failure.
      // The second check lets a stop requested during on_entry() take effect before this entry is
      // written.
      if (observer->stop_requested()) throw ExtractCancelled();
      observer->on_entry(i, entries.size(), final_component(en.name));
      if (observer->stop_requested()) throw ExtractCancelled();
    }
    // An entry whose name cleans to nothing still has data: the plan gives
    // it a name of its own ("unnamed") rather than dropping it unseen.
    std::optional<base::Placement> place = plan.place(en.name, en.is_dir());
    if (!place) continue;
    const fs::path target = destination / place->rel;
    try {
      if (en.is_dir()) {
        fs::create_directories(target);
      } else {
        if (target.has_parent_path()) fs::create_directories(target.parent_path());
        std::error_code ec;
        const bool there = fs::exists(fs::symlink_status(target, ec));
        // Only a file from before the run is the user's to keep; one this
        // run wrote is replaced by a later copy of the same entry.
        if (there && !overwrite && !written.contains(path_to_utf8(place->rel))) continue;
        write_entry(zip, en, target);
        if (written.insert(path_to_utf8(place->rel)).second) ++report.written;
      }
      // Reached only once the file is written or the folder exists, so an entry skipped for a kept
      // file is not listed as renamed.
      if (place->renamed) report.renamed.push_back(en.name + " -> " + path_to_utf8(place->rel));
    } catch (const std::bad_alloc&) {
      // bad_alloc is a std::exception too, and the next handler would otherwise list it as this
      // entry's fault and carry on.
      throw;
    } catch (const std::exception& e) {
      // One entry's fault (a name the file system refuses, damaged data):
      // reported, and the rest is still extracted.
      in.clear();
      report.failed.push_back(en.name + ": " + e.what());
    }
  }
  return report;
}

}  // namespace morvane::sfx
