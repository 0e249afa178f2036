// Decoders and encoders of the single compressed streams over the Debian
// codec libraries (zlib, libbz2, liblzma, libbrotli, libzstd, liblz4).
//
// Each codec is a small adapter with one step function, in a file of its
// own per library (zlib_codec.cpp, xz_codec.cpp...); the member-boundary
// handling (next member, zero padding, trailing garbage, truncation) is
// written once in StreamDecoder, and the buffer pumping once in
// StreamEncoder.
#include "formats/streams/streams.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/le.h"
#include "formats/streams/codec.h"

namespace morvane::formats::streams {

namespace {

using base::InputStream;
using base::OutputStream;

std::unique_ptr<DecodeCodec> make_decode_codec(StreamKind kind, const DecoderOptions& o) {
  switch (kind) {
    case StreamKind::Gzip:
    case StreamKind::RawDeflate:
      return make_zlib_decode(kind);
    case StreamKind::Bzip2:
      return make_bzip2_decode();
    case StreamKind::Xz:
    case StreamKind::LzmaAlone:
      // The default limit UINT64_MAX becomes kMaxLzmaMemory here, 1600 MiB or 1,677,721,600 bytes;
      // zstd below gets the limit as given.
      return make_lzma_decode(kind, std::min(o.memory_limit, kMaxLzmaMemory));
    case StreamKind::Brotli:
      return make_brotli_decode();
    case StreamKind::Zstd:
      return make_zstd_decode(o.memory_limit);
    case StreamKind::Lz4:
      return make_lz4_decode();
  }
  throw FormatError(FormatError::Kind::Unsupported, "unknown stream kind");
}

// The shared decoding loop over one codec.
class StreamDecoder final : public Decoder {
 public:
  // `source` refers to *owned when that is set. buf_size_ is at least twice kMaxMagic, so
  // next_member() has room for a whole signature; it is declared before buf_, whose allocation
  // uses it.
  StreamDecoder(StreamKind kind, InputStream& source, std::unique_ptr<InputStream> owned, const DecoderOptions& o)
      : kind_(kind),
        owned_(std::move(owned)),
        source_(source),
        all_members_(o.all_members),
        trailing_data_(o.trailing_data),
        codec_(make_decode_codec(kind, o)),
        buf_size_(std::max<size_t>(o.input_buffer, 2 * kMaxMagic)),
        buf_(std::make_unique_for_overwrite<uint8_t[]>(buf_size_)) {}

  StreamKind kind() const override { return kind_; }

  size_t read_some(void* p, size_t n) override {
    // A library's stream after a failure is in no state to be called again
    // (libbz2 dereferences freed state): the first failure is the answer
    // to every later call.
    if (failure_) std::rethrow_exception(failure_);
    // Errors of the source and of the trailing_data callback are kept as well, so a read is not
    // retried after them.
    try {
      return decode_some(static_cast<uint8_t*>(p), n);
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
  }

 private:
  // Running turns to Boundary at a member's end, or to Done when one member is enough;
  // next_member() leads from Boundary back to Running or to Done, which is final.
  enum class State { Running, Boundary, Done };

  // Returns with the first bytes a step yields, so fewer than `n` does not mean the end; for n >
  // 0, a result of 0 does.
  size_t decode_some(uint8_t* out, size_t n) {
    if (n == 0) return 0;
    for (;;) {
      if (state_ == State::Done) return 0;
      if (state_ == State::Boundary) {
        next_member();
        continue;
      }
      if (pos_ == end_ && !eof_) refill();
      // The last argument is true just when the source has ended and the codec gets no bytes. A
      // 100-byte source is first used up, then a read gives 0, and the codec runs on empty input
      // to release what it still holds.
      Step s = codec_->run(buf_.get() + pos_, end_ - pos_, out, n, eof_ && pos_ == end_);
      pos_ += s.consumed;
      // The state changes before the member's last bytes are returned, so a fault in what follows
      // the member surfaces at the next read, after those bytes.
      if (s.end) {
        ++members_;
        state_ = all_members_ ? State::Boundary : State::Done;
      }
      if (s.produced) {
        out_total_ += s.produced;
        return s.produced;
      }
      if (s.end) continue;
      if (s.consumed == 0 && pos_ == end_ && eof_) truncated(kind_);
      // Without this check, a codec that leaves its input untouched would keep the loop going for
      // ever.
      if (s.consumed == 0 && pos_ != end_) corrupt(kind_, "the decoder made no progress");
    }
  }

  // Appends behind unread bytes, or starts at the front once there are none. Callers must leave
  // room: a request for 0 bytes would bring none and pass for the end of input.
  void refill() {
    if (pos_ == end_) pos_ = end_ = 0;
    size_t r = source_.read_some(buf_.get() + end_, buf_size_ - end_);
    if (r == 0) eof_ = true;
    end_ += r;
    in_total_ += r;
  }

  // Makes at least `k` bytes available unless the input ends first.
  void want(size_t k) {
    while (end_ - pos_ < k && !eof_) {
      // Moves the unread bytes to the front when the tail is too short. For k = 6 in a 65,536-byte
      // buffer with pos_ at 65,533, 3 bytes move and 65,533 become free.
      if (buf_size_ - pos_ < k) {
        std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
      }
      refill();
    }
  }

  // After a member: the input ends, or zero padding runs to its end, or the
  // next member starts. Anything else is data we would otherwise drop.
  void next_member() {
    uint64_t zeros = 0;
    for (;;) {
      if (pos_ == end_ && !eof_) refill();
      if (pos_ == end_) break;
      const uint8_t* b = buf_.get();
      size_t i = pos_;
      while (i < end_ && b[i] == 0) ++i;
      zeros += i - pos_;
      pos_ = i;
      if (i < end_) break;
    }
    if (pos_ == end_) {
      // With a unit of 4, 8 zero bytes pass and 6 fail, as 6 % 4 is 2; a unit of 1 accepts any
      // count.
      if (zeros % codec_->padding_unit() != 0) corrupt(kind_, "stream padding is not a multiple of four bytes");
      state_ = State::Done;
      return;
    }
    // The signature may straddle two reads; near the end of the input `head` can still be shorter
    // than kMaxMagic.
    want(kMaxMagic);
    std::span<const uint8_t> head(buf_.get() + pos_, std::min(kMaxMagic, end_ - pos_));
    // Zeros before another member are allowed in whole units, and for a unit of 1 not at all:
    // there even a valid member after them counts as trailing data.
    bool padding_ok = zeros == 0 || (codec_->padding_unit() > 1 && zeros % codec_->padding_unit() == 0);
    if (!codec_->concatenates() || !padding_ok || !codec_->opens_member(head)) {
      if (!trailing_data_ || (kind_ != StreamKind::Gzip && kind_ != StreamKind::Bzip2))
        corrupt(kind_, "unexpected data after the end of the stream");
      // Includes the zeros skipped above: 3 zeros and 5 other bytes make 8. The loop then reads
      // the source to its end and adds each refill.
      uint64_t trailing = zeros + (end_ - pos_);
      for (pos_ = end_; !eof_; pos_ = end_) {
        refill();
        trailing += end_ - pos_;
      }
      state_ = State::Done;
      trailing_data_(trailing);
      return;
    }
    // pos_ still stands at the signature, so the reset codec reads the new member from its first
    // byte.
    codec_->reset();
    state_ = State::Running;
  }

  StreamKind kind_;
  std::unique_ptr<InputStream> owned_;
  InputStream& source_;
  bool all_members_;
  std::function<void(uint64_t)> trailing_data_;
  std::unique_ptr<DecodeCodec> codec_;
  // Not zero-filled: only what the source brings in is looked at.
  size_t buf_size_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  State state_ = State::Running;
  std::exception_ptr failure_;
};

std::unique_ptr<EncodeCodec> make_encode_codec(StreamKind kind, const EncoderOptions& o) {
  switch (kind) {
    case StreamKind::Gzip:
    case StreamKind::RawDeflate:
      return make_zlib_encode(kind, o.level.value_or(6));
    case StreamKind::Bzip2:
      return make_bzip2_encode(o.level.value_or(6));
    case StreamKind::Xz:
    case StreamKind::LzmaAlone:
      return make_lzma_encode(kind, uint32_t(o.level.value_or(6)), o.threads);
    case StreamKind::Brotli:
      return make_brotli_encode(o.level.value_or(9));
    case StreamKind::Zstd:
      return make_zstd_encode(o.level.value_or(6), o.checksum, o.threads);
    case StreamKind::Lz4:
      return make_lz4_encode(o.level.value_or(0));
  }
  throw FormatError(FormatError::Kind::Unsupported, "unknown stream kind");
}

class StreamEncoder final : public Encoder {
 public:
  StreamEncoder(StreamKind kind, OutputStream& sink, std::unique_ptr<OutputStream> owned, const EncoderOptions& o)
      : kind_(kind), owned_(std::move(owned)), sink_(sink), codec_(make_encode_codec(kind, o)), cancel_(o.cancel) {
    buf_.resize(std::max({o.output_buffer, codec_->min_output(), size_t(4096)}));
  }

  StreamKind kind() const override { return kind_; }

  void write(const void* p, size_t n) override {
    if (finished_) throw FormatError(FormatError::Kind::Unsupported, "write after the stream was finished");
    auto* in = static_cast<const uint8_t*>(p);
    // Counted up front, so after a cancel or a failure bytes_in() may include input the codec has
    // not taken.
    in_total_ += n;
    while (n > 0) {
      base::stop_if_cancelled(cancel_);
      Step s = codec_->run(in, n, buf_.data(), buf_.size(), false);
      emit(s.produced);
      in += s.consumed;
      n -= s.consumed;
    }
  }

  void finish() override {
    if (finished_) return;
    for (;;) {
      base::stop_if_cancelled(cancel_);
      // Stepped without input until the codec reports its end, as what it still holds may not fit
      // the buffer in one go.
      Step s = codec_->run(nullptr, 0, buf_.data(), buf_.size(), true);
      emit(s.produced);
      if (s.end) break;
    }
    // Set once the codec has ended: a cancelled finish() leaves it false, while a flush that
    // throws leaves it true and the codec is not run again.
    finished_ = true;
    sink_.flush();
  }

 private:
  void emit(size_t n) {
    if (n == 0) return;
    sink_.write(buf_.data(), n);
    out_total_ += n;
  }

  StreamKind kind_;
  std::unique_ptr<OutputStream> owned_;
  OutputStream& sink_;
  std::unique_ptr<EncodeCodec> codec_;
  std::vector<uint8_t> buf_;
  const std::atomic<bool>* cancel_;
  bool finished_ = false;
};

struct KindInfo {
  StreamKind kind;
  std::string_view name;
};

constexpr KindInfo kKinds[] = {
    {StreamKind::Gzip, "gz"},        {StreamKind::Bzip2, "bz2"},          {StreamKind::Xz, "xz"},
    {StreamKind::LzmaAlone, "lzma"}, {StreamKind::Brotli, "br"},          {StreamKind::Zstd, "zst"},
    {StreamKind::Lz4, "lz4"},        {StreamKind::RawDeflate, "deflate"},
};

// kKinds has a row for each StreamKind, so the fallback to the gzip row is for values outside the
// enum.
const KindInfo& info(StreamKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds[0];
}

}  // namespace

std::string_view stream_kind_name(StreamKind kind) { return info(kind).name; }
// A kind's name is the extension of its files; no file holds raw Deflate
// alone.
std::string stream_kind_suffix(StreamKind kind) {
  return kind == StreamKind::RawDeflate ? std::string() : "." + std::string(info(kind).name);
}

// Matches exactly, without dot or alias: "gz" is found, ".gz" and "gzip" are not.
std::optional<StreamKind> stream_kind_from_name(std::string_view name) {
  for (const auto& k : kKinds) {
    if (k.name == name) return k.kind;
  }
  return std::nullopt;
}

bool sniff_stream(StreamKind kind, std::span<const uint8_t> head) {
  switch (kind) {
    case StreamKind::Gzip:
      // The third byte is gzip's compression method, 8 for Deflate; the size is tested before
      // indexing.
      return starts_with(head, kGzipMagic) && head.size() > 2 && head[2] == 8;
    case StreamKind::Bzip2:
      return starts_with(head, kBzip2Magic) && head.size() > 3 && head[3] >= '1' && head[3] <= '9';
    case StreamKind::Xz:
      return starts_with(head, kXzMagic);
    case StreamKind::Zstd:
      return head.size() >= 4 && base::load_le32(head.data()) == kZstdMagic;
    case StreamKind::Lz4:
      return head.size() >= 4 && base::load_le32(head.data()) == kLz4Magic;
    default:
      return false;
  }
}

std::unique_ptr<Decoder> make_decoder(StreamKind kind, InputStream& source, const DecoderOptions& options) {
  return std::make_unique<StreamDecoder>(kind, source, nullptr, options);
}

std::unique_ptr<Decoder> make_decoder(StreamKind kind, std::unique_ptr<InputStream> source,
                                      const DecoderOptions& options) {
  // Taken before the pointer is moved. The move passes on ownership and leaves the stream where it
  // is, so the reference stays valid; `source` must not be null.
  InputStream& ref = *source;
  return std::make_unique<StreamDecoder>(kind, ref, std::move(source), options);
}

std::unique_ptr<Encoder> make_encoder(StreamKind kind, OutputStream& sink, const EncoderOptions& options) {
  return std::make_unique<StreamEncoder>(kind, sink, nullptr, options);
}

std::unique_ptr<Encoder> make_encoder(StreamKind kind, std::unique_ptr<OutputStream> sink,
                                      const EncoderOptions& options) {
  OutputStream& ref = *sink;
  return std::make_unique<StreamEncoder>(kind, ref, std::move(sink), options);
}

// Neither flushes nor finishes `out`, so an Encoder still needs finish() afterwards.
uint64_t copy_stream(InputStream& in, OutputStream& out, size_t buffer) {
  // At least one byte, since a read into an empty buffer gives 0 and would end the copy at once.
  std::vector<uint8_t> buf(std::max<size_t>(buffer, 1));
  uint64_t total = 0;
  for (;;) {
    size_t r = in.read_some(buf.data(), buf.size());
    if (r == 0) return total;
    out.write(buf.data(), r);
    total += r;
  }
}

}  // namespace morvane::formats::streams
