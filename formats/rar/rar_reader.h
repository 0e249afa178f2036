// RAR behind the shared reader contract.
//
// The UnRAR library pushes an entry's data through a callback while it
// decodes, so read_to() is native here. read_data() keeps the pull form of
// the contract by running that decode on a helper thread that hands over
// one library block at a time: memory stays at one block, and dropping the
// entry half-read stops the decode at its next block.
#pragma once

#include <filesystem>
#include <memory>

#include "formats/format_row.h"
#include "formats/rar/rar.h"

namespace morvane::formats::rar {

// Its row of the format catalogue.
extern const FormatInfo kRarFormat;

class RarReader final : public ArchiveReader {
 public:
  RarReader(const std::filesystem::path& path, std::optional<std::string> password);
  ~RarReader() override;

  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;
  void skip() override;
  void read_to(const DataSink& sink) override;
  // Counted by the walk once it has reached the end, else by a listing pass
  // over the headers.
  std::optional<uint64_t> entry_count() override;

  struct Pump;

 private:
  void stop_pump();

  std::filesystem::path path_;
  std::optional<std::string> password_;
  RarArchive archive_;
  bool pending_ = false;  // a header was read and its data neither tested nor skipped
  std::unique_ptr<Pump> pump_;
  std::optional<uint64_t> count_;
  uint64_t seen_ = 0;  // entries the walk has passed
};

}  // namespace morvane::formats::rar
