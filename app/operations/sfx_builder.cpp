/*
 * Packs the selected files into a ZIP held in a scratch file, then joins stub, ZIP and a 16-byte
 * trailer in a second temporary file that is committed as the program. Both temporaries are
 * created before the inputs are walked, so their identities can be put on the exclusion list in
 * time. The ZIP must be finished before its size is taken and its bytes are copied. Archive and
 * format errors are rethrown as std::runtime_error with the same text.
 */
#include "app/operations/sfx_builder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/files.h"
#include "base/ascii.h"
#include "base/error.h"
#include "base/io.h"
#include "base/le.h"
#include "formats/walk.h"
#include "formats/zip/tree.h"
#include "formats/zip/writer.h"

namespace morvane::app {

namespace fs = std::filesystem;
namespace zip = formats::zip;

namespace {

// The closing zero belongs to the magic: all eight bytes are copied into the trailer's second
// half.
constexpr uint8_t kTrailerMagic[8] = {'M', 'O', 'R', 'V', 'A', 'N', 'E', 0};
// The payload is copied through one 1 MiB buffer, so memory use here does not grow with its size.
constexpr size_t kCopyPiece = 1 << 20;

std::string errno_text(int err) { return std::strerror(err); }

// The text an exception carries, without the engine's context prefixes.
std::string error_text(const std::exception& e) { return e.what(); }

// Scratch file for the payload: a unique name beside the output, created
// exclusively and private, removed when this goes out of scope.
class ScratchFile {
 public:
  explicit ScratchFile(const fs::path& output) {
    std::string tmpl = output.string() + ".zip-XXXXXX";
    int err = 0;
    const int fd = platform::create_unique_file(tmpl, &err);
    // A throw from the constructor means the destructor does not run, so no path is discarded for
    // a file that was not created.
    if (fd < 0) throw std::runtime_error("Failed to create temp ZIP for SFX: " + errno_text(err));
    path_ = tmpl;
    file_ = base::File(fd, path_);
  }
  ~ScratchFile() {
    // Closed before the name is removed, because some systems refuse to delete a file that is
    // still open.
    file_.close();
    platform::discard_file(path_);
  }
  base::File& file() { return file_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  base::File file_;
};

// No level means Deflate 6 and level 0 means Store. Other levels fall into three bands: 1 to 3
// give 1, 4 to 6 give 6, and anything above gives 9, so 5 becomes 6 and 100 becomes 9.
zip::ZipEntryOptions payload_file_options(std::optional<uint32_t> level, int64_t now_ns) {
  zip::ZipEntryOptions o;
  o.mtime_ns = now_ns;
  o.unix_mode = 0644;
  if (!level) {
    o.method = zip::Method::Deflate;
    o.level = 6;
  } else if (*level == 0) {
    o.method = zip::Method::Store;
  } else {
    o.method = zip::Method::Deflate;
    o.level = *level <= 3 ? 1 : *level <= 6 ? 6 : 9;
  }
  return o;
}

// A path without an identity adds nothing, so an output that does not exist yet needs no special
// case.
void add_identity(std::vector<formats::FileId>& ids, const fs::path& path) {
  if (auto id = formats::file_id(path)) ids.push_back(*id);
}

}  // namespace

fs::path force_exe_extension(const fs::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension, so ".hidden" gets ".exe"
  // appended. Otherwise only the part after the last dot is replaced: "a.b.c" becomes "a.b.exe".
  if (dot != std::string::npos && dot != 0) {
    if (base::ascii_lower(name.substr(dot + 1)) == "exe") return path;
    fs::path out = path;
    return out.replace_extension(".exe");
  }
  fs::path out = path;
  out += ".exe";
  return out;
}

SfxBuildResult build_sfx_archive(const SfxOptions& options, std::span<const uint8_t> stub) {
  if (options.files.empty()) throw std::runtime_error("No input files selected for SFX archive");
  SfxBuildResult result;
  result.output_path = force_exe_extension(fs::path(options.output_path));
  const fs::path& output = result.output_path;
  std::error_code ec;
  if (output.has_parent_path() && !fs::exists(output.parent_path(), ec))
    fs::create_directories(output.parent_path(), ec);  // a failure shows at the next step

  // Created only after the parent folder exists, since the scratch file lies beside the output.
  ScratchFile payload(output);
  // The optional lets construction fail inside its own try, with its own message, while the object
  // lives on to the end of the function.
  std::optional<base::AtomicFile> program;
  try {
    program.emplace(output);
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to create SFX file: " + error_text(e));
  }

  // The output may lie inside a selected folder, so these files are recognised by identity,
  // whatever path the walk reaches them by.
  std::vector<formats::FileId> excluded;
  add_identity(excluded, payload.path());
  add_identity(excluded, program->temp_path());
  add_identity(excluded, output);

  int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  zip::ZipEntryOptions dir_options;
  dir_options.mtime_ns = now_ns;
  dir_options.unix_mode = 0755;
  zip::ZipWriter payload_zip(payload.file());
  zip::AddedInputs added;
  try {
    const std::vector<fs::path> inputs(options.files.begin(), options.files.end());
    added = zip::add_inputs_to_zip(payload_zip, inputs, std::move(excluded),
                                   payload_file_options(options.compression_level, now_ns), dir_options);
    // A program that would unpack nothing is almost surely a wrong selection.
    if (!added.any_input) throw std::runtime_error("None of the files selected for the SFX archive exist");
    payload_zip.finish();
  } catch (const formats::FormatError& e) {
    throw std::runtime_error(error_text(e));
  } catch (const base::ArchiveError& e) {
    throw std::runtime_error(error_text(e));
  }

  try {
    base::File& out = program->file();
    out.write_all(stub.data(), stub.size());
    std::vector<uint8_t> buf(kCopyPiece);
    uint64_t payload_size = payload.file().size();
    // A read may return less than was asked for, so the position advances by what arrived. With
    // full reads, a payload of 2.5 MiB takes pieces of 1, 1 and 0.5 MiB.
    for (uint64_t at = 0; at < payload_size;) {
      size_t n = payload.file().pread_some(buf.data(), size_t(std::min<uint64_t>(buf.size(), payload_size - at)), at);
      // Without this check, a payload shorter than its reported size would keep the loop running
      // forever.
      if (!n) throw std::runtime_error("Failed to read temp SFX payload: unexpected end of file");
      out.write_all(buf.data(), n);
      at += n;
    }
    uint8_t trailer[16];
    // The stub's length is also the offset at which the payload begins, stored as a little-endian
    // 64-bit number.
    base::store_le64(trailer, stub.size());
    std::memcpy(trailer + 8, kTrailerMagic, 8);
    out.write_all(trailer, sizeof trailer);
    result.archive_size = out.size();
    program->commit();
  } catch (const base::ArchiveError& e) {
    throw std::runtime_error(error_text(e));
  }
  result.file_count = added.files;
  result.total_uncompressed_size = added.bytes;
  return result;
}

}  // namespace morvane::app

// These two symbols bracket the stub's bytes, so its length is the distance between them. C
// linkage keeps the names unmangled for whatever defines them.
extern "C" const uint8_t morvane_sfx_stub_begin[];
extern "C" const uint8_t morvane_sfx_stub_end[];

std::span<const uint8_t> morvane::app::embedded_sfx_stub() {
  return {morvane_sfx_stub_begin, size_t(morvane_sfx_stub_end - morvane_sfx_stub_begin)};
}
