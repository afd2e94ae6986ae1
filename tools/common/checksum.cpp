#include "common/checksum.h"

#include <array>

namespace {

constexpr uint32_t CRC32_REFLECTED_POLY = 0xEDB88320u;  // 0x04C11DB7 with its bits reversed
constexpr uint32_t CRC32_POLY = 0x04C11DB7u;
constexpr uint16_t CRC16_POLY = 0x1021u;

// Slice k of the reflected CRC-32: the register's change for a byte that
// stands k bytes before the end of an 8-byte step.
using crc32_slices = std::array<std::array<uint32_t, 256>, 8>;

constexpr crc32_slices make_reflected_slices() {
  crc32_slices t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ CRC32_REFLECTED_POLY : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b)
    for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr std::array<uint32_t, 256> make_crc32_msb_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b << 24;
    for (int i = 0; i < 8; ++i) c = (c & 0x80000000u) ? (c << 1) ^ CRC32_POLY : c << 1;
    t[b] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b << 8;
    for (int i = 0; i < 8; ++i) c = (c & 0x8000u) ? (c << 1) ^ CRC16_POLY : c << 1;
    t[b] = static_cast<uint16_t>(c);
  }
  return t;
}

constexpr crc32_slices REFLECTED = make_reflected_slices();
constexpr std::array<uint32_t, 256> CRC32_MSB = make_crc32_msb_table();
constexpr std::array<uint16_t, 256> CRC16 = make_crc16_table();

uint32_t crc32_reflected(uint32_t c, const uint8_t* p, size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    // Little-endian loads, assembled byte by byte so that any host agrees.
    uint32_t low = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    uint32_t high = uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
    c = REFLECTED[7][low & 0xFF] ^ REFLECTED[6][(low >> 8) & 0xFF] ^ REFLECTED[5][(low >> 16) & 0xFF] ^
        REFLECTED[4][low >> 24] ^ REFLECTED[3][high & 0xFF] ^ REFLECTED[2][(high >> 8) & 0xFF] ^
        REFLECTED[1][(high >> 16) & 0xFF] ^ REFLECTED[0][high >> 24];
  }
  for (; n > 0; --n, ++p) c = (c >> 8) ^ REFLECTED[0][(c ^ *p) & 0xFF];
  return c;
}

uint32_t crc32_msb(uint32_t c, const uint8_t* p, size_t n) {
  for (; n > 0; --n, ++p) c = (c << 8) ^ CRC32_MSB[((c >> 24) ^ *p) & 0xFF];
  return c;
}

uint32_t crc16(uint32_t c, const uint8_t* p, size_t n) {
  for (; n > 0; --n, ++p) c = ((c << 8) ^ CRC16[((c >> 8) ^ *p) & 0xFF]) & 0xFFFF;
  return c;
}

struct checksum_entry {
  std::string_view name;
  checksum_kind kind;
  uint32_t width;
  uint32_t init;
};

constexpr checksum_entry CHECKSUMS[] = {
    {"crc32", CHECKSUM_CRC32, 4, 0xFFFFFFFFu},
    {"crc32-mpeg2", CHECKSUM_CRC32_MPEG2, 4, 0xFFFFFFFFu},
    {"crc16-ccitt", CHECKSUM_CRC16_CCITT, 2, 0xFFFFu},
    {"crc16-xmodem", CHECKSUM_CRC16_XMODEM, 2, 0},
    {"sum8", CHECKSUM_SUM8, 1, 0},
};

const checksum_entry* entry_of(checksum_kind kind) {
  for (const checksum_entry& e : CHECKSUMS)
    if (e.kind == kind) return &e;
  return nullptr;
}

}  // namespace

checksum_kind checksum_by_name(std::string_view name) {
  for (const checksum_entry& e : CHECKSUMS)
    if (e.name == name) return e.kind;
  return CHECKSUM_NONE;
}

const char* checksum_name(checksum_kind kind) {
  const checksum_entry* e = entry_of(kind);
  return e != nullptr ? e->name.data() : "none";
}

uint32_t checksum_width(checksum_kind kind) {
  const checksum_entry* e = entry_of(kind);
  return e != nullptr ? e->width : 0;
}

checksum_state checksum_begin(checksum_kind kind) {
  const checksum_entry* e = entry_of(kind);
  return {kind, e != nullptr ? e->init : 0};
}

void checksum_update(checksum_state* s, const uint8_t* bytes, size_t n) {
  switch (s->kind) {
    case CHECKSUM_NONE: break;
    case CHECKSUM_CRC32: s->value = crc32_reflected(s->value, bytes, n); break;
    case CHECKSUM_CRC32_MPEG2: s->value = crc32_msb(s->value, bytes, n); break;
    case CHECKSUM_CRC16_CCITT:
    case CHECKSUM_CRC16_XMODEM: s->value = crc16(s->value, bytes, n); break;
    case CHECKSUM_SUM8:
      for (size_t i = 0; i < n; ++i) s->value += bytes[i];
      s->value &= 0xFF;
      break;
  }
}

uint32_t checksum_value(const checksum_state& s) {
  switch (s.kind) {
    case CHECKSUM_CRC32: return s.value ^ 0xFFFFFFFFu;
    case CHECKSUM_SUM8: return (0x100 - s.value) & 0xFF;
    default: return s.value;
  }
}
