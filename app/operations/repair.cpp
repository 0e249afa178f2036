#include "app/operations/repair.h"

#include <stdexcept>

#include "app/operations/maintenance_support.h"
#include "app/platform/files.h"
#include "base/error.h"
#include "base/io.h"
#include "engine/chunk_store.h"
#include "engine/reader.h"
#include "engine/writer.h"
#include "engine/writer_state.h"

namespace morvane::app {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBuffer = 8192;

// The parity level the source was written with: that of the first chunk
// whose parity block still reads. Medium when none does.
vault::EccLevel source_parity_level(vault::VaultReader& reader) {
  for (uint32_t i = 0; i < reader.chunk_count; ++i) {
    try {
      vault::EccBlock block = vault::load_parity(vault::load_chunk(reader, i));
      if (block.params) return block.params->level;
    } catch (const std::exception&) {
      // A damaged record or block: the next one may tell.
    }
  }
  return vault::EccLevel::Medium;
}

// An unnamed private file for one recovered file's bytes, so a file is
// chunked only once it has passed its whole-file check and a damaged one
// never leaves chunks behind in the repaired vault. Unnamed, it vanishes
// with its descriptor, and nobody else can open it.
base::File scratch_file(const fs::path& beside) {
  fs::path dir = beside.parent_path();
  if (dir.empty()) dir = ".";
  return base::File(platform::open_unnamed_scratch(dir.string()), dir / "(scratch)");
}

}  // namespace

fs::path repaired_path_for(const fs::path& archive) {
  const std::string name = archive.filename().string();
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return archive.parent_path() / (stem + "_repaired.mrvn");
}

RepairResult repair_vault(const std::string& archive, const fs::path& repaired,
                          const std::optional<std::string>& password) {
  base::File file;
  try {
    file = base::File::open_read(archive);
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to open archive: " + plain_text(e));
  }
  base::FileReader source(std::move(file), kBuffer);
  vault::VaultReader reader =
      vault::open_vault(source, password ? std::optional<std::string_view>(*password) : std::nullopt);

  std::optional<base::AtomicFile> temp;
  try {
    temp.emplace(repaired);
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to create repaired archive: " + plain_text(e));
  }

  // Whatever the source was written with, the rebuilt vault takes the
  // defaults (zstd at the balanced level, the default chunk target), with
  // the source's parity.
  vault::WriterState state;
  state.options.ecc_level = reader.has_parity ? source_parity_level(reader) : vault::EccLevel::None;
  state.password = reader.password;

  RepairResult result;
  result.original_path = archive;
  result.repaired_path = repaired.string();
  result.total_files = reader.entries.size();

  auto self_healing = [](const std::exception& e) {
    return std::runtime_error(std::string("Self-healing parity repair failed: ") + e.what());
  };
  base::FileWriter out(std::move(temp->file()), 1 << 20);
  try {
    vault::begin_vault(state, out);
  } catch (const std::exception& e) {
    throw self_healing(e);
  }
  for (const vault::IndexEntry& entry : reader.entries) {
    base::File scratch = scratch_file(repaired);
    bool scratch_failed = false;
    try {
      vault::read_vault_file(reader, entry, [&](std::span<const uint8_t> data) {
        try {
          scratch.write_all(data.data(), data.size());
        } catch (...) {
          scratch_failed = true;
          throw;
        }
      });
    } catch (const std::exception& e) {
      // A failure of the scratch file is ours, not the entry's damage.
      if (scratch_failed) throw self_healing(e);
      result.damaged_files.push_back(entry.path + " (" + e.what() + ")");
      continue;
    }
    if (const int err = platform::rewind_file(scratch.fd()); err != 0) throw_system_error(err);
    vault::ChunkedFile chunked;
    try {
      chunked = vault::chunk_file_data(std::move(scratch), state);
    } catch (const std::exception& e) {
      throw self_healing(e);
    }
    vault::IndexEntry copy;
    copy.path = entry.path;
    copy.size = chunked.size;
    copy.chunk_refs = std::move(chunked.chunk_refs);
    copy.hash = chunked.hash;
    copy.mtime_ns = entry.mtime_ns;
    copy.mode = entry.mode;
    state.entries.add(copy);
  }
  result.recovered_files = state.entries.size();
  if (result.total_files > 0 && result.recovered_files == 0) throw self_healing(base::ArchiveError::corrupted_data());
  try {
    vault::write_vault(state, out);
  } catch (const std::exception& e) {
    throw self_healing(e);
  }
  try {
    out.flush();
    temp->file() = std::move(out.file());
    temp->commit();
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to flush repaired file: " + plain_text(e));
  }

  result.success = result.recovered_files != 0;
  if (result.damaged_files.empty()) {
    result.message = "All " + std::to_string(result.recovered_files) +
                     " file(s) successfully verified and repaired using Reed-Solomon parity.";
  } else {
    result.message = "Salvaged " + std::to_string(result.recovered_files) + " of " +
                     std::to_string(result.total_files) + " file(s). " + std::to_string(result.damaged_files.size()) +
                     " file(s) suffered damage beyond parity capacity.";
  }
  return result;
}

}  // namespace morvane::app
