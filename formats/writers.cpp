/*
 * Turns a write request into a finished archive or a single compressed stream, using a table that
 * maps format names to write functions. A caller picks a row by name or from the output's file
 * name; write_archive then checks the request, opens a temporary output, walks the inputs where
 * the format holds entries, and calls the row's function. ZIP and 7z hand over to their own tree
 * writers. In the tar and stream writers bytes pass through an optional encoder into FileSink and
 * on to the file, and these layers must be finished in that order before the commit.
 */
#include "formats/writers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/error.h"
#include "base/io.h"
#include "formats/archive.h"
#include "formats/registry.h"
#include "formats/sevenzip/tree.h"
#include "formats/streams/streams.h"
#include "formats/tar/tar.h"
#include "formats/zip/tree.h"

namespace morvane::formats {

namespace fs = std::filesystem;

namespace {

// Buffered writes to the archive's (temporary) file, which stays owned by
// its AtomicFile.
class FileSink final : public base::OutputStream {
 public:
  explicit FileSink(base::File& file) : file_(file) { buf_.reserve(kBuffer); }
  void write(const void* p, size_t n) override {
    // Flushing first keeps the byte order when a large block bypasses the buffer. With 900,000
    // bytes held, a 200,000-byte write would pass 1,048,576, so the old bytes go out and the new
    // ones are buffered.
    if (buf_.size() + n > kBuffer) flush();
    if (n >= kBuffer) return file_.write_all(p, n);
    const auto* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  // Must be called after the last write: destroying the sink drops whatever is still buffered.
  void flush() override {
    if (!buf_.empty()) file_.write_all(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  base::File& file_;
  std::vector<uint8_t> buf_;
};

// Sums the stored files' bytes for the request's progress callback.
FileDone progress_of(const WriteRequest& r, const std::vector<WalkItem>& items) {
  if (!r.progress) return {};
  // The count lives on the heap because a std::function can be copied, and all copies must add to
  // one sum. The request is captured by reference, so it has to outlive the callback.
  auto done = std::make_shared<uint64_t>(0);
  const uint64_t total = total_file_bytes(items);
  return [done, total, &r](const WalkItem& item) {
    *done += uint64_t(item.st.st_size);
    // A file's size may differ from what the total was built on, so the sum is capped to keep done
    // from passing total.
    r.progress(std::min(*done, total), total);
  };
}

// Gives the compression layer of a format name: "tar.gz" and "gz" both look up "gz", while plain
// "tar" has none.
std::optional<streams::StreamKind> stream_in(std::string_view format) {
  if (format.starts_with("tar.")) format.remove_prefix(4);
  if (format == "tar") return std::nullopt;
  return streams::stream_kind_from_name(format);
}

streams::EncoderOptions encoder_options(streams::StreamKind kind, const WriteRequest& r) {
  streams::EncoderOptions o;  // each kind's default level
  if (kind == streams::StreamKind::Xz || kind == streams::StreamKind::Zstd) o.threads = 0;
  o.cancel = r.cancel;
  return o;
}

void write_zip(const WriteRequest& r, const std::vector<WalkItem>& items, base::File& file) {
  zip::ZipTreeOptions o;
  o.password = r.password;
  o.cancel = r.cancel;
  o.file_done = progress_of(r, items);
  zip::write_zip_items(items, file, o);
}

void write_7z(const WriteRequest& r, const std::vector<WalkItem>& items, base::File& file) {
  sevenzip::SevenZipTreeOptions o;
  o.solid_folders = true;
  o.cancel = r.cancel;
  o.file_done = progress_of(r, items);
  sevenzip::write_7z_items(items, file, o);
}

// A string_view cannot itself be a template argument, so the format comes in as a reference to one
// of the named constants below. That gives each table row a plain function pointer that knows its
// format.
template <const std::string_view& Format>
void write_tar(const WriteRequest& r, const std::vector<WalkItem>& items, base::File& file) {
  FileSink sink(file);
  std::unique_ptr<streams::Encoder> enc;
  if (auto kind = stream_in(Format)) enc = streams::make_encoder(*kind, sink, encoder_options(*kind, r));
  tar::TarWriter writer(enc ? static_cast<base::OutputStream&>(*enc) : sink);
  tar::AppendOptions o;
  o.cancel = r.cancel;
  o.file_done = progress_of(r, items);
  tar::append_items(writer, items, o);
  // Finish from the inside out: the tar ending must pass through the encoder, and the encoder's
  // last bytes must reach the sink before it is flushed.
  writer.finish();
  if (enc) enc->finish();
  sink.flush();
}

template <const std::string_view& Format>
void write_stream(const WriteRequest& r, const std::vector<WalkItem>&, base::File& file) {
  const fs::path& input = r.inputs.front();
  base::File in = base::File::open_read(input);
  struct stat st;
  // Type and size are taken from the open descriptor, so they describe the very file being read
  // even if the path is replaced meanwhile.
  if (::fstat(in.fd(), &st) != 0) base::throw_errno("Failed to read " + input.string());
  if (S_ISDIR(st.st_mode)) base::throw_errno(EISDIR, "Failed to read " + input.string());
  FileSink sink(file);
  // The dereference relies on this template being used only for names with a compression layer,
  // never for "tar".
  const auto kind = *stream_in(Format);
  auto enc = streams::make_encoder(kind, sink, encoder_options(kind, r));
  std::vector<uint8_t> buf(256 * 1024);
  uint64_t done = 0;
  for (size_t n; (n = in.read_some(buf.data(), buf.size())) > 0;) {
    enc->write(buf.data(), n);  // looks at the cancel flag
    done += n;
    // Capped because the input can grow while it is read. An empty input never gets here, yet
    // still becomes a valid stream through finish().
    if (r.progress) r.progress(std::min<uint64_t>(done, uint64_t(st.st_size)), uint64_t(st.st_size));
  }
  enc->finish();
  sink.flush();
}

constexpr std::string_view kTar = "tar", kTarGz = "tar.gz", kTarBz2 = "tar.bz2", kTarXz = "tar.xz", kTarBr = "tar.br",
                           kTarZst = "tar.zst", kTarLz4 = "tar.lz4", kGz = "gz", kBz2 = "bz2", kXz = "xz", kBr = "br",
                           kZst = "zst", kLz4 = "lz4";

constexpr WriterInfo kWriters[] = {
    {"zip", true, false, write_zip},
    {"7z", false, false, write_7z},
    {kTar, false, false, write_tar<kTar>},
    {kTarGz, false, false, write_tar<kTarGz>},
    {kTarBz2, false, false, write_tar<kTarBz2>},
    {kTarXz, false, false, write_tar<kTarXz>},
    {kTarBr, false, false, write_tar<kTarBr>},
    {kTarZst, false, false, write_tar<kTarZst>},
    {kTarLz4, false, false, write_tar<kTarLz4>},
    {kGz, false, true, write_stream<kGz>},
    {kBz2, false, true, write_stream<kBz2>},
    {kXz, false, true, write_stream<kXz>},
    {kBr, false, true, write_stream<kBr>},
    {kZst, false, true, write_stream<kZst>},
    {kLz4, false, true, write_stream<kLz4>},
};

[[noreturn]] void refuse(const std::string& text) { throw FormatError(FormatError::Kind::Unsupported, text); }

}  // namespace

std::span<const WriterInfo> archive_writers() { return kWriters; }

const WriterInfo* find_writer(std::string_view format) {
  for (const auto& w : kWriters)
    if (w.format == format) return &w;
  return nullptr;
}

std::string_view writer_format_for(const fs::path& output) {
  const std::string name = base::ascii_lower(output.filename().native());
  // The longest ending wins: "a.tar.gz" is a tar inside gzip, not a gzip
  // stream.
  const FormatInfo* best = nullptr;
  size_t best_length = 0;
  for (const FormatInfo* f : registered_formats()) {
    for (const FormatName& n : f->names) {
      if (!n.has(use::OutputName | use::ShortOutput) || n.has(use::RefusedOutput)) continue;
      // The catalogue's names carry no dot, so one is added for it: for "a.tar.gz", "gz" has
      // length 3 and "tar.gz" length 7, which wins. The dot check below keeps "atar.gz" from
      // matching "tar.gz".
      const size_t length = n.name.size() + 1;
      if (length <= best_length || name.size() < length || !name.ends_with(n.name)) continue;
      if (name[name.size() - length] != '.') continue;
      best = f;
      best_length = length;
    }
  }
  // A name that is its ending alone (".gz", ".tar.gz") is a hidden file.
  const WriterInfo* writer = best && best_length < name.size() ? find_writer(best->name) : nullptr;
  return writer ? writer->format : std::string_view();
}

void write_archive(const WriterInfo& writer, const WriteRequest& request) {
  if (request.password) {
    if (!writer.encrypts)
      refuse("Password protection is not supported for '" + std::string(writer.format) + "' format");
    if (request.password->empty()) refuse("An empty password cannot protect an archive: give one or none");
  }
  std::vector<WalkItem> items;
  if (writer.single_stream) {
    const std::string k(writer.format);
    if (request.inputs.size() > 1) refuse("Multiple files require .tar." + k + " instead of ." + k);
    if (request.inputs.empty()) refuse("Nothing to compress: a ." + k + " file holds exactly one input file");
    // Comparing identities rather than paths catches two spellings of one file. An input without
    // an identity passes here and is left to fail when it is opened.
    auto in = file_id(request.inputs.front());
    if (in && in == file_id(request.output)) refuse("The output " + request.output.string() + " is the input itself");
  }
  // Created only after the refusals above, so a refused request makes no temporary, and before the
  // walk, whose options are built from it.
  base::AtomicFile out(request.output);
  if (request.on_temporary) request.on_temporary(out.temp_path());
  if (!writer.single_stream) {
    WalkOptions walk = walk_options_for(out, request.cancel, request.ignore_rules);
    walk.link_left_out = request.link_left_out;
    items = collect_input_files(request.inputs, walk);
  }
  writer.write(request, items, out.file());
  // A cancel that arrives after the writer's last check must still keep the output from being
  // replaced.
  base::stop_if_cancelled(request.cancel);
  out.commit();
}

}  // namespace morvane::formats
