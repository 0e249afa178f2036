// Small helpers for readers that walk a forward-only byte stream: exact
// reads whose shortfall is the archive's fault (a FormatError, not an I/O
// error, since the bytes simply are not there) and skipping that seeks when
// the stream is a plain file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/io.h"
#include "formats/archive.h"

namespace morvane::formats {

// Reads exactly n bytes; a short read throws FormatError(Corrupt, what).
void read_or_corrupt(base::InputStream& in, void* p, size_t n, const std::string& what);

// Passes over n bytes; fewer available throws FormatError(Corrupt, what).
// A FileReader is moved by seeking, anything else is read through, with
// `check` (a loop's cancel, ArchiveReader::watch_cancel) called before each
// block.
void skip_or_corrupt(base::InputStream& in, uint64_t n, const std::string& what,
                     const std::function<void()>& check = {});

// A stream reader (one taking a base::InputStream&) that owns its file.
template <class Reader>
class FileBackedReader final : public ArchiveReader {
 public:
  explicit FileBackedReader(const std::filesystem::path& path) : file_(base::FileReader::open(path)), reader_(file_) {}
  bool next_entry(Entry& entry) override { return reader_.next_entry(entry); }
  size_t read_data(std::span<uint8_t> buffer) override { return reader_.read_data(buffer); }

 private:
  base::FileReader file_;
  Reader reader_;
};

}  // namespace morvane::formats
