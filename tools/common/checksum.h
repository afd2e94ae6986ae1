// The checksums an image can carry (--checksum), by the names of the CRC
// catalogue that users look their parts up in:
//
//   crc32         CRC-32/ISO-HDLC (zlib's, Ethernet's): poly 0x04C11DB7
//                 reflected, init and xorout 0xFFFFFFFF
//   crc32-mpeg2   CRC-32/MPEG-2: poly 0x04C11DB7, init 0xFFFFFFFF, not
//                 reflected, xorout 0
//   crc16-ccitt   CRC-16/IBM-3740 (CCITT-FALSE): poly 0x1021, init 0xFFFF
//   crc16-xmodem  CRC-16/XMODEM: poly 0x1021, init 0
//   sum8          the byte that makes every covered byte plus itself add to
//                 0 modulo 256
//
//   checksum_state s = checksum_begin(CHECKSUM_CRC32);
//   checksum_update(&s, bytes, n);   // as often as the bytes come
//   checksum_update_zeros(&s, n);    // n zero bytes, without walking them
//   uint32_t value = checksum_value(s);
//
// The tables are built at compile time; CRC-32 reads eight bytes a step
// (slicing by 8), so that a checksum costs little beside writing the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum checksum_kind : uint8_t {
  CHECKSUM_NONE,
  CHECKSUM_CRC32,
  CHECKSUM_CRC32_MPEG2,
  CHECKSUM_CRC16_CCITT,
  CHECKSUM_CRC16_XMODEM,
  CHECKSUM_SUM8,
};

// The kind a name gives, or CHECKSUM_NONE.
checksum_kind checksum_by_name(std::string_view name);
// Every kind's name, in the table's order.
std::span<const std::string_view> checksum_names();
const char* checksum_name(checksum_kind kind);
// Bytes of the stored value: 4, 2 or 1.
uint32_t checksum_width(checksum_kind kind);

struct checksum_state {
  checksum_kind kind = CHECKSUM_NONE;
  uint32_t value = 0;  // the running register (or sum)
};

checksum_state checksum_begin(checksum_kind kind);
void checksum_update(checksum_state* s, const uint8_t* bytes, size_t n);
// As checksum_update over n zero bytes, in about log2(n) steps: a run of
// zeros of any length costs no more than a few bytes.
void checksum_update_zeros(checksum_state* s, uint64_t n);
// The value to store, in the low checksum_width bytes.
uint32_t checksum_value(const checksum_state& s);
