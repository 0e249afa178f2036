#include "app/operations/compression.h"
#include "app/bridge/context.h"
#include "base/ascii.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "app/bridge/progress.h"
#include "app/bridge/wire_path.h"
#include "app/platform/notification.h"
#include "base/error.h"
#include "base/io.h"
#include "base/volumes.h"
#include "engine/writer.h"
#include "engine/writer_state.h"
#include "formats/archive.h"
#include "formats/walk.h"
#include "formats/writers.h"

namespace morvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVault = "mrvn";

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

[[noreturn]] void fail_cancelled() {
  throw base::KindedError(base::ErrorKind::Cancelled, std::string(base::kCompressionCancelled));
}

// What the front end is shown of a failure below: the cancel text when the
// user asked to stop, else the failure's own text.
[[noreturn]] void rethrow_for_front_end(const std::atomic<bool>& cancel) {
  if (cancel.load(std::memory_order_relaxed)) fail_cancelled();
  try {
    throw;
  } catch (const std::exception& e) {
    throw base::KindedError(failure_kind(e), e.what());
  }
}

}  // namespace

vault::VaultOptions vault_options_for(const CompressionOptions& o) {
  // A word the page does not know is the default, as it has always been
  // (an unknown parity word: the lowest parity).
  const vault::VaultOptions defaults;
  vault::VaultOptions v =
      vault::VaultOptions::for_level(vault::level_for_word(base::ascii_lower(o.level)).value_or(defaults.level));
  v.codec = vault::codec_for_word(base::ascii_lower(o.codec)).value_or(defaults.codec);
  if (o.ecc_level) v.ecc_level = vault::ecc_for_word(base::ascii_lower(*o.ecc_level)).value_or(vault::EccLevel::Low);
  v.dedup = o.dedup;
  return v;
}

namespace {

// A progress callback that sends a step only when its percentage moves, so
// a tree of many small files does not flood the page.
class Reporter {
 public:
  explicit Reporter(AppHandle& app) : app_(app) {}
  void operator()(uint32_t percent, std::string stage) {
    if (percent == last_ && stage == last_stage_) return;
    last_ = percent;
    last_stage_ = stage;
    report_progress(app_, kCompressProgress, percent, std::move(stage));
  }

 private:
  AppHandle& app_;
  uint32_t last_ = uint32_t(-1);
  std::string last_stage_;
};

std::string display_name(const fs::path& p) { return path_to_wire(formats::input_base_name(p)); }

// The links inside folder inputs that the archive leaves out. The answer's
// shape is fixed (the output path), so the page learns of them through a
// one-off "compress_notice" event sent once the archive is complete: how
// many, and the first few paths.
class LeftOutLinks {
 public:
  static constexpr size_t kNamed = 20;
  std::function<void(const fs::path&)> sink() {
    return [this](const fs::path& link) {
      if (count_++ < kNamed) named_.push_back(link.native());
    };
  }
  void tell(AppHandle& app) const {
    if (count_ == 0) return;
    notify_links_left_out(app, count_, named_);
  }

 private:
  size_t count_ = 0;
  std::vector<std::string> named_;
};

void write_vault_road(const std::vector<fs::path>& inputs, const fs::path& output, const CompressionOptions& options,
                      const std::atomic<bool>& cancel, Reporter& report, LeftOutLinks& links) {
  report(0, "Initializing archive...");
  vault::WriterState state = vault::new_writer_state();
  state.options = vault_options_for(options);
  state.password = options.password;
  state.cancel = &cancel;
  state.progress = [&report](uint32_t percent, std::string_view stage) { report(percent, std::string(stage)); };

  formats::WalkOptions walk;
  walk.ignore_rules = options.respect_gitignore.value_or(false);
  walk.cancel = &cancel;
  walk.link_left_out = links.sink();
  if (auto id = formats::file_id(output)) walk.exclude.push_back(*id);
  std::vector<formats::WalkItem> walked;
  std::vector<vault::InputItem> items;
  try {
    vault::start_key_derivation(state);  // derived while the inputs are walked
    walked = formats::collect_input_files(inputs, walk);
    size_t next = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (cancel.load(std::memory_order_relaxed)) fail_cancelled();
      report(uint32_t(i * 50 / inputs.size()), "Packing " + display_name(inputs[i]) + " (" + std::to_string(i + 1) +
                                                   "/" + std::to_string(inputs.size()) + ")...");
      for (; next < walked.size() && walked[next].input == i; ++next) {
        if (!walked[next].directory)
          items.push_back(
              {walked[next].source, formats::entry_name_text(walked[next].name), uint64_t(walked[next].st.st_size)});
      }
    }
    if (cancel.load(std::memory_order_relaxed)) fail_cancelled();
    vault::write_vault_file(output, items, state);
  } catch (...) {
    if (state.password) base::secure_wipe(state.password->data(), state.password->size());
    rethrow_for_front_end(cancel);
  }
  if (state.password) base::secure_wipe(state.password->data(), state.password->size());
}

void write_foreign_road(const formats::WriterInfo& writer, const std::vector<fs::path>& inputs, const fs::path& output,
                        const CompressionOptions& options, const std::atomic<bool>& cancel, Reporter& report,
                        LeftOutLinks& links) {
  formats::WriteRequest request;
  request.inputs = inputs;
  request.output = output;
  request.password = options.password;
  request.ignore_rules = options.respect_gitignore.value_or(false);
  request.link_left_out = links.sink();
  request.cancel = &cancel;
  const std::string stage = "Compressing to " + std::string(writer.format) + "...";
  report(0, stage);
  request.progress = [&](uint64_t done, uint64_t total) {
    report(total ? uint32_t(std::min<uint64_t>(99, done * 100 / total)) : 0, stage);
  };
  try {
    formats::write_archive(writer, request);
  } catch (...) {
    rethrow_for_front_end(cancel);
  }
}

}  // namespace

std::string compression_format_for(std::string_view output) {
  std::string_view format = formats::writer_format_for(fs::path(std::string(output)));
  return std::string(format.empty() ? kVault : format);
}

std::string run_compression(AppHandle& app, const std::vector<std::string>& inputs, const std::string& output,
                            const CompressionOptions& options, const std::atomic<bool>& cancel) {
  const std::string format = compression_format_for(output);
  if (options.password && format != kVault && format != "zip")
    fail("Password protection is not supported for '" + format + "' format. Use .mrvn or .zip.");
  if (options.ecc_level && format != kVault) fail("Error correction (ECC) is only supported for .mrvn format.");
  // An empty password would encrypt with a key anyone can derive.
  if (options.password && options.password->empty())
    fail("An empty password cannot protect an archive: enter a password, or none to write it unencrypted.");
  // Sizes from 1,024 up to the volume minimum would only fail after the
  // whole archive had been written.
  const bool split = options.split_size && *options.split_size >= 1024;
  if (split && *options.split_size < base::kMinVolumeSize)
    fail("Volume size " + std::to_string(*options.split_size) + " too small (minimum " +
         std::to_string(base::kMinVolumeSize) + " bytes)");

  std::vector<fs::path> paths(inputs.begin(), inputs.end());
  const fs::path out(output);
  Reporter report(app);
  LeftOutLinks links;
  if (format == kVault) {
    write_vault_road(paths, out, options, cancel, report, links);
  } else {
    write_foreign_road(*formats::find_writer(format), paths, out, options, cancel, report, links);
  }
  links.tell(app);
  report(100, "Complete!");

  platform::spawn_completion_notification("Morvane Compression Complete", "Created " + display_name(out));

  if (!split) return output;
  std::vector<fs::path> volumes;
  try {
    volumes = base::split_volumes(out, *options.split_size);
  } catch (const std::exception& e) {
    std::cerr << "Failed to split archive into volumes: " << e.what() << "\n";
    fail(std::string("Archive created but failed to split into volumes: ") + e.what());
  }
  // An archive that fits one volume stays whole: answer the file that exists.
  return volumes.size() == 1 ? volumes.front().native() : output + ".001";
}

}  // namespace morvane::app
