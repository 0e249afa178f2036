// Decoders of the 7z coders, each a pull stream that yields exactly its
// declared number of output bytes.
//
// LZMA, LZMA2, the branch-call filters and Delta run on liblzma's raw
// decoders; a filter whose input does not come from an LZMA coder is fed to
// liblzma inside uncompressed LZMA2 chunks, so every filter has one code
// path (formats/streams/lzma_raw.h). Deflate, Deflate64 and bzip2 are the
// shared stream decoders of formats/streams; AES-256-CBC runs on libcrypto.
// BCJ2 (four inputs) is our own. Every decoder reads its input through
// bounded buffers: a folder is decoded as a stream, never held whole.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io.h"
#include "formats/archive.h"

namespace morvane::formats::sevenzip {

using base::InputStream;

[[noreturn]] void throw_corrupt(const std::string& what);
[[noreturn]] void throw_unsupported(const std::string& what);
[[noreturn]] void throw_limit(const std::string& what);

// The archive bytes, read at offsets: a file or (for tests and fuzzing) memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly n bytes at `offset` or throws.
  virtual void read_at(uint64_t offset, void* p, size_t n) const = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(base::File file) : file_(std::move(file)), size_(file_.size()) {}
  uint64_t size() const override { return size_; }
  void read_at(uint64_t offset, void* p, size_t n) const override;

 private:
  base::File file_;
  uint64_t size_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  uint64_t size() const override { return data_.size(); }
  void read_at(uint64_t offset, void* p, size_t n) const override;

 private:
  std::span<const uint8_t> data_;
};

struct Coder {
  uint64_t method = 0;
  std::vector<uint8_t> props;
  uint32_t num_in = 1;   // packed-side streams
  uint32_t num_out = 1;  // unpacked-side streams
};

bool is_lzma_filter(uint64_t method);  // branch-call filters and Delta
bool is_lzma_coder(uint64_t method);   // LZMA, LZMA2

// A byte range of the archive.
std::unique_ptr<InputStream> make_pack_stream(const ByteSource& src, uint64_t offset, uint64_t size);

// Derives and caches the AES keys of one archive (the key derivation is
// deliberately slow, and every folder usually shares the same salt).
class AesKeys {
 public:
  AesKeys(std::optional<std::string> password, uint32_t max_cycles_power);
  ~AesKeys();
  bool has_password() const { return password_utf16_.has_value(); }
  std::array<uint8_t, 32> key(uint32_t cycles_power, std::span<const uint8_t> salt);

 private:
  std::optional<std::vector<uint8_t>> password_utf16_;  // UTF-16LE
  uint32_t max_cycles_power_;
  std::map<std::vector<uint8_t>, std::array<uint8_t, 32>> cache_;
};

// `chain` lists liblzma coders from the output side down; each one's input
// is the next one's output, and the last one's input is `input`. The last
// must be LZMA or LZMA2, or a filter (then the input is framed as LZMA2).
// `lzma_out_size` is the output size of the bottom LZMA coder.
std::unique_ptr<InputStream> make_lzma_chain(const std::vector<const Coder*>& chain, std::unique_ptr<InputStream> input,
                                             uint64_t out_size, uint64_t max_dictionary);

// Copy, Deflate, bzip2 and AES: one input, one output.
std::unique_ptr<InputStream> make_single_decoder(const Coder& coder, std::unique_ptr<InputStream> input,
                                                 uint64_t out_size, AesKeys& keys);

std::unique_ptr<InputStream> make_bcj2_decoder(std::array<std::unique_ptr<InputStream>, 4> inputs, uint64_t out_size);

}  // namespace morvane::formats::sevenzip
