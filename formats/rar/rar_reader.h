// RAR behind the shared reader contract.
//
// The UnRAR library runs in a child process (rar_child.h); this reader asks
// it for headers and data and hands them on, so the shared loops write, cap
// and check every entry as for any other format. Data comes block by block
// in both the pull and the push form, memory stays at one block. Dropping
// an entry half-read, a sink that throws (a cancel) or a child that died
// ends that child; the next call forks a new one and passes over the
// entries already met, so one entry that kills the library costs that
// entry, not the walk.
#pragma once

#include <filesystem>
#include <memory>

#include "formats/format_row.h"
#include "formats/rar/rar_child.h"

namespace morvane::formats::rar {

// Its row of the format catalogue.
extern const FormatInfo kRarFormat;

class RarReader final : public ArchiveReader {
 public:
  RarReader(const std::filesystem::path& path, std::optional<std::string> password, const ChildLimits& limits = {});
  ~RarReader() override;

  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;
  void skip() override;
  void read_to(const DataSink& sink) override;
  // Counted by the walk once it has reached the end, else by a listing pass
  // over the headers.
  std::optional<uint64_t> entry_count() override;
  // Every volume of the set, which the library opens by itself.
  std::optional<uint64_t> volumes_size() override;

  // The child now reading, for tests (0 when none runs).
  pid_t child_pid() const { return child_ && child_->alive() ? child_->pid() : 0; }

 private:
  // A live child whose walk stands after the entries met, their data
  // passed over.
  RarChild& child_after_met();
  // A live child whose current entry is the last one met, its data unread.
  RarChild& child_on_current();
  void drop_read();

  std::filesystem::path path_;
  std::optional<std::string> password_;
  ChildLimits limits_;
  std::unique_ptr<RarChild> child_;
  bool pending_ = false;  // a header was read and its data neither read nor skipped
  bool pulling_ = false;  // read_data() has started the current entry's data
  std::span<const uint8_t> block_;
  std::optional<uint64_t> count_;
  uint64_t seen_ = 0;  // entries the walk has met
};

}  // namespace morvane::formats::rar
