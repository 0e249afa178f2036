// Decoding ahead of the reader, on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/io.h"
#include "formats/streams/big_memory.h"

namespace morvane::formats::streams {

// Decoding on a thread of its own, ahead of its reader, so neither waits for
// the other (as `zstd -dc | tar -x` splits the work between two processes).
// Whole blocks change hands: a parser reads them where they lie, and an
// entry's data may be lent on to whoever writes it, so decoded bytes are not
// copied on the way. A block is decoded into again only once
// the parser and every borrower are done with it. Blocks are added while
// the parser lags (a run of small files costs it more than their bytes
// cost the decoder), up to a bound, so the decoder gets on with the large
// files after them meanwhile. The decoder's own error reaches the reader
// after the bytes before it.
class ReadAhead {
 public:
  static constexpr size_t kBlock = 1 << 20;
  static constexpr size_t kMaxBlocks = 32;
  static constexpr size_t kPrefault = 2;       // blocks in a huge page
  static constexpr size_t kPrefaultAhead = 4;  // how far ahead of the decoder

  // `in` must outlive this.
  explicit ReadAhead(base::InputStream& in);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block of decoded bytes, valid until the next call and as long
  // as a copy of lease() is kept; empty at the end of the stream.
  std::span<const uint8_t> next();

  // What keeps the block next() gave last from being decoded into again,
  // when [p, p + n) lies in it.
  const std::shared_ptr<const uint8_t>* lease(const uint8_t* p, size_t n) const {
    if (!lease_ || p < current_.data() || n > size_t(current_.data() + current_.size() - p)) return nullptr;
    return &lease_;
  }

 private:
  struct State;
  static void prefault(const std::shared_ptr<State>& s, size_t from);
  static void run(const std::shared_ptr<State>& self, base::InputStream& in);

  std::shared_ptr<State> s_;
  std::shared_ptr<const uint8_t> lease_;
  std::span<const uint8_t> current_;
  std::thread thread_;
};

// A decoder read through a ReadAhead, as a stream: for a reader whose caller
// writes what it reads, so the decoding thread does nothing else.
class DecodeAhead final : public base::InputStream {
 public:
  explicit DecodeAhead(std::unique_ptr<base::InputStream> decoder)
      : decoder_(std::move(decoder)), ahead_(std::make_unique<ReadAhead>(*decoder_)) {}
  size_t read_some(void* p, size_t n) override;

 private:
  std::unique_ptr<base::InputStream> decoder_;
  std::unique_ptr<ReadAhead> ahead_;  // declared after: stopped before the decoder goes
  std::span<const uint8_t> rest_;     // of the block next() gave last
};

}  // namespace morvane::formats::streams
