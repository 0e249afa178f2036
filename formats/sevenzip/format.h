// The 7z container's constants, shared by the reader and the writer.
//
// Layout of an archive:
//
//   +0   signature header (32 bytes)
//          6  signature 37 7A BC AF 27 1C
//          2  version (major 0, minor 4)
//          4  CRC-32 of the next 20 bytes
//          8  next-header offset, counted from the end of these 32 bytes
//          8  next-header size
//          4  next-header CRC-32
//   +32  packed streams (the compressed data of every folder)
//        the header, or an "encoded header": a small streams record that
//        describes where the packed (and often compressed or encrypted)
//        real header lies.
//
// Inside headers, numbers use a variable-length form: the count of leading
// one bits of the first byte says how many little-endian bytes follow, and
// the first byte's remaining low bits are the value's top bits.
#pragma once

#include "formats/times.h"

#include <cstdint>
#include <string_view>

namespace morvane::formats::sevenzip {

inline constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
inline constexpr uint32_t kSignatureHeaderSize = 32;
inline constexpr uint8_t kVersionMajor = 0;
inline constexpr uint8_t kVersionMinor = 4;

// Property ids of the header records.
enum Property : uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kAnti = 0x10,
  kName = 0x11,
  kCTime = 0x12,
  kATime = 0x13,
  kMTime = 0x14,
  kWinAttributes = 0x15,
  kComment = 0x16,
  kEncodedHeader = 0x17,
  kStartPos = 0x18,
  kDummy = 0x19,
};

// Coder (method) ids, stored big-endian in as few bytes as they need.
inline constexpr uint64_t kMethodCopy = 0x00;
inline constexpr uint64_t kMethodDelta = 0x03;
inline constexpr uint64_t kMethodX86 = 0x03030103;
inline constexpr uint64_t kMethodPpc = 0x03030205;
inline constexpr uint64_t kMethodIa64 = 0x03030401;
inline constexpr uint64_t kMethodArm = 0x03030501;
inline constexpr uint64_t kMethodArmThumb = 0x03030701;
inline constexpr uint64_t kMethodSparc = 0x03030805;
inline constexpr uint64_t kMethodArm64 = 0x0A;
inline constexpr uint64_t kMethodBcj2 = 0x0303011B;
inline constexpr uint64_t kMethodLzma = 0x030101;
inline constexpr uint64_t kMethodLzma2 = 0x21;
inline constexpr uint64_t kMethodDeflate = 0x040108;
inline constexpr uint64_t kMethodDeflate64 = 0x040109;
inline constexpr uint64_t kMethodBzip2 = 0x040202;
inline constexpr uint64_t kMethodAes = 0x06F10701;

// Windows attribute bits as stored; the high 16 bits carry the Unix mode
// when kAttribUnixExtension is set.
inline constexpr uint32_t kAttribReadOnly = 0x01;
inline constexpr uint32_t kAttribDirectory = 0x10;
inline constexpr uint32_t kAttribArchive = 0x20;
inline constexpr uint32_t kAttribUnixExtension = 0x8000;

// Seconds between 1601-01-01 (the stored time base, in 100 ns units) and 1970-01-01.

// The method's name for listings and errors, also for methods we do not
// decode ("PPMD"); an id nobody names shows as its hex digits.
std::string method_name(uint64_t id);

}  // namespace morvane::formats::sevenzip
