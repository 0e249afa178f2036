#include "formats/dmg/dmg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "engine/error.h"
#include "engine/io.h"
#include "formats/dmg/udif.h"
#include "formats/dmg/volume.h"

namespace morvane::formats::dmg {
namespace {

// The partition whose file system is offered: the largest HFS+/HFSX one
// by sector count (the later one on a tie), else the largest APFS one.
const Partition* file_system_partition(const std::vector<Partition>& parts) {
  const Partition* best = nullptr;
  for (auto& p : parts)
    if ((p.kind == PartitionKind::Hfs || p.kind == PartitionKind::Hfsx) &&
        (!best || p.sector_count >= best->sector_count))
      best = &p;
  if (best) return best;
  for (auto& p : parts)
    if (p.kind == PartitionKind::Apfs && (!best || p.sector_count > best->sector_count)) best = &p;
  return best;
}

// A private scratch folder removed with everything in it.
class Scratch {
 public:
  Scratch() : dir_(vault::make_private_temp_dir("morvane_dmg_")) {}
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path file(const char* name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// Decodes a partition into a sparse file: zero stretches are skipped, not
// written, so a partition that declares terabytes of zeros costs nothing.
void decode_to_file(const zip::ZipSource& source, const Partition& part, const std::filesystem::path& out) {
  vault::File f = vault::File::create(out, true, 0600);
  PartitionReader r(source, part);
  std::vector<uint8_t> buf(1 << 20);
  for (;;) {
    bool zeros = false;
    uint64_t at = r.position();
    size_t n = r.read(buf.data(), buf.size(), &zeros);
    if (n == 0) break;
    if (!zeros) f.pwrite_all(buf.data(), n, at);
  }
  if (::ftruncate(f.fd(), off_t(r.position())) != 0)
    throw vault::ArchiveError(vault::IoError::from_errno(errno, "Failed to size " + out.string()));
}

class DmgReader final : public ArchiveReader {
 public:
  DmgReader(std::unique_ptr<zip::ZipSource> source, const OpenDmgOptions& options)
      : source_(std::move(source)), parts_(read_partitions(*source_)) {
    if (options.read_file_system) try_file_system();
  }

  bool next_entry(Entry& entry) override {
    if (volume_) return volume_->next(entry);
    part_reader_.reset();
    if (next_part_ >= parts_.size()) return false;
    const Partition& p = parts_[next_part_++];
    entry = Entry{};
    entry.path = partition_dump_name(p);
    entry.type = EntryType::File;
    entry.size = p.sector_count * 512;
    entry.compressed_size = p.compressed_size;
    part_reader_ = std::make_unique<PartitionReader>(*source_, p);
    return true;
  }

  size_t read_data(std::span<uint8_t> buffer) override {
    if (volume_) return volume_->read(buffer.data(), buffer.size());
    if (!part_reader_) return 0;
    return part_reader_->read(buffer.data(), buffer.size());
  }

 private:
  // A file system that cannot be decoded, opened or walked, or that holds
  // no file, leaves the partition dumps; only the engine's I/O errors (the
  // scratch disk failing) stop the open.
  void try_file_system() {
    const Partition* part = file_system_partition(parts_);
    if (!part) return;
    try {
      scratch_ = std::make_unique<Scratch>();
      auto image = scratch_->file("partition.img");
      decode_to_file(*source_, *part, image);
      auto volume = open_volume(image, part->kind);
      bool any_file = false;
      Entry e;
      while (!any_file && volume->next(e)) any_file = e.type == EntryType::File;
      if (!any_file) {
        scratch_.reset();
        return;
      }
      volume->rewind();
      volume_ = std::move(volume);
    } catch (const FormatError&) {
      scratch_.reset();
    }
  }

  std::unique_ptr<zip::ZipSource> source_;
  std::vector<Partition> parts_;
  std::unique_ptr<Scratch> scratch_;
  std::unique_ptr<Volume> volume_;
  size_t next_part_ = 0;
  std::unique_ptr<PartitionReader> part_reader_;
};

}  // namespace

bool sniff_dmg_trailer(std::span<const uint8_t> tail) {
  return tail.size() >= 512 && std::memcmp(tail.data() + tail.size() - 512, "koly", 4) == 0;
}

std::unique_ptr<ArchiveReader> open_dmg(std::unique_ptr<zip::ZipSource> source, const OpenDmgOptions& options) {
  return std::make_unique<DmgReader>(std::move(source), options);
}

std::unique_ptr<ArchiveReader> open_dmg(const std::filesystem::path& path, const OpenDmgOptions& options) {
  return open_dmg(zip::file_source(vault::File::open_read(path)), options);
}

}  // namespace morvane::formats::dmg
