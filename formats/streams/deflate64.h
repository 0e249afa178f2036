// Deflate64 ("enhanced Deflate": ZIP method 9, 7z coder 04 01 09) decoding.
//
// Our own decoder: no Debian library decodes this variant. It is Deflate
// (RFC 1951) with a 64 KiB window, length code 285 carrying 16 extra bits
// (lengths 3 to 65538) and distance codes 30 and 31 (distances up to 65536).
// Memory is the window plus the Huffman tables, whatever the entry's size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/io.h"

namespace morvane::formats::streams {

class Deflate64Decoder final : public base::InputStream {
 public:
  // Reads from `source`, which must outlive the decoder.
  explicit Deflate64Decoder(base::InputStream& source);
  // Reads from a source it owns.
  explicit Deflate64Decoder(std::unique_ptr<base::InputStream> source);
  // Decoded bytes; 0 after the final block. Damaged or truncated input
  // throws FormatError(Kind::Corrupt).
  size_t read_some(void* p, size_t n) override;

 private:
  struct Table {
    // Indexed by the next 15 input bits; entry = symbol << 4 | code length,
    // 0 for bit patterns no code starts with.
    std::vector<uint16_t> entries = std::vector<uint16_t>(1u << 15);
    void build(const uint8_t* lengths, size_t count);
  };

  void refill();
  uint32_t bits(unsigned n);
  void drop(unsigned n);
  uint32_t take(unsigned n) {
    uint32_t v = bits(n);
    drop(n);
    return v;
  }
  unsigned decode(const Table& t);
  void start_block();
  void read_dynamic_tables();
  void emit(uint8_t* out, size_t& done, uint8_t b) {
    out[done++] = b;
    window_[pos_++ & kWindowMask] = b;
  }

  static constexpr size_t kWindowMask = (1u << 16) - 1;
  enum class State { Header, Stored, Huffman, Done };

  std::unique_ptr<base::InputStream> owned_;
  base::InputStream& source_;
  std::vector<uint8_t> in_ = std::vector<uint8_t>(64 * 1024);
  size_t in_pos_ = 0, in_end_ = 0;
  uint64_t bitbuf_ = 0;
  unsigned bitcount_ = 0;
  unsigned padding_ = 0;  // zero bytes supplied past the end of input
  State state_ = State::Header;
  bool final_ = false;
  uint32_t stored_left_ = 0;
  uint32_t match_left_ = 0, match_dist_ = 0;
  std::vector<uint8_t> window_ = std::vector<uint8_t>(kWindowMask + 1);
  uint64_t pos_ = 0;  // total bytes produced
  Table litlen_, dist_;
};

}  // namespace morvane::formats::streams
