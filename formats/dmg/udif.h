// The UDIF container: trailer, partition map from the property list, and
// sequential decoding of one partition's block runs.
#pragma once

#include <cstdint>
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

// Decodes a partition front to back: gaps and zero-fill runs as zeros,
// the CRC-32 checked at the end.
class PartitionReader {
 public:
  PartitionReader(const zip::ZipSource& source, const Partition& partition);
  ~PartitionReader();
  // Up to n bytes; 0 at the end. A zero stretch is reported through
  // `zeros` instead of being written when the caller passes it (sparse
  // output): then the return is the stretch's length and p is untouched.
  size_t read(uint8_t* p, size_t n, bool* zeros = nullptr);
  uint64_t position() const { return pos_; }

 private:
  void load_run();
  const zip::ZipSource& source_;
  const Partition& part_;
  size_t next_run_ = 0;
  uint64_t pos_ = 0;           // bytes delivered
  uint64_t run_start_ = 0;     // byte offset of the loaded run's data
  std::vector<uint8_t> data_;  // the loaded run, decoded
  bool data_zero_ = false;
  uint64_t data_len_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace morvane::formats::dmg
