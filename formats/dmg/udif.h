// The UDIF container: trailer, partition map from the property list, and
// sequential decoding of one partition's block runs.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/zip/reader.h"

namespace morvane::formats::dmg {

struct Run {
  uint32_t type;
  uint64_t first_sector;  // within the partition
  uint64_t sector_count;
  uint64_t offset;  // in the file
  uint64_t length;
};

enum class PartitionKind { Hfsx, Hfs, Apfs, Other };

struct Partition {
  std::string name;
  int32_t id = 0;
  uint64_t sector_count = 0;
  uint64_t compressed_size = 0;
  PartitionKind kind = PartitionKind::Other;
  std::optional<uint32_t> crc32;  // of the decoded partition, when stored
  std::vector<Run> runs;          // in map order, going forward
};

// Reads the trailer and the partition map; every table checked.
std::vector<Partition> read_partitions(const zip::ZipSource& source);

// "{name}.img" with "/" as "_", or "partition_{id}.img".
std::string partition_dump_name(const Partition& p);

// A partition as a random-access image, for the file-system readers:
// nothing is decoded before it is read, each run's stored bytes are decoded
// once while they stay in a small cache (runs sharing stored bytes share
// the entry), and the bytes decoded over the image's life are bounded by a
// multiple of what its runs declare, so a layout made to defeat the cache
// ends in an error rather than unbounded work.
class PartitionImage {
 public:
  PartitionImage(const zip::ZipSource& source, const Partition& partition);
  uint64_t size() const { return size_; }
  // Up to n bytes at `offset`; fewer only at the end.
  size_t read_at(uint8_t* p, size_t n, uint64_t offset);
  uint64_t decoded_bytes() const { return decoded_; }

 private:
  struct Cached {
    uint64_t offset, length, sectors;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  const std::vector<uint8_t>& decoded(const Run& run);
  const zip::ZipSource& source_;
  const Partition& part_;
  uint64_t size_;
  uint64_t budget_;
  uint64_t decoded_ = 0;
  uint64_t cached_bytes_ = 0;
  std::list<Cached> cache_;  // most recently used first
};

// Decodes a partition front to back: gaps and zero-fill runs as zeros,
// the CRC-32 checked at the end. Runs that share stored bytes are decoded
// once while the cache holds them.
class PartitionReader {
 public:
  PartitionReader(const zip::ZipSource& source, const Partition& partition);
  // Up to n bytes; 0 at the end.
  size_t read(uint8_t* p, size_t n);

 private:
  const Partition& part_;
  PartitionImage image_;
  size_t next_run_ = 0;
  uint64_t pos_ = 0;  // bytes delivered
  uint32_t crc_ = 0;
  bool checked_ = false;
};

}  // namespace morvane::formats::dmg
