#include "common/checksum.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KEL_CRC32_CARRYLESS 1
#endif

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

#if KEL_CRC32_CARRYLESS
// The reflected CRC-32 by carry-less multiplication: four 16-byte lanes
// folded 64 bytes a step, folded into one, then reduced to 32 bits (Barrett).
// The constants are x^k mod P for the fold distances (bit-reflected, as the
// CRC is): k1, k2 for 64 bytes (512 + 32 and 512 - 32 bits), k3, k4 for 16
// bytes, k5 for the 64-to-32-bit step, and P with its Barrett quotient u.
// Processors without the instruction take the tables (checksum_update
// asks at run time).
#define KEL_CARRYLESS __attribute__((target("pclmul,sse4.1")))

KEL_CARRYLESS inline __m128i load16(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x folded over 128 + 32 or 512 + 32 bits (k), onto the next 16 bytes.
KEL_CARRYLESS inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

KEL_CARRYLESS uint32_t crc32_carryless(uint32_t c, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; n -= 64, p += 64) {
    x1 = fold16(x1, k1k2, load16(p));
    x2 = fold16(x2, k1k2, load16(p + 16));
    x3 = fold16(x3, k1k2, load16(p + 32));
    x4 = fold16(x4, k1k2, load16(p + 48));
  }
  x1 = fold16(x1, k3k4, x2);
  x1 = fold16(x1, k3k4, x3);
  x1 = fold16(x1, k3k4, x4);
  for (; n >= 16; n -= 16, p += 16) x1 = fold16(x1, k3k4, load16(p));
  // 128 bits to 64, 64 to 32, then Barrett.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  c = static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
  return crc32_reflected(c, p, n);
}

bool has_carryless() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

uint32_t crc32_msb(uint32_t c, const uint8_t* p, size_t n) {
  for (; n > 0; --n, ++p) c = (c << 8) ^ CRC32_MSB[((c >> 24) ^ *p) & 0xFF];
  return c;
}

uint32_t crc16(uint32_t c, const uint8_t* p, size_t n) {
  for (; n > 0; --n, ++p) c = ((c << 8) ^ CRC16[((c >> 8) ^ *p) & 0xFF]) & 0xFFFF;
  return c;
}

// --- runs of zeros -------------------------------------------------------------
//
// A CRC's register is a polynomial over GF(2) (bit i the coefficient of
// x^i, or of x^(width-1-i) where the CRC is reflected), and a zero byte
// multiplies it by x^8 modulo the CRC's polynomial. n zero bytes multiply
// it by x^(8n), which squaring reaches in log2(n) steps (zlib combines CRCs
// the same way).

// a * b modulo poly (its x^width term implied), bits from the highest down.
uint32_t multiply_modulo(uint32_t a, uint32_t b, uint32_t poly, uint32_t width) {
  const uint32_t top = uint32_t{1} << (width - 1);
  const uint32_t mask = top | (top - 1);
  uint32_t product = 0;
  for (uint32_t bit = top; bit != 0; bit >>= 1) {
    product = (product & top) ? ((product << 1) ^ poly) & mask : (product << 1) & mask;
    if (a & bit) product ^= b;
  }
  return product;
}

uint32_t reflect(uint32_t value, uint32_t width) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < width; ++i, value >>= 1) out = (out << 1) | (value & 1);
  return out;
}

uint32_t crc_after_zeros(uint32_t reg, uint64_t n, uint32_t poly, uint32_t width, bool reflected) {
  if (reflected) reg = reflect(reg, width);
  uint32_t power = 0x100;  // x^8: one zero byte
  for (; n != 0; n >>= 1) {
    if (n & 1) reg = multiply_modulo(reg, power, poly, width);
    power = multiply_modulo(power, power, poly, width);
  }
  return reflected ? reflect(reg, width) : reg;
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

std::span<const std::string_view> checksum_names() {
  static constexpr auto NAMES = [] {
    std::array<std::string_view, std::size(CHECKSUMS)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = CHECKSUMS[i].name;
    return names;
  }();
  return NAMES;
}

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
    case CHECKSUM_CRC32:
#if KEL_CRC32_CARRYLESS
      if (n >= 64 && has_carryless()) {
        s->value = crc32_carryless(s->value, bytes, n);
        break;
      }
#endif
      s->value = crc32_reflected(s->value, bytes, n);
      break;
    case CHECKSUM_CRC32_MPEG2: s->value = crc32_msb(s->value, bytes, n); break;
    case CHECKSUM_CRC16_CCITT:
    case CHECKSUM_CRC16_XMODEM: s->value = crc16(s->value, bytes, n); break;
    case CHECKSUM_SUM8: {
      // A local sum: the compiler adds many bytes at a time.
      uint32_t sum = 0;
      for (size_t i = 0; i < n; ++i) sum += bytes[i];
      s->value = (s->value + sum) & 0xFF;
      break;
    }
  }
}

void checksum_update_zeros(checksum_state* s, uint64_t n) {
  switch (s->kind) {
    case CHECKSUM_NONE:
    case CHECKSUM_SUM8: break;  // zeros add nothing
    case CHECKSUM_CRC32: s->value = crc_after_zeros(s->value, n, CRC32_POLY, 32, true); break;
    case CHECKSUM_CRC32_MPEG2: s->value = crc_after_zeros(s->value, n, CRC32_POLY, 32, false); break;
    case CHECKSUM_CRC16_CCITT:
    case CHECKSUM_CRC16_XMODEM: s->value = crc_after_zeros(s->value, n, CRC16_POLY, 16, false); break;
  }
}

uint32_t checksum_value(const checksum_state& s) {
  switch (s.kind) {
    case CHECKSUM_CRC32: return s.value ^ 0xFFFFFFFFu;
    case CHECKSUM_SUM8: return (0x100 - s.value) & 0xFF;
    default: return s.value;
  }
}
