/*
 * Converts an archive by extracting it into a private scratch folder and packing the resulting
 * tree into the destination's format. convert_archive_file picks the format and extracts, collect
 * lists the tree, and compress_vault or compress_foreign writes it. Both halves watch the shared
 * CANCEL_FLAG, and each reports on its own progress channel. Errors leave the two halves as
 * runtime_error with readable text.
 */
#include "app/commands/convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/commands/maintenance_support.h"
#include "app/commands/progress.h"
#include "engine/chunker.h"
#include "engine/error.h"
#include "engine/io.h"
#include "engine/output.h"
#include "engine/writer.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/sevenzip/writer.h"
#include "formats/tar/tar.h"
#include "formats/zip/writer.h"

namespace morvane::app {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyPiece = 1 << 20;

// A failure with the context of the entry it happened in: "context: cause".
std::string chain_text(const std::exception& e) {
  // Each level adds its own text and recurses into the exception nested in it. rethrow_if_nested
  // returns quietly when there is none, which ends the recursion; a nested cause that is not a
  // std::exception adds nothing.
  std::string text = plain_text(e);
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    text += ": " + chain_text(inner);
  } catch (...) {
  }
  return text;
}

// The private scratch folder of one conversion, removed on every path: it
// may hold the decrypted content of an encrypted source.
class ScratchFolder {
 public:
  ScratchFolder() : path_(vault::make_private_temp_dir("mrvn_convert_" + std::to_string(::getpid()) + "_")) {}
  ~ScratchFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct TreeFile {
  fs::path source;
  std::string name;  // relative to the scratch folder, '/'-separated
  // Taken by lstat in collect and used later for the entry's type, size, time and mode, so the
  // tree must not change in between.
  struct stat st {};
};

// Everything below `root` in byte order of names, folders before their
// contents. Extraction wrote it, so it holds no links; anything else is
// passed over all the same.
void collect(const fs::path& dir, const std::string& prefix, std::vector<TreeFile>& out) {
  std::vector<fs::path> children;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  if (ec) throw std::runtime_error(system_error_text(ec.value()));
  // Directory order is arbitrary; sorting makes the order of entries repeatable.
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    // The prefix already ends in '/': "docs/" and "a.txt" give "docs/a.txt", and the top level
    // passes an empty prefix.
    TreeFile f{child, prefix + child.filename().string()};
    // lstat describes a link itself and not its target, so a link matches neither branch below and
    // is skipped.
    if (::lstat(child.c_str(), &f.st) != 0) throw_system_error(errno);
    if (S_ISDIR(f.st.st_mode)) {
      out.push_back(f);
      collect(child, f.name + "/", out);
    } else if (S_ISREG(f.st.st_mode)) {
      out.push_back(f);
    }
  }
}

formats::Entry entry_of(const TreeFile& f) {
  formats::Entry e;
  e.path = f.name;
  e.type = S_ISDIR(f.st.st_mode) ? formats::EntryType::Directory : formats::EntryType::File;
  // A folder's st_size is a matter of the file system, not content, so it is recorded as 0.
  e.size = e.is_dir() ? 0 : uint64_t(f.st.st_size);
  // Widened to 64 bits before multiplying: 10 s and 5 ns become 10000000005.
  e.mtime_ns = int64_t(f.st.st_mtim.tv_sec) * 1'000'000'000 + f.st.st_mtim.tv_nsec;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type bits.
  e.mode = f.st.st_mode & 07777;
  return e;
}

// Ends the packing with an Interrupted error; write_tree asks before each entry.
void check_cancel() {
  if (cancel_requested())
    throw vault::ArchiveError(vault::IoError(vault::IoKind::Interrupted, std::string(vault::kCompressionCancelled)));
}

// Feeds the tree to a foreign-format writer, reporting each file.
void write_tree(AppHandle& app, formats::ArchiveWriter& writer, const std::vector<TreeFile>& tree) {
  // Only files are counted, so folders do not move the "(done/files)" figures.
  size_t files = std::count_if(tree.begin(), tree.end(), [](const TreeFile& f) { return S_ISREG(f.st.st_mode); });
  size_t done = 0;
  std::vector<uint8_t> buf(kCopyPiece);
  for (const TreeFile& f : tree) {
    check_cancel();
    formats::Entry e = entry_of(f);
    writer.begin_entry(e);
    if (!e.is_dir()) {
      ++done;
      // Reported before the file is read. Three files give 31, 63 and 95; the rest is left for
      // finishing the archive, and convert_archive_file sends 100 at the end.
      report_progress(app, kCompressProgress, uint32_t(done * 95 / std::max<size_t>(files, 1)),
                      "Packing " + f.name + " (" + std::to_string(done) + "/" + std::to_string(files) + ")...");
      vault::File in = vault::File::open_read(f.source);
      while (size_t n = in.read_some(buf.data(), buf.size())) writer.write_data({buf.data(), n});
    }
    writer.end_entry();
  }
  // Has to follow the last entry, since it completes the archive.
  writer.finish();
}

// Hands over regular files only; their names carry the folders they lie in.
void compress_vault(AppHandle& app, const fs::path& dest, const std::vector<TreeFile>& tree,
                    const std::optional<std::string>& password) {
  std::vector<vault::InputItem> items;
  for (const TreeFile& f : tree)
    if (S_ISREG(f.st.st_mode)) items.push_back({f.source, f.name});
  vault::WriterState state;
  state.codec = vault::Codec::Zstd;
  state.level = vault::CompressionLevel::Balanced;
  state.chunk_target = vault::chunk_target_for_level(state.level);
  state.dedup = true;
  state.password = password;
  state.cancel = &CANCEL_FLAG;
  state.progress = [&app](uint32_t percent, std::string_view stage) {
    report_progress(app, kCompressProgress, percent, std::string(stage));
  };
  vault::write_vault_file(dest, items, state);
}

void compress_foreign(AppHandle& app, const formats::FormatInfo& format, const fs::path& dest,
                      const std::vector<TreeFile>& tree, const std::optional<std::string>& password) {
  // Must be set by the time the last branch below uses it. convert_archive_file ensures this by
  // refusing formats that are not vault, zip, 7z or a tar kind.
  const auto tar_kind = formats::tar::find_tar_kind(format.name);
  if (password && format.name != "zip")
    throw std::runtime_error("Password protection is not supported for '" + std::string(format.name) +
                             "' format. Use .mrvn or .zip.");
  // Committed only after the writer has finished, so an exception on the way leaves this function
  // without commit().
  vault::AtomicFile temp(dest);
  if (format.name == "zip") {
    formats::zip::ZipWriter writer(temp.file());
    formats::zip::ZipEntryOptions defaults;
    defaults.password = password;
    defaults.large_file = true;
    // write_tree knows only the general ArchiveWriter and cannot pass a password, so it is set
    // here as a default before the first entry.
    writer.set_defaults(defaults);
    write_tree(app, writer, tree);
  } else if (format.name == "7z") {
    formats::sevenzip::SevenZipWriter writer(temp.file());
    write_tree(app, writer, tree);
  } else {
    // Takes the file out of temp for buffered writing; it is moved back below because commit()
    // needs it there.
    vault::FileWriter out(std::move(temp.file()), 1 << 20);
    std::unique_ptr<formats::streams::Encoder> encoder;
    if (tar_kind->compression) encoder = formats::streams::make_encoder(*tar_kind->compression, out);
    // The tar bytes go through the encoder when the kind names a compression, and straight to the
    // file otherwise.
    formats::tar::TarWriter writer(encoder ? static_cast<vault::OutputStream&>(*encoder) : out);
    write_tree(app, writer, tree);
    // The order matters: the encoder's last bytes go into `out`, `out` is then flushed, and only
    // then does the file go back to temp.
    if (encoder) encoder->finish();
    out.flush();
    temp.file() = std::move(out.file());
  }
  temp.commit();
}

}  // namespace

void convert_archive_file(AppHandle& app, const std::string& source, const std::string& dest,
                          const std::optional<std::string>& password) {
  emit_progress(app, kCompressProgress, 0u);
  // Refused before anything is extracted: nothing here can write it.
  const formats::FormatInfo& out_format = formats::detect_format(dest);
  // Compared by address: the vault format is recognised as the very object that vault_format()
  // returns.
  const bool to_vault = &out_format == &formats::vault_format();
  if (!to_vault && out_format.name != "zip" && out_format.name != "7z" && !formats::tar::find_tar_kind(out_format.name))
    throw std::runtime_error("Converting to " + std::string(out_format.name) +
                             " is not supported: choose a .mrvn, .zip, .7z or .tar destination");

  // Declared outside the try block so that the folder lasts through extraction and packing and is
  // removed however the function ends.
  std::unique_ptr<ScratchFolder> scratch;
  try {
    scratch = std::make_unique<ScratchFolder>();
  } catch (const std::exception& e) {
    throw std::runtime_error(plain_text(e));
  }

  clear_cancel();
  try {
    formats::OpenOptions open;
    // The same password opens the source and later protects the destination.
    open.password = password;
    auto reader = formats::open_archive(source, open);
    vault::OutputFolder out(scratch->path(), source);
    formats::ExtractOptions options;
    options.encrypted = password.has_value();
    options.cancel = &CANCEL_FLAG;
    options.entry_context = [](const std::string& shown) { return "Failed to extract " + shown; };
    // Without a known count the total is 0 and no extraction progress is reported, which also
    // avoids dividing by zero.
    const uint64_t total = reader->entry_count().value_or(0);
    uint64_t done = 0;
    options.extracted = [&](const formats::Entry& e, const fs::path&) {
      ++done;
      if (total)
        report_progress(app, kExtractProgress, uint32_t(std::min<uint64_t>(done * 100 / total, 100)),
                        "Extracting " + formats::shown_name(e) + "...");
    };
    formats::extract_archive(*reader, out, options);
  } catch (const std::exception& e) {
    // chain_text and not plain_text, so that the text keeps the cause nested under the entry it
    // happened in.
    throw std::runtime_error(chain_text(e));
  }

  std::vector<TreeFile> tree;
  with_plain_errors([&] { collect(scratch->path(), "", tree); });
  if (tree.empty()) throw std::runtime_error("Source archive contained no extractable files");

  clear_cancel();
  try {
    if (to_vault)
      compress_vault(app, dest, tree, password);
    else
      compress_foreign(app, out_format, dest, tree, password);
  } catch (const std::exception& e) {
    throw std::runtime_error(plain_text(e));
  }
  // Sent only after the destination has been written; a failure never reports 100.
  emit_progress(app, kCompressProgress, 100u);
}

}  // namespace morvane::app
