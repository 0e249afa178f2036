// Little-endian loads and stores for the on-disk records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace morvane::base {

// Builds integers from bytes, lowest first, and back by shifts, so neither the host's byte order
// nor the pointer's alignment matters. The callers vouch for the buffer's length; the appending
// forms go through a small local array.
inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load_le32(const uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a p[3] of 0x80 or more would reach the
  // sign bit.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t load_le64(const uint8_t* p) { return uint64_t(load_le32(p)) | (uint64_t(load_le32(p + 4)) << 32); }

inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  // 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Appends to a byte string (used to build records in memory).
template <class Buf>
inline void put_le16(Buf& b, uint16_t v) {
  uint8_t t[2];
  store_le16(t, v);
  b.insert(b.end(), t, t + 2);
}
template <class Buf>
inline void put_le32(Buf& b, uint32_t v) {
  uint8_t t[4];
  store_le32(t, v);
  b.insert(b.end(), t, t + 4);
}
template <class Buf>
inline void put_le64(Buf& b, uint64_t v) {
  uint8_t t[8];
  store_le64(t, v);
  b.insert(b.end(), t, t + 8);
}

}  // namespace morvane::base
