#include "formats/dmg/dmg.h"

#include <cstring>

#include "base/io.h"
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
  // A partition that does not open as its file system, or a file system
  // that holds no file, leaves the partition dumps. A file system that opens
  // but cannot be walked (a catalog that loops, damaged records) is an
  // error: offering its raw bytes instead would pass damage off as a sound
  // image. So is decoding more than the image's budget.
  void try_file_system() {
    const Partition* part = file_system_partition(parts_);
    if (!part) return;
    auto image = std::make_unique<PartitionImage>(*source_, *part);
    std::unique_ptr<Volume> volume;
    try {
      volume = open_volume(*image, part->kind);
    } catch (const FormatError& e) {
      if (e.kind() == FormatError::Kind::Limit) throw;
      return;
    }
    bool any_file = false;
    Entry e;
    while (!any_file && volume->next(e)) any_file = e.type == EntryType::File;
    if (!any_file) return;
    volume->rewind();
    volume_ = std::move(volume);
    image_ = std::move(image);
  }

  std::unique_ptr<zip::ZipSource> source_;
  std::vector<Partition> parts_;
  std::unique_ptr<PartitionImage> image_;
  std::unique_ptr<Volume> volume_;  // reads image_: declared after it, so it goes first
  size_t next_part_ = 0;
  std::unique_ptr<PartitionReader> part_reader_;
};

}  // namespace

std::unique_ptr<ArchiveReader> open_dmg(std::unique_ptr<zip::ZipSource> source, const OpenDmgOptions& options) {
  return std::make_unique<DmgReader>(std::move(source), options);
}

std::unique_ptr<ArchiveReader> open_dmg(const std::filesystem::path& path, const OpenDmgOptions& options) {
  return open_dmg(zip::file_source(base::File::open_read(path)), options);
}

}  // namespace morvane::formats::dmg
