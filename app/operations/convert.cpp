#include "app/operations/convert.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/bridge/progress.h"
#include "app/operations/compression.h"
#include "app/operations/extraction.h"
#include "app/operations/maintenance_support.h"
#include "app/platform/files.h"
#include "base/io.h"
#include "engine/vault_options.h"

namespace morvane::app {

namespace fs = std::filesystem;

namespace {

// The private scratch folder of one conversion, removed on every path: it
// may hold the decrypted content of an encrypted source.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(base::make_private_temp_dir("mrvn_convert_" + std::to_string(platform::process_id()) + "_")) {}
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The top level of the extracted tree, in byte order of names: each is
// packed under its own name, so the destination holds the source's paths.
std::vector<std::string> top_level(const fs::path& dir) {
  std::vector<std::string> items;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) items.push_back(it->path());
  if (ec) throw std::runtime_error(system_error_text(ec.value()));
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace

void convert_archive_file(AppHandle& app, const std::string& source, const std::string& dest,
                          const std::optional<std::string>& password, const std::atomic<bool>& cancel) {
  emit_progress(app, kCompressProgress, 0u);

  std::unique_ptr<ScratchFolder> scratch;
  try {
    scratch = std::make_unique<ScratchFolder>();
  } catch (const std::exception& e) {
    throw std::runtime_error(plain_text(e));
  }

  DispatchRequest request;
  request.app = &app;
  request.password = password;
  request.cancel = &cancel;
  request.name_failed_entry = true;
  const ExtractResult extracted = dispatch_extract(source, scratch->path(), request);
  // The vault goes on past damage; a destination must not silently miss it.
  if (extracted.failed > 0)
    throw std::runtime_error("Failed to extract " +
                             (extracted.damaged_files.empty() ? std::string("an entry") : extracted.damaged_files[0]));

  std::vector<std::string> items;
  with_plain_errors([&] { items = top_level(scratch->path()); });
  if (items.empty()) throw std::runtime_error("Source archive contained no extractable files");

  // A converted vault is written as one chosen by nobody: the defaults.
  CompressionOptions options;
  options.codec = std::string(vault::codec_word(vault::VaultOptions{}.codec));
  options.level = std::string(vault::level_word(vault::VaultOptions{}.level));
  options.dedup = true;
  options.password = password;
  run_compression(app, items, dest, options, cancel);
  emit_progress(app, kCompressProgress, 100u);
}

}  // namespace morvane::app
