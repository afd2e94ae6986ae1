/*
 * Checks how placement_compute lays out code, data and bss from an origin, an alignment and two
 * lengths, and when it refuses. One table holds placements that fit, with the expected bases and
 * gap; the other holds inputs that reach past the 32-bit address range, with the expected status.
 * Both tests walk their table and pass a fresh placement as the output argument, so no case leans
 * on the one before.
 */
#include <gtest/gtest.h>

#include "common/placement.h"

namespace {

struct placement_case {
  const char* what;
  uint32_t origin, align, code_length, data_length;
  uint32_t code_base, data_base, bss_base, gap_length;
};

// Bases round up to a multiple of align counted from address 0, not from the origin: code at 0x100
// with 0x35 bytes ends at 0x135, so data starts at 0x140 after a gap of 11. The alignment need not
// be a power of two, as 0x7FFFFFFF shows.
const placement_case PLACEMENTS[] = {
    {"worked example", 0x100, 16, 0x35, 0x10, 0x100, 0x140, 0x150, 11},
    {"unaligned data end rounds the bss", 0, 16, 0x35, 0x11, 0, 0x40, 0x60, 11},
    {"alignment 1 packs everything", 0x100, 1, 0x35, 0x11, 0x100, 0x135, 0x146, 0},
    {"aligned code end needs no gap", 0, 16, 0x40, 4, 0, 0x40, 0x50, 0},
    {"largest gap is align - 1", 0, 16, 1, 0, 0, 0x10, 0x10, 15},
    {"empty code rounds the origin", 0x100, 0x200, 0, 0, 0x100, 0x200, 0x200, 0x100},
    {"origin itself is never rounded", 0x103, 16, 0, 0, 0x103, 0x110, 0x110, 0xD},
    {"origin above 2^31 that does not wrap", 0xFFFF0000, 16, 0x10, 0x10, 0xFFFF0000, 0xFFFF0010, 0xFFFF0020, 0},
    {"largest alignment", 0, 0x7FFFFFFF, 1, 1, 0, 0x7FFFFFFF, 0xFFFFFFFE, 0x7FFFFFFE},
    {"data ending on the last address", 0xFFFFFFF0, 1, 0, 0xF, 0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFFF, 0},
};

TEST(Placement, PlacesCodeDataAndBss) {
  for (const auto& c : PLACEMENTS) {
    SCOPED_TRACE(c.what);
    placement p;
    ASSERT_EQ(placement_compute(c.origin, c.align, c.code_length, c.data_length, &p), PLACEMENT_OK);
    EXPECT_EQ(p.code_base, c.code_base);
    EXPECT_EQ(p.data_base, c.data_base);
    EXPECT_EQ(p.bss_base, c.bss_base);
    EXPECT_EQ(p.gap_length, c.gap_length);
    EXPECT_LT(p.gap_length, c.align);
  }
}

TEST(Placement, RefusesWhatWouldPassFourGigabytes) {
  struct refusal {
    uint32_t origin, align, code_length, data_length;
    placement_status status;
    uint64_t unplaceable;  // the base named in the refusal, where one is
  };
  // Code may end exactly at 2^32, yet the data base that would then be 2^32 is refused, even with
  // no data to place.
  const refusal cases[] = {
      {0xFFFFFFFF, 2, 2, 0, PLACEMENT_CODE_TOO_HIGH, 0},                       // last code byte at 2^32
      {0xFFFF0000, 16, 0x10000, 0, PLACEMENT_DATA_BASE_TOO_HIGH, 1ull << 32},  // code ends exactly at 2^32
      {0xFFFFFFF0, 16, 1, 0, PLACEMENT_DATA_BASE_TOO_HIGH, 1ull << 32},        // data base rounds up to 2^32
      {0x80000000, 1, 0x7FFFFFFF, 0x7FFFFFFF, PLACEMENT_DATA_TOO_HIGH, 0},
      {0xFFFFFFF0, 1, 0, 0x11, PLACEMENT_DATA_TOO_HIGH, 0},
      {0xFFFFFFF0, 1, 0, 0x10, PLACEMENT_BSS_TOO_HIGH, 1ull << 32},  // data ends exactly at 2^32
      {0xFFFFFFF0, 16, 0, 1, PLACEMENT_BSS_TOO_HIGH, 1ull << 32},
      {0xFFFFFFF0, 16, 0, 0xF, PLACEMENT_BSS_TOO_HIGH, 1ull << 32},  // data end 0xFFFFFFFF rounds up
  };
  for (const auto& c : cases) {
    placement p;
    EXPECT_EQ(placement_compute(c.origin, c.align, c.code_length, c.data_length, &p), c.status)
        << std::hex << c.origin << " " << c.align << " " << c.code_length << " " << c.data_length;
    if (c.unplaceable != 0) {
      EXPECT_EQ(p.unplaceable, c.unplaceable);
    }
  }
}

}  // namespace
