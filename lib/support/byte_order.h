// Little-endian integers in byte buffers: the one place that knows how a
// 16-bit or 32-bit value of the object format lies in memory.
//
//   uint8_t bytes[4];
//   support_le_store(bytes, 0x01020304u, 4);     // 04 03 02 01
//   uint32_t v = support_le_load(bytes, 4);      // 0x01020304 again
//
// Values are assembled and taken apart by shifting, so the result is the same
// on any host. Widths other than 1 to 4 are outside the interface.
#pragma once

#include <cstdint>

inline uint32_t support_le_load(const uint8_t* bytes, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

inline void support_le_store(uint8_t* bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFFu);
}

inline uint16_t support_le16_load(const uint8_t* bytes) { return static_cast<uint16_t>(support_le_load(bytes, 2)); }
inline uint32_t support_le32_load(const uint8_t* bytes) { return support_le_load(bytes, 4); }
