// Byte layout of ZIP archives, shared by the reader and the writer.
//
//   [local header 1][data 1] ... [local header n][data n]
//   [central directory: one header per entry]
//   [Zip64 end record][Zip64 locator]   (only when a count, size or offset
//                                        does not fit the classic fields)
//   [end of central directory record][comment]
//
// All integers are little-endian. A classic field holding 0xFFFF or
// 0xFFFFFFFF defers to the Zip64 extra field (id 0x0001), whose values
// appear in a fixed order and only for the fields that overflowed.
#pragma once

#include <cstdint>
#include <span>

#include "base/le.h"

namespace morvane::formats::zip {

// Record signatures ("PK" followed by two bytes).
inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kZip64EndSig = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr uint32_t kDataDescriptorSig = 0x08074b50;

// Fixed sizes of the records, without their variable tails.
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;

// General-purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagLzmaEndMarker = 0x0002;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8 = 0x0800;
inline constexpr uint16_t kFlagMaskedHeaders = 0x2000;

// Compression method ids.
enum class Method : uint16_t {
  Store = 0,
  Deflate = 8,
  Deflate64 = 9,
  Bzip2 = 12,
  Lzma = 14,
  Zstd = 93,
  Xz = 95,
  Aes = 99,  // WinZip AES: the real method sits in the 0x9901 extra field
};

// Extra field ids.
inline constexpr uint16_t kExtraZip64 = 0x0001;
inline constexpr uint16_t kExtraNtfs = 0x000a;
inline constexpr uint16_t kExtraTimestamp = 0x5455;  // Info-ZIP extended timestamp
inline constexpr uint16_t kExtraUnicodePath = 0x7075;
inline constexpr uint16_t kExtraAes = 0x9901;

// The MS-DOS attribute bit of a folder, in the low byte of the external
// attributes.
inline constexpr uint32_t kDosDirectory = 0x10;

// "Version made by" high byte and the version numbers we write.
inline constexpr uint16_t kHostUnix = 3;
inline constexpr uint16_t kVersionMadeBy = (kHostUnix << 8) | 45;  // 4.5, Zip64-aware
inline constexpr uint16_t kVersionDefault = 20;
inline constexpr uint16_t kVersionZip64 = 45;
inline constexpr uint16_t kVersionAes = 51;

// WinZip AES: salt lengths by key strength 1 (128), 2 (192), 3 (256 bits);
// then a 2-byte password verifier before the data and a 10-byte HMAC-SHA1
// code after it.
inline constexpr size_t kAesVerifierSize = 2;
inline constexpr size_t kAesMacSize = 10;
inline constexpr uint32_t kAesIterations = 1000;
inline constexpr uint8_t kAesStrengthMax = 3;
inline constexpr size_t kAesSaltMax = 16;
inline constexpr size_t aes_key_size(uint8_t strength) { return 8 + 8 * size_t(strength); }
inline constexpr size_t aes_salt_size(uint8_t strength) { return 4 + 4 * size_t(strength); }

// Traditional PKWARE encryption prefixes every entry with 12 bytes.
inline constexpr size_t kZipCryptoHeaderSize = 12;

// Classic field overflow markers.
inline constexpr uint32_t kMax32 = 0xFFFFFFFF;
inline constexpr uint16_t kMax16 = 0xFFFF;

// Calls fn(id, body) for each well-formed field of an extra-field block;
// stops at the first field that overruns the block.
template <class Fn>
void for_each_extra(std::span<const uint8_t> extra, Fn&& fn) {
  size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    uint16_t id = base::load_le16(&extra[pos]);
    size_t len = base::load_le16(&extra[pos + 2]);
    if (pos + 4 + len > extra.size()) break;
    fn(id, extra.subspan(pos + 4, len));
    pos += 4 + len;
  }
}

}  // namespace morvane::formats::zip
