/*
 * Turns packed bytes of a 7z archive into unpacked ones through stacked pull streams. A pack
 * stream reads a byte range of a source, and the factory functions at the end wrap it, or another
 * decoder, in the decoder for a coder's method, so a read on the outermost stream pulls data up
 * through the layers. Each stream owns its input and keeps its own position, so reads are strictly
 * forward. The decoders defined here count down a declared output size and treat input that ends
 * sooner as corruption. AES keys come from a separate object that holds the password and remembers
 * the keys it has derived.
 */
#include "formats/sevenzip/coders.h"

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "base/io.h"
#include "base/le.h"
#include "base/libcrypto.h"
#include "formats/sevenzip/format.h"
#include "formats/streams/deflate64.h"
#include "formats/streams/lzma_raw.h"
#include "formats/streams/streams.h"
#include "formats/unicode.h"

namespace morvane::formats::sevenzip {

namespace {

// Also bounds how much one AES call decrypts, so the block length there fits the int that
// libcrypto takes.
constexpr size_t kInputBuffer = 64 * 1024;
// The largest uncompressed chunk an LZMA2 stream may carry.
constexpr size_t kLzma2ChunkMax = 64 * 1024;

}  // namespace

// The three helpers differ only in the error kind, which lets a caller tell damage from a missing
// feature or an exceeded limit without parsing the text.
void throw_corrupt(const std::string& what) { throw FormatError(FormatError::Kind::Corrupt, "7z: " + what); }
void throw_unsupported(const std::string& what) { throw FormatError(FormatError::Kind::Unsupported, "7z: " + what); }
void throw_limit(const std::string& what) { throw FormatError(FormatError::Kind::Limit, "7z: " + what); }

// Known ids are answered by the switch, then by a small table, and what remains is formatted as
// hex, so the result is never empty and is fit for an error message.
std::string method_name(uint64_t id) {
  switch (id) {
    case kMethodCopy:
      return "Copy";
    case kMethodDelta:
      return "Delta";
    case kMethodX86:
      return "BCJ";
    case kMethodPpc:
      return "PPC";
    case kMethodIa64:
      return "IA64";
    case kMethodArm:
      return "ARM";
    case kMethodArmThumb:
      return "ARMT";
    case kMethodSparc:
      return "SPARC";
    case kMethodArm64:
      return "ARM64";
    case kMethodBcj2:
      return "BCJ2";
    case kMethodLzma:
      return "LZMA";
    case kMethodLzma2:
      return "LZMA2";
    case kMethodDeflate:
      return "Deflate";
    case kMethodDeflate64:
      return "Deflate64";
    case kMethodBzip2:
      return "BZip2";
    case kMethodAes:
      return "7zAES";
    default:
      break;
  }
  // Methods other 7z writers use that we read no further than their name.
  static constexpr std::pair<uint64_t, const char*> kOthers[] = {
      {0x020302, "Swap2"}, {0x020304, "Swap4"},    {0x030401, "PPMD"},      {0x040109, "Deflate64"},
      {0x0B, "RISCV"},     {0x04F71101, "ZSTD"},   {0x04F71102, "BROTLI"},  {0x04F71104, "LZ4"},
      {0x04F71105, "LZ5"}, {0x04F71106, "LIZARD"}, {0x06F10303, "Rar3AES"}, {0x040301, "Rar1"},
      {0x040302, "Rar2"},  {0x040303, "Rar3"},     {0x040305, "Rar5"},
  };
  for (const auto& [known, name] : kOthers)
    if (known == id) return name;
  // Large enough for the longest id: "0x", 16 hex digits and the terminator take 19 bytes.
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(id));
  return hex;
}

void FileSource::read_at(uint64_t offset, void* p, size_t n) const {
  // Compares by subtraction because offset + n could wrap around. The first test must come first,
  // since it keeps size_ - offset from going below zero. With size 100, offset 90 and n 20, only
  // 10 bytes remain, so the read is refused.
  if (offset > size_ || n > size_ - offset) throw_corrupt("unexpected end of archive");
  try {
    file_.pread_exact(p, n, offset);
  } catch (const base::ArchiveError& e) {
    // Rethrown as a format error of kind Io, so that a failing disk is not mistaken for a corrupt
    // archive.
    throw FormatError(FormatError::Kind::Io, e.what());
  }
}

void MemorySource::read_at(uint64_t offset, void* p, size_t n) const {
  if (offset > data_.size() || n > data_.size() - offset) throw_corrupt("unexpected end of archive");
  // An empty read skips memcpy, which must not be given a null pointer even for zero bytes, and an
  // empty span may hold one.
  if (n) std::memcpy(p, data_.data() + offset, n);
}

// Must accept the same filter methods as lzma_filter_id, which throws on an id it cannot map.
bool is_lzma_filter(uint64_t m) {
  return m == kMethodDelta || m == kMethodX86 || m == kMethodPpc || m == kMethodIa64 || m == kMethodArm ||
         m == kMethodArmThumb || m == kMethodSparc || m == kMethodArm64;
}
bool is_lzma_coder(uint64_t m) { return m == kMethodLzma || m == kMethodLzma2; }

namespace {

class PackStream final : public InputStream {
 public:
  PackStream(const ByteSource& src, uint64_t offset, uint64_t size) : src_(src), pos_(offset), left_(size) {}
  size_t read_some(void* p, size_t n) override {
    // The minimum is taken in 64 bits before narrowing, so a range larger than size_t can hold is
    // not cut short on a 32-bit build.
    n = size_t(std::min<uint64_t>(n, left_));
    if (n == 0) return 0;
    src_.read_at(pos_, p, n);
    pos_ += n;
    left_ -= n;
    return n;
  }

 private:
  // Held by reference, so the source must outlive the stream and every decoder stacked on it.
  const ByteSource& src_;
  uint64_t pos_, left_;
};

// Yields `size` bytes of `in`; the input ending first is damage.
class CopyDecoder final : public InputStream {
 public:
  CopyDecoder(std::unique_ptr<InputStream> in, uint64_t size) : in_(std::move(in)), left_(size) {}
  size_t read_some(void* p, size_t n) override {
    n = size_t(std::min<uint64_t>(n, left_));
    // Returns before the input is touched: a zero-byte read would otherwise yield 0 and be taken
    // for truncation below.
    if (n == 0) return 0;
    size_t got = in_->read_some(p, n);
    if (got == 0) throw_corrupt("packed data ends early");
    left_ -= got;
    return got;
  }

 private:
  std::unique_ptr<InputStream> in_;
  uint64_t left_;
};

// Presents a plain byte stream as an LZMA2 stream of uncompressed chunks,
// so that liblzma's filters can decode data no LZMA coder produced.
class Lzma2Framer final : public InputStream {
 public:
  explicit Lzma2Framer(std::unique_ptr<InputStream> in) : in_(std::move(in)), chunk_(3 + kLzma2ChunkMax) {}
  // Builds one chunk at a time, a 3-byte header followed by the data, and hands it out in whatever
  // pieces the caller asks for. The next chunk is read only once the current one is used up.
  size_t read_some(void* p, size_t n) override {
    if (pos_ == len_) {
      if (done_) return 0;
      // The data goes in behind the space kept for the header, whose size field is known only
      // after the read.
      size_t got = in_->read_full(chunk_.data() + 3, kLzma2ChunkMax);
      if (got == 0) {
        chunk_[0] = 0x00;  // end of the LZMA2 stream
        len_ = 1;
        done_ = true;
      } else {
        chunk_[0] = first_ ? 0x01 : 0x02;  // uncompressed; the first resets the dictionary
        // The size is stored minus one, high byte first, so 65536 fits in 16 bits. 300 bytes give
        // 299, stored as 01 2B, and a full chunk gives FF FF.
        chunk_[1] = uint8_t((got - 1) >> 8);
        chunk_[2] = uint8_t(got - 1);
        len_ = got + 3;
        first_ = false;
      }
      pos_ = 0;
    }
    n = std::min(n, len_ - pos_);
    std::memcpy(p, chunk_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::unique_ptr<InputStream> in_;
  std::vector<uint8_t> chunk_;
  size_t pos_ = 0, len_ = 0;
  bool first_ = true, done_ = false;
};

lzma_vli lzma_filter_id(uint64_t method) {
  switch (method) {
    case kMethodDelta:
      return LZMA_FILTER_DELTA;
    case kMethodX86:
      return LZMA_FILTER_X86;
    case kMethodPpc:
      return LZMA_FILTER_POWERPC;
    case kMethodIa64:
      return LZMA_FILTER_IA64;
    case kMethodArm:
      return LZMA_FILTER_ARM;
    case kMethodArmThumb:
      return LZMA_FILTER_ARMTHUMB;
    case kMethodSparc:
      return LZMA_FILTER_SPARC;
    case kMethodArm64:
      return LZMA_FILTER_ARM64;
    case kMethodLzma:
      return LZMA_FILTER_LZMA1;
    case kMethodLzma2:
      return LZMA_FILTER_LZMA2;
    default:
      throw_unsupported("unsupported method");
  }
}

// Deflate, Deflate64 and bzip2 are the shared stream decoders; a folder's
// coder only adds its declared output size, which bounds the data and must
// be reached.
class SizedDecoder final : public InputStream {
 public:
  SizedDecoder(std::unique_ptr<InputStream> decoder, uint64_t out_size) : dec_(std::move(decoder)), left_(out_size) {}
  size_t read_some(void* p, size_t n) override {
    n = size_t(std::min<uint64_t>(n, left_));
    if (n == 0) return 0;
    // Asks for no more than the declared size still allows, so output the inner decoder could
    // produce beyond it is never requested.
    size_t got = dec_->read_some(p, n);
    if (got == 0) throw_corrupt("compressed data ends before its declared size");
    left_ -= got;
    return got;
  }

 private:
  std::unique_ptr<InputStream> dec_;
  uint64_t left_;
};

std::unique_ptr<InputStream> make_stream_decoder(streams::StreamKind kind, std::unique_ptr<InputStream> in,
                                                 uint64_t out_size) {
  streams::DecoderOptions o;
  // Several bzip2 streams may follow one another in one coder; Deflate
  // ends with its last block.
  o.all_members = kind == streams::StreamKind::Bzip2;
  o.input_buffer = kInputBuffer;
  return std::make_unique<SizedDecoder>(streams::make_decoder(kind, std::move(in), o), out_size);
}

// Decrypts AES-256-CBC in batches of whole blocks and serves reads from the decrypted batch. The
// chaining state lives in the cipher context, so batches must be decrypted in order and exactly
// once.
class AesDecoder final : public InputStream {
 public:
  AesDecoder(std::unique_ptr<InputStream> in, const std::array<uint8_t, 32>& key, const uint8_t iv[16],
             uint64_t out_size)
      : in_(std::move(in)), inbuf_(kInputBuffer), outbuf_(kInputBuffer + 16), left_(out_size) {
    const base::LibCrypto& ssl = base::libcrypto();
    ctx_ = ssl.EVP_CIPHER_CTX_new();
    if (!ctx_ || ssl.EVP_DecryptInit_ex(ctx_, ssl.EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1) {
      // The destructor does not run when a constructor throws, so the context is released here.
      // Freeing a null context is harmless.
      ssl.EVP_CIPHER_CTX_free(ctx_);
      throw FormatError(FormatError::Kind::Unsupported, "7z: AES is not available");
    }
    // 7z data carries no PKCS padding. With padding on, libcrypto would hold back the last block
    // and wait for a final call that is never made; the declared size cuts off the filler instead.
    // For a size of 20, 32 bytes are decrypted and the last 12 are never handed out.
    ssl.EVP_CIPHER_CTX_set_padding(ctx_, 0);
  }
  ~AesDecoder() override { base::libcrypto().EVP_CIPHER_CTX_free(ctx_); }
  size_t read_some(void* p, size_t n) override {
    n = size_t(std::min<uint64_t>(n, left_));
    if (n == 0) return 0;
    if (pos_ == len_) {
      // Gather whole blocks: CBC works on 16-byte units.
      size_t have = carry_;
      // A read may return any number of bytes, so this goes on until the total is a multiple of 16
      // or the input ends. The buffer size is itself such a multiple, so a full buffer also stops
      // the loop.
      while (have < 16 || (have % 16) != 0) {
        size_t got = in_->read_some(inbuf_.data() + have, inbuf_.size() - have);
        if (got == 0) break;
        have += got;
      }
      size_t whole = have - have % 16;
      if (whole == 0) throw_corrupt("encrypted data is truncated");
      int outl = 0;
      if (base::libcrypto().EVP_DecryptUpdate(ctx_, outbuf_.data(), &outl, inbuf_.data(), int(whole)) != 1)
        throw_corrupt("decryption failed");
      // Left over only when the input ended inside a block. With 37 bytes, 32 are decrypted and 5
      // are kept; if more output is then needed, those 5 make no whole block and the data is
      // reported as truncated.
      carry_ = have - whole;
      std::memmove(inbuf_.data(), inbuf_.data() + whole, carry_);
      pos_ = 0;
      len_ = size_t(outl);
    }
    n = std::min(n, len_ - pos_);
    std::memcpy(p, outbuf_.data() + pos_, n);
    pos_ += n;
    left_ -= n;
    return n;
  }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  std::unique_ptr<InputStream> in_;
  std::vector<uint8_t> inbuf_, outbuf_;
  size_t carry_ = 0, pos_ = 0, len_ = 0;
  uint64_t left_;
};

// Byte-wise reader with its own buffer, for BCJ2's four inputs.
class ByteReader {
 public:
  explicit ByteReader(std::unique_ptr<InputStream> in) : in_(std::move(in)), buf_(kInputBuffer) {}
  // Returns the next byte as 0 to 255, or -1 at the end of the input. The int result keeps the end
  // distinct from a 0xFF byte.
  int get() {
    if (pos_ == len_) {
      len_ = in_->read_some(buf_.data(), buf_.size());
      pos_ = 0;
      if (len_ == 0) return -1;
    }
    return buf_[pos_++];
  }
  uint8_t need(const char* what) {
    int c = get();
    if (c < 0) throw_corrupt(std::string("BCJ2 ") + what + " stream ends early");
    return uint8_t(c);
  }

 private:
  std::unique_ptr<InputStream> in_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
};

// BCJ2 splits x86 code into four streams: the main bytes, the absolute
// targets of CALL (E8) and of JMP/Jcc (E9, 0F 8x) as big-endian words, and
// a range-coded bit per candidate opcode saying whether its target was
// moved out. Decoding puts relative targets back after converted opcodes.
class Bcj2Decoder final : public InputStream {
 public:
  Bcj2Decoder(std::array<std::unique_ptr<InputStream>, 4> in, uint64_t out_size)
      : main_(std::move(in[0])),
        call_(std::move(in[1])),
        jump_(std::move(in[2])),
        rc_(std::move(in[3])),
        size_(out_size) {
    // Every bit starts out as equally likely to be 0 or 1: 1024 out of 2048.
    std::fill(std::begin(probs_), std::end(probs_), uint16_t(kBitModelTotal >> 1));
  }

  // Copies main bytes until one completes a candidate opcode, then decodes a bit that says whether
  // its operand comes from the call or jump stream. All state is kept in members, so a read may
  // stop anywhere, even inside a 4-byte operand, and the next one resumes there.
  size_t read_some(void* p, size_t n) override {
    auto* out = static_cast<uint8_t*>(p);
    n = size_t(std::min<uint64_t>(n, size_ - done_));
    if (n == 0) return 0;
    if (!rc_started_) {
      // Five bytes go into a 32-bit value, so the first is shifted out: 00 12 34 56 78 leaves
      // 0x12345678. It is done on the first non-empty read, not in the constructor.
      for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | rc_.need("range-coder");
      rc_started_ = true;
    }
    size_t o = 0;
    while (o < n) {
      // Operand bytes are emitted without being tested as opcodes, but they still advance ip_,
      // which later targets depend on.
      if (pend_pos_ < pend_len_) {
        out[o++] = pend_[pend_pos_++];
        ++ip_;
        continue;
      }
      uint8_t b = main_.need("main");
      out[o++] = b;
      ++ip_;
      if (!is_jump(prev_, b)) {
        prev_ = b;
        continue;
      }
      // done_ is updated only when the call returns, so the current position is done_ + o. No bit
      // is decoded for an opcode with nothing after it.
      if (done_ + o == size_) break;  // the stream ends on the opcode itself
      // CALL has one probability per preceding byte, 256 in all, while E9 and the 0F 8x jumps
      // share one slot per group.
      uint16_t* prob = b == 0xE8 ? &probs_[prev_] : b == 0xE9 ? &probs_[256] : &probs_[257];
      if (decode_bit(prob)) {
        ByteReader& src = b == 0xE8 ? call_ : jump_;
        uint32_t target = 0;
        for (int i = 0; i < 4; ++i) target = (target << 8) | src.need(b == 0xE8 ? "call" : "jump");
        // ip_ already counts the opcode, so ip_ + 4 is the address just after the operand, from
        // which x86 measures. An E8 at offset 0x10 makes ip_ 0x11, and a target of 0x115 gives
        // 0x115 - 0x15 = 0x100, written as 00 01 00 00. Unsigned wraparound yields the right bits
        // for backward jumps.
        uint32_t rel = target - (ip_ + 4);
        base::store_le32(pend_, rel);
        pend_pos_ = 0;
        pend_len_ = 4;
        // The operand's last byte in little-endian order, which is the byte that will precede the
        // next main byte in the output.
        prev_ = uint8_t(rel >> 24);
      } else {
        prev_ = b;
      }
    }
    done_ += o;
    return o;
  }

 private:
  static constexpr uint32_t kTopValue = 1u << 24;
  static constexpr uint32_t kBitModelTotal = 1u << 11;
  static constexpr int kMoveBits = 5;

  // The mask FE matches both E8 and E9. A byte from 80 to 8F counts only after 0F, so 0F 84 is a
  // candidate and a lone 84 is not.
  static bool is_jump(uint8_t b0, uint8_t b1) { return (b1 & 0xFE) == 0xE8 || (b0 == 0x0F && (b1 & 0xF0) == 0x80); }

  // Splits the range in proportion to the probability of a 0 bit, picks the part that code_ falls
  // in, and moves the probability 1/32 of the way towards the outcome: from 1024 to 1056 after a
  // 0, or to 992 after a 1.
  bool decode_bit(uint16_t* prob) {
    uint32_t bound = (range_ >> 11) * *prob;
    bool bit;
    if (code_ < bound) {
      range_ = bound;
      *prob = uint16_t(*prob + ((kBitModelTotal - *prob) >> kMoveBits));
      bit = false;
    } else {
      range_ -= bound;
      code_ -= bound;
      *prob = uint16_t(*prob - (*prob >> kMoveBits));
      bit = true;
    }
    // One shift is enough. The probability stays between 31 and 2017, so neither part shrinks a
    // range of at least 2^24 so far that a single byte would not restore it.
    if (range_ < kTopValue) {
      range_ <<= 8;
      code_ = (code_ << 8) | rc_.need("range-coder");
    }
    return bit;
  }

  ByteReader main_, call_, jump_, rc_;
  uint64_t size_, done_ = 0;
  uint16_t probs_[258];
  // ip_ is the count of bytes output so far, modulo 2^32, matching the 32-bit targets.
  uint32_t range_ = 0xFFFFFFFF, code_ = 0, ip_ = 0;
  bool rc_started_ = false;
  uint8_t prev_ = 0;
  uint8_t pend_[4]{};
  int pend_pos_ = 0, pend_len_ = 0;
};

}  // namespace

std::unique_ptr<InputStream> make_pack_stream(const ByteSource& src, uint64_t offset, uint64_t size) {
  return std::make_unique<PackStream>(src, offset, size);
}

AesKeys::AesKeys(std::optional<std::string> password, uint32_t max_cycles_power) : max_cycles_power_(max_cycles_power) {
  // Tests whether a password was given, not whether it has text: an empty password still counts as
  // one.
  if (password) password_utf16_ = utf8_to_utf16le(*password);
}

// Overwrites the password and the cached keys before their memory is returned to the allocator.
AesKeys::~AesKeys() {
  if (password_utf16_) base::secure_wipe(password_utf16_->data(), password_utf16_->size());
  for (auto& [k, v] : cache_) base::secure_wipe(v.data(), v.size());
}

// Looks in the cache first and derives only on a miss. The password is not part of the cache key
// because it is fixed for the object's lifetime.
std::array<uint8_t, 32> AesKeys::key(uint32_t cycles_power, std::span<const uint8_t> salt) {
  if (!password_utf16_)
    throw FormatError(FormatError::Kind::PasswordRequired, "7z: the archive is encrypted: a password is required");
  std::vector<uint8_t> id(salt.begin(), salt.end());
  // The power goes last as a single byte, so different pairs of salt and power cannot yield the
  // same id.
  id.push_back(uint8_t(cycles_power));
  if (auto it = cache_.find(id); it != cache_.end()) return it->second;

  std::array<uint8_t, 32> key{};
  const std::vector<uint8_t>& pw = *password_utf16_;
  if (cycles_power == 0x3F) {
    // No hashing: salt and password, cut or zero-padded to the key size.
    size_t k = 0;
    for (size_t i = 0; i < salt.size() && k < 32; ++i) key[k++] = salt[i];
    for (size_t i = 0; i < pw.size() && k < 32; ++i) key[k++] = pw[i];
  } else {
    // Checked before any hashing, since each step up doubles the work: a power of 19 already means
    // 524288 rounds. The unhashed case above is exempt because it costs nothing.
    if (cycles_power > max_cycles_power_) throw_limit("key derivation rounds beyond the limit");
    // SHA-256 over 2^cycles repetitions of salt, password and a 64-bit round counter.
    std::vector<uint8_t> block(salt.begin(), salt.end());
    block.insert(block.end(), pw.begin(), pw.end());
    const size_t counter_at = block.size();
    block.resize(counter_at + 8, 0);
    const base::LibCrypto& ssl = base::libcrypto();
    EVP_MD_CTX* md = ssl.EVP_MD_CTX_new();
    if (!md || ssl.EVP_DigestInit_ex(md, ssl.EVP_sha256(), nullptr) != 1) {
      ssl.EVP_MD_CTX_free(md);
      throw FormatError(FormatError::Kind::Unsupported, "7z: SHA-256 is not available");
    }
    const uint64_t rounds = uint64_t(1) << cycles_power;
    for (uint64_t r = 0; r < rounds; ++r) {
      // Only the last 8 bytes change from round to round, so salt and password are laid out once
      // and the block is reused.
      base::store_le64(block.data() + counter_at, r);
      ssl.EVP_DigestUpdate(md, block.data(), block.size());
    }
    unsigned len = 0;
    ssl.EVP_DigestFinal_ex(md, key.data(), &len);
    ssl.EVP_MD_CTX_free(md);
    // The block contains the password, so it is wiped before the vector frees it.
    base::secure_wipe(block.data(), block.size());
  }
  cache_[std::move(id)] = key;
  return key;
}

std::unique_ptr<InputStream> make_lzma_chain(const std::vector<const Coder*>& chain, std::unique_ptr<InputStream> input,
                                             uint64_t out_size, uint64_t max_dictionary) {
  if (chain.empty()) throw_unsupported("unsupported coder chain");
  // A chain without an LZMA coder at its bottom gets one added below, and
  // that slot counts against liblzma's limit too.
  const bool framed = !is_lzma_coder(chain.back()->method);
  // liblzma allows four filters, so four branch filters with no LZMA coder are refused here: the
  // added LZMA2 slot would be the fifth.
  if (chain.size() + (framed ? 1 : 0) > LZMA_FILTERS_MAX) throw_unsupported("too many filters in one chain");
  std::vector<streams::RawFilter> filters;
  for (const Coder* c : chain) filters.push_back({lzma_filter_id(c->method), c->props});
  if (framed) {
    // A filter with no LZMA beneath: its input comes framed as LZMA2
    // (properties byte 8: a dictionary of one chunk, 64 KiB).
    static constexpr uint8_t kLzma2OneChunk[] = {8};
    filters.push_back({LZMA_FILTER_LZMA2, kLzma2OneChunk});
    input = std::make_unique<Lzma2Framer>(std::move(input));
  }
  return streams::make_raw_lzma_decoder(filters, std::move(input), out_size, max_dictionary, "7z: ");
}

// Handles the methods that do not run on liblzma's raw decoders. LZMA coders, filters and BCJ2
// have their own factories and end in the default case if passed here.
std::unique_ptr<InputStream> make_single_decoder(const Coder& coder, std::unique_ptr<InputStream> input,
                                                 uint64_t out_size, AesKeys& keys) {
  switch (coder.method) {
    case kMethodCopy:
      return std::make_unique<CopyDecoder>(std::move(input), out_size);
    case kMethodDeflate:
      return make_stream_decoder(streams::StreamKind::RawDeflate, std::move(input), out_size);
    case kMethodDeflate64:
      return std::make_unique<SizedDecoder>(std::make_unique<streams::Deflate64Decoder>(std::move(input)), out_size);
    case kMethodBzip2:
      return make_stream_decoder(streams::StreamKind::Bzip2, std::move(input), out_size);
    case kMethodAes: {
      // Properties: cycles power and flags, then salt and IV sizes, salt, IV.
      const auto& pr = coder.props;
      if (pr.empty()) throw_corrupt("invalid AES properties");
      // The low six bits are the power; the top two say whether a second byte with sizes follows
      // and each add one to a size. For 53 07, the power is 19, the salt size is 0 + 0 = 0 and the
      // IV size is 1 + 7 = 8, so at least 10 bytes are required.
      const uint32_t cycles = pr[0] & 0x3F;
      size_t salt_size = 0, iv_size = 0;
      if (pr[0] & 0xC0) {
        if (pr.size() < 2) throw_corrupt("invalid AES properties");
        salt_size = ((pr[0] >> 7) & 1) + (pr[1] >> 4);
        iv_size = ((pr[0] >> 6) & 1) + (pr[1] & 0x0F);
        if (pr.size() < 2 + salt_size + iv_size) throw_corrupt("invalid AES properties");
      }
      std::span<const uint8_t> salt(pr.data() + 2, salt_size);
      uint8_t iv[16]{};
      // At most 1 + 15 = 16 bytes, which fits the array. A shorter IV leaves the remaining bytes
      // zero.
      if (iv_size) std::memcpy(iv, pr.data() + 2 + salt_size, iv_size);
      auto key = keys.key(cycles, salt);
      auto dec = std::make_unique<AesDecoder>(std::move(input), key, iv, out_size);
      // The cipher context has taken the key in by now, so the local copy is no longer needed.
      base::secure_wipe(key.data(), key.size());
      return dec;
    }
    default:
      throw_unsupported("unsupported compression method " + std::string(method_name(coder.method)));
  }
}

// The inputs must come in the order main, call, jump, range coder, as the decoder assigns them by
// position.
std::unique_ptr<InputStream> make_bcj2_decoder(std::array<std::unique_ptr<InputStream>, 4> inputs, uint64_t out_size) {
  return std::make_unique<Bcj2Decoder>(std::move(inputs), out_size);
}

}  // namespace morvane::formats::sevenzip
