// The self-extractor's ZIP reader: just what a payload written by our
// builder needs (Store and Deflate, CRC-32, Zip64 records), inside a byte
// range of the program's own file.
//
// Written for the stub rather than shared with formats/zip: that reader
// brings OpenSSL, bzip2, xz, zstd and POSIX I/O with it, none of which a
// small Windows program should carry. The record layout comes from
// formats/zip/zip_format.h, so both readers agree on every constant.
//
// Every size, count and offset read from the file is checked against the
// payload range before use; the central directory is held in memory
// (bounded by its real size) and entry data is streamed.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::sfx {

class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PayloadZip {
 public:
  struct Entry {
    std::string name;  // as stored (UTF-8 when the builder wrote it)
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    uint64_t local_offset = 0;  // from the payload's first byte
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t flags = 0;
    bool is_dir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  };

  // Reads the central directory of the ZIP stored at [base, base + length)
  // of `file`. Throws PayloadError when it is not a readable ZIP archive.
  PayloadZip(std::ifstream& file, uint64_t base, uint64_t length);

  const std::vector<Entry>& entries() const { return entries_; }

  // Streams an entry's data to `sink` in pieces, then checks its size and
  // CRC-32. Throws PayloadError on damage, encryption or an unknown method.
  void read(const Entry& entry, const std::function<void(std::span<const uint8_t>)>& sink);

 private:
  void read_at(uint64_t offset, void* p, size_t n);

  std::ifstream& file_;
  uint64_t base_;
  uint64_t length_;
  std::vector<Entry> entries_;
};

}  // namespace morvane::sfx
