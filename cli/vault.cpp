#include "cli/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <utility>

#include "base/paths.h"
#include "cli/errors.h"
#include "cli/interrupt.h"
#include "cli/text.h"
#include "engine/writer.h"
#include "engine/writer_state.h"
#include "formats/walk.h"

namespace morvane::cli {

namespace {

constexpr size_t kReadBuffer = 8192;

// Wipes the engine's copy of the password when the run ends, however it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::optional<std::string>& s) : s_(s) {}
  ~WipeOnExit() {
    if (s_) base::secure_wipe(s_->data(), s_->size());
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::optional<std::string>& s_;
};

// Chunks a batch of files, adding their entries to the state's; returns
// where the batch's entries start. The first per-file failure ends the run.
// A failure of the output itself is the build's, not one file's.
vault::EntryStore::Mark chunk_batch(size_t count, const vault::InputAt& item_at, vault::WriterState& state) {
  const vault::EntryStore::Mark start = state.entries.end();
  std::vector<base::ArchiveError> errors;
  with_context("Archive build failed", [&] { vault::process_files_parallel(count, item_at, state, errors); });
  if (!errors.empty()) throw errors.front();
  return start;
}

// `name` without empty and "." components, which extraction drops anyway
// ("./a//b" is "a/b").
std::string plain_components(std::string_view name) {
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = std::min(name.find('/', start), name.size());
    std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

// The walked items as the vault needs them. A tree of millions of files is
// kept as its names back to back and 24 bytes per item; an item's source is
// its input joined with the rest of its name, as the walk made it.
class WalkedItems {
 public:
  explicit WalkedItems(const std::vector<fs::path>& inputs) : inputs_(inputs) {
    for (const fs::path& in : inputs) bases_.push_back(formats::input_base_name(in).size());
  }
  void add(const formats::WalkItem& w) {
    names_ += w.name;
    items_.push_back({names_.size(), uint64_t(w.st.st_size), uint32_t(w.input), w.directory});
  }
  // Gives back what growing left spare, once the walk is done.
  void finish() {
    names_.shrink_to_fit();
    items_.shrink_to_fit();
  }
  size_t size() const { return items_.size(); }
  size_t input(size_t i) const { return items_[i].input; }
  bool directory(size_t i) const { return items_[i].directory; }
  uint64_t size(size_t i) const { return items_[i].size; }
  std::string_view name(size_t i) const {
    const size_t begin = i == 0 ? 0 : items_[i - 1].name_end;
    return std::string_view(names_).substr(begin, items_[i].name_end - begin);
  }
  fs::path source(size_t i) const {
    const fs::path& in = inputs_[items_[i].input];
    const std::string_view n = name(i);
    const size_t base = bases_[items_[i].input];
    // A folder given without a name of its own stores its contents bare.
    if (base == 0) return in / n;
    return n.size() == base ? in : in / n.substr(base + 1);
  }

 private:
  struct Item {
    uint64_t name_end;
    uint64_t size;  // as walked
    uint32_t input;
    bool directory;
  };
  const std::vector<fs::path>& inputs_;
  std::vector<size_t> bases_;
  std::string names_;
  std::vector<Item> items_;
};

// Whether extraction writes the file `source`, stored as `name`, under
// another name (`as`, the name made safe).
bool renamed_on_extraction(const fs::path& source, const std::string& name, const std::string& as) {
  return as != plain_components(name) || source.filename().native() != fs::path(name).filename().native();
}

// Warns at creation about a file that would come back from extraction
// under another name, or not at all, or over an earlier entry.
void warn_about_extracted_names(const WalkedItems& walked) {
  // Which files are told of is found as their keys are made, on every core
  // (repeated_keys makes one for each item): the names of a large tree take
  // a while to clean up, and almost none of them change.
  std::vector<uint8_t> told(walked.size(), 0);
  auto extracted = [&](size_t i) -> std::optional<std::string> {
    if (walked.directory(i)) return std::nullopt;
    const std::string name = formats::entry_name_text(walked.name(i));
    auto safe = base::sanitize_entry_path(name);
    told[i] = !safe || renamed_on_extraction(walked.source(i), name, safe->native());
    if (!safe) return std::nullopt;
    return std::move(safe->native());
  };
  const auto repeats = formats::repeated_keys(walked.size(), extracted);
  for (const auto& [later, first] : repeats) told[later] = 1;
  auto repeat = repeats.begin();
  for (size_t i = 0; i < walked.size(); ++i) {
    if (!told[i]) continue;
    const std::string name = formats::entry_name_text(walked.name(i));
    const fs::path source = walked.source(i);
    const auto safe = base::sanitize_entry_path(name);
    if (!safe) {
      std::cerr << "Warning: " << display_path(source) << " is stored as \"" << name
                << "\", a name that cannot be extracted\n";
      continue;
    }
    const std::string& as = safe->native();
    if (renamed_on_extraction(source, name, as)) {
      std::cerr << "Warning: " << display_path(source) << " will be extracted as \"" << as << "\"\n";
    }
    while (repeat != repeats.end() && repeat->first < i) ++repeat;
    if (repeat != repeats.end() && repeat->first == i) {
      std::cerr << "Warning: " << display_path(source) << " will be extracted to \"" << as
                << "\", the same name as an earlier entry\n";
    }
  }
}

// The walk of the inputs, refused as the shared walk refuses two items that
// would be stored under one name.
WalkedItems walk_inputs(const std::vector<fs::path>& inputs, const formats::WalkOptions& options) {
  WalkedItems walked(inputs);
  formats::walk_input_files(inputs, options, [&](formats::WalkItem&& w) { walked.add(w); });
  walked.finish();
  const auto repeats = formats::repeated_keys(
      walked.size(), [&](size_t i) { return std::optional(formats::entry_name_text(walked.name(i))); });
  if (!repeats.empty()) {
    const auto [later, first] = repeats.front();
    formats::refuse_same_name(formats::entry_name_text(walked.name(later)), walked.source(first).string(),
                              walked.source(later).string());
  }
  return walked;
}

}  // namespace

void warn_link_left_out(const fs::path& link) {
  std::cerr << "Warning: " << display_path(link)
            << " is a link inside a folder and is left out (links are not followed)\n";
}

vault::VaultOptions vault_options_for(const commands::Compress& args) {
  vault::VaultOptions o = vault::VaultOptions::for_level(args.level);
  o.codec = args.codec;
  o.ecc_level = args.ecc.value_or(vault::EccLevel::None);
  o.dedup = args.dedup && !args.no_dedup;
  return o;
}

void compress_vault(const commands::Compress& args, const std::vector<fs::path>& inputs,
                    const std::optional<Secret>& password) {
  if (password && password->empty()) {
    fail("An empty password cannot protect a vault: give a non-empty password or none to write it unencrypted");
  }
  vault::WriterState state = vault::new_writer_state();
  state.options = vault_options_for(args);
  const vault::VaultOptions& o = state.options;
  std::cout << "Creating archive: " << display_path(args.output) << "\n"
            << "Codec: " << vault::codec_name(o.codec) << ", Level: " << vault::level_name(o.level)
            << ", Deduplication: " << (o.dedup ? "true" : "false") << "\n";
  if (password) std::cout << "Encryption: XChaCha20-Poly1305 + Argon2id\n";
  if (o.ecc_level != vault::EccLevel::None) {
    std::cout << "ECC: " << vault::ecc_parity_shard_count(o.ecc_level) << " parity shard(s) per chunk (self-healing)\n";
  }

  Stopwatch timer;
  if (password) state.password = password->str();
  WipeOnExit wipe(state.password);
  // The key is derived while the inputs are walked.
  vault::start_key_derivation(state);

  // The vault goes to a unique temporary beside the output; the output
  // changes only by the final rename.
  base::AtomicFile out = with_io_context("Failed to create temp file: " + display_path(args.output),
                                         [&] { return base::AtomicFile(args.output); });
  TempGuard guard(out.temp_path());
  const std::string temp_shown = display_path(out.temp_path());

  // Neither the output nor its temporary is ever read as an input.
  formats::WalkOptions walk = formats::walk_options_for(out, nullptr);
  walk.link_left_out = warn_link_left_out;
  const WalkedItems walked = walk_inputs(inputs, walk);
  warn_about_extracted_names(walked);

  int fd = ::dup(out.file().fd());
  if (fd < 0) with_context("Failed to create temp file: " + temp_shown, [] { fail_errno(errno); });
  base::FileWriter writer(base::File(fd, out.temp_path()), kReadBuffer);
  with_context("Archive build failed", [&] { vault::begin_vault(state, writer); });

  uint64_t input_size = 0;
  // One batch per input: a folder's files are chunked together.
  std::vector<uint32_t> files;
  for (size_t i = 0, j = 0; i < walked.size(); i = j) {
    while (j < walked.size() && walked.input(j) == walked.input(i)) ++j;
    const bool directory = walked.directory(i);
    files.clear();
    for (size_t k = i; k < j; ++k)
      if (!walked.directory(k)) files.push_back(uint32_t(k));
    if (directory) std::cout << "  Adding directory: " << display_path(walked.source(i)) << std::endl;
    const auto item_at = [&](size_t k) {
      return vault::InputItem{walked.source(files[k]), formats::entry_name_text(walked.name(files[k])),
                              walked.size(files[k])};
    };
    state.entries.for_each(chunk_batch(files.size(), item_at, state), [&](const vault::IndexEntry& e) {
      input_size += e.size;
      if (directory) std::cout << "    Added: " << e.path << "\n";
    });
    if (!directory) std::cout << "  Added file: " << display_path(walked.source(i)) << std::endl;
  }

  with_context("Archive build failed", [&] { vault::write_vault(state, writer); });
  with_io_context("Failed to flush temp file: " + temp_shown, [&] { writer.flush(); });
  with_io_context("Failed to sync temp file: " + temp_shown, [&] { out.file().sync(); });
  with_io_context("Failed to rename " + temp_shown + " to " + display_path(args.output), [&] { out.commit(false); });
  guard.release();
  with_io_context("Failed to sync the folder of " + display_path(args.output),
                  [&] { base::sync_folder(args.output.parent_path()); });

  struct stat st;
  if (::stat(args.output.c_str(), &st) != 0) fail_errno(errno);
  const uint64_t output_size = static_cast<uint64_t>(st.st_size);
  const double ratio = output_size ? static_cast<double>(input_size) / static_cast<double>(output_size) : 0.0;
  const double saved =
      100.0 - 100.0 * static_cast<double>(output_size) / static_cast<double>(input_size ? input_size : 1);
  std::cout << "\n=== Compression Complete ===\n"
            << "  Input size:  " << input_size << " bytes\n"
            << "  Output size: " << output_size << " bytes\n"
            << "  Ratio:       " << fixed(ratio, 2) << "x\n"
            << "  Space saved: " << fixed(saved, 1) << "%\n"
            << "  Time:        " << format_duration(timer.elapsed(), 2) << "\n";
}

}  // namespace morvane::cli
