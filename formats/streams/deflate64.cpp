/*
 * Decodes Deflate64 as a pull stream: `read_some` runs a state machine that reads a block header,
 * then stored bytes or Huffman symbols, until the caller's buffer is full or the final block has
 * ended. Input passes through a 64-bit buffer filled from the low end, which `bits` peeks at and
 * `drop` consumes. Output goes to the caller and into a circular window that later matches copy
 * from. Unfinished matches and stored blocks are kept in members, so a call may stop in the middle
 * of either.
 */
#include "formats/streams/deflate64.h"

#include "base/io.h"
#include "formats/archive.h"

namespace morvane::formats::streams {
namespace {

[[noreturn]] void corrupt(const char* what) {
  throw FormatError(FormatError::Kind::Corrupt, std::string("invalid Deflate64 data: ") + what);
}

constexpr unsigned kMaxBits = 15;

// Lengths of codes 257..285; code 285 is where Deflate64 differs.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<uint32_t, 32> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

// Turns code lengths into a direct lookup table. Lengths {2, 1, 3, 3} give symbol 1 the code 0,
// symbol 0 the code 10, and symbols 2 and 3 the codes 110 and 111.
void Deflate64Decoder::Table::build(const uint8_t* lengths, size_t count) {
  std::array<uint32_t, kMaxBits + 1> per_length{};
  for (size_t i = 0; i < count; ++i) per_length[lengths[i]]++;
  // Length 0 means an unused symbol; counting those would shift the first code of every length.
  per_length[0] = 0;
  // Canonical codes: over-subscribed sets are invalid; incomplete sets are
  // allowed (a block may use a single distance code) and leave holes.
  uint32_t space = 1;
  std::array<uint32_t, kMaxBits + 1> next{};
  uint32_t code = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    space <<= 1;
    // `space` is the number of codes of this length still unclaimed; testing first keeps the
    // subtraction from wrapping.
    if (per_length[len] > space) corrupt("over-subscribed Huffman code");
    space -= per_length[len];
    code = (code + per_length[len - 1]) << 1;
    next[len] = code;
  }
  std::fill(entries.begin(), entries.end(), 0);
  for (size_t sym = 0; sym < count; ++sym) {
    unsigned len = lengths[sym];
    if (!len) continue;
    uint32_t c = next[len]++;
    uint32_t rev = 0;
    // Codes arrive with their top bit first but the bit buffer is read from its low end, so the
    // index is the reversed code: 110 becomes 011.
    for (unsigned i = 0; i < len; ++i) rev |= ((c >> i) & 1) << (len - 1 - i);
    // The higher index bits belong to whatever follows the code, so each of their values gets the
    // same entry. For 110 these are 3, 11, 19 and so on.
    for (uint32_t i = rev; i < entries.size(); i += 1u << len) entries[i] = uint16_t(sym << 4 | len);
  }
}

Deflate64Decoder::Deflate64Decoder(base::InputStream& source) : source_(source) {}

// `owned_` is declared before `source_`, so it is already set when the reference is bound to it.
Deflate64Decoder::Deflate64Decoder(std::unique_ptr<base::InputStream> source)
    : owned_(std::move(source)), source_(*owned_) {}

void Deflate64Decoder::refill() {
  while (bitcount_ <= 56) {
    if (in_pos_ == in_end_) {
      in_pos_ = 0;
      in_end_ = source_.read_some(in_.data(), in_.size());
      if (in_end_ == 0) {
        // Past the end: supply zero bytes so a short final code can be
        // peeked; consuming them is caught in drop().
        ++padding_;
        bitcount_ += 8;
        continue;
      }
    }
    bitbuf_ |= uint64_t(in_[in_pos_++]) << bitcount_;
    bitcount_ += 8;
  }
}

uint32_t Deflate64Decoder::bits(unsigned n) {
  if (bitcount_ < n) refill();
  return uint32_t(bitbuf_ & ((uint64_t(1) << n) - 1));
}

void Deflate64Decoder::drop(unsigned n) {
  bitbuf_ >>= n;
  bitcount_ -= n;
  // Padding sits above all real bits, so fewer bits left than were padded means some padding was
  // consumed.
  if (padding_ * 8 > bitcount_) corrupt("unexpected end of data");
}

unsigned Deflate64Decoder::decode(const Table& t) {
  uint16_t e = t.entries[bits(kMaxBits)];
  if (!(e & 0xF)) corrupt("invalid Huffman code");
  drop(e & 0xF);
  return e >> 4;
}

void Deflate64Decoder::read_dynamic_tables() {
  unsigned hlit = take(5) + 257, hdist = take(5) + 1, hclen = take(4) + 4;
  if (hlit > 286) corrupt("too many length codes");
  std::array<uint8_t, 19> cl{};
  // Lengths not sent stay 0, and the order puts the rarely used ones last.
  for (unsigned i = 0; i < hclen; ++i) cl[kCodeLengthOrder[i]] = uint8_t(take(3));
  Table cl_table;
  cl_table.build(cl.data(), cl.size());
  std::array<uint8_t, 286 + 32> lengths{};
  unsigned n = 0;
  // Both length sets form one sequence, so a repeat may run from the literal lengths into the
  // distance lengths.
  while (n < hlit + hdist) {
    unsigned sym = decode(cl_table);
    if (sym < 16) {
      lengths[n++] = uint8_t(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (n == 0) corrupt("repeat without a previous length");
      value = lengths[n - 1];
      repeat = 3 + take(2);
    } else if (sym == 17) {
      repeat = 3 + take(3);
    } else {
      repeat = 11 + take(7);
    }
    if (n + repeat > hlit + hdist) corrupt("code lengths overrun");
    while (repeat--) lengths[n++] = value;
  }
  // Without symbol 256 the block could never end.
  if (lengths[256] == 0) corrupt("no end-of-block code");
  litlen_.build(lengths.data(), hlit);
  dist_.build(lengths.data() + hlit, hdist);
}

void Deflate64Decoder::start_block() {
  if (final_) {
    state_ = State::Done;
    return;
  }
  final_ = take(1);
  switch (take(2)) {
    case 0: {
      // Input is loaded in whole bytes, so the remainder is what is left of the current byte: 64
      // bits loaded less 3 header bits is 61, and 5 are dropped.
      drop(bitcount_ % 8);  // stored blocks start on a byte boundary
      uint32_t len = take(16), nlen = take(16);
      if ((len ^ 0xFFFF) != nlen) corrupt("stored block length check failed");
      stored_left_ = len;
      state_ = State::Stored;
      return;
    }
    case 1: {
      std::array<uint8_t, 288 + 32> fixed{};
      // Symbols 286 and 287 take part in the fixed code but are refused as lengths in `read_some`.
      for (unsigned i = 0; i < 288; ++i) fixed[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      for (unsigned i = 0; i < 32; ++i) fixed[288 + i] = 5;
      litlen_.build(fixed.data(), 288);
      dist_.build(fixed.data() + 288, 32);
      break;
    }
    case 2:
      read_dynamic_tables();
      break;
    default:
      corrupt("reserved block type");
  }
  state_ = State::Huffman;
}

size_t Deflate64Decoder::read_some(void* p, size_t n) {
  auto* out = static_cast<uint8_t*>(p);
  size_t done = 0;
  while (done < n) {
    // A match left over from the previous call or symbol goes first, before any more input is
    // decoded.
    if (match_left_) {
      size_t k = std::min<size_t>(match_left_, n - done);
      // Copying byte by byte lets a match overlap its own output: distance 1 repeats the last
      // byte.
      match_left_ -= uint32_t(k);
      while (k--) emit(out, done, window_[(pos_ - match_dist_) & kWindowMask]);
      continue;
    }
    if (state_ == State::Stored) {
      if (!stored_left_) {
        state_ = State::Header;
        continue;
      }
      size_t k = std::min<size_t>(stored_left_, n - done);
      stored_left_ -= uint32_t(k);
      while (k--) emit(out, done, uint8_t(take(8)));
      continue;
    }
    if (state_ == State::Done) break;
    if (state_ == State::Header) {
      start_block();
      continue;
    }
    unsigned sym = decode(litlen_);
    if (sym < 256) {
      emit(out, done, uint8_t(sym));
    } else if (sym == 256) {
      state_ = State::Header;
    } else {
      sym -= 257;
      if (sym >= kLengthBase.size()) corrupt("invalid length code");
      // Code 266 has base 13 and one extra bit, so it means 13 or 14.
      uint32_t len = kLengthBase[sym] + take(kLengthExtra[sym]);
      unsigned d = decode(dist_);
      if (d >= kDistBase.size()) corrupt("invalid distance code");
      uint32_t dist = kDistBase[d] + take(kDistExtra[d]);
      // `pos_` counts all output without wrapping, so this also keeps matches out of window bytes
      // not yet written.
      if (dist > pos_) corrupt("distance beyond the start of the data");
      match_left_ = len;
      match_dist_ = dist;
    }
  }
  return done;
}

}  // namespace morvane::formats::streams
