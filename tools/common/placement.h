// Where code, data and bss lie in the target's 32-bit address space.
//
// The code starts at the origin (never rounded); data and bss each start at
// the next multiple of the alignment behind what precedes them. gap_length is
// the count of bytes between the end of the code and the data base: the
// image's gap run (common/image.h), zeros unless --gap-fill, which every
// writer writes or, with --skip-gap, leaves out.
//
// Everything is computed in 64 bits so that nothing wraps silently: a code
// end, data base, data end or bss base past 0xFFFFFFFF is reported instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct placement {
  uint32_t code_base = 0;
  uint32_t data_base = 0;
  uint32_t bss_base = 0;
  uint32_t gap_length = 0;
  uint64_t unplaceable = 0;  // when refused: the base that does not fit 32 bits
};

enum placement_status {
  PLACEMENT_OK,
  PLACEMENT_CODE_TOO_HIGH,       // the code's last byte would lie past 0xFFFFFFFF
  PLACEMENT_DATA_BASE_TOO_HIGH,  // the code fits, but the aligned data base is 2^32 or more
  PLACEMENT_DATA_TOO_HIGH,       // the data's last byte would lie past 0xFFFFFFFF
  PLACEMENT_BSS_TOO_HIGH,        // the data fits, but the aligned bss base is 2^32 or more
};

// What a refusal says cannot be placed: "the code would lie past address
// 0xFFFFFFFF", "the data base would be 0x100000000", ...
std::string placement_refusal(placement_status status, const placement& place);

// The report of a placement, each line behind `lead` (the programs print
// them as they are, keldump as comments): "relocating NAME: origin=..., align=..."
// before the object is placed, and the three bases after. Nothing where out
// is null (a quiet run).
void placement_report_start(FILE* out, const char* lead, const char* name, uint32_t origin, uint32_t align);
void placement_report_bases(FILE* out, const char* lead, const placement& place);

// align must be 1 .. 2^31 - 1 (the command line refuses anything else).
placement_status placement_compute(uint32_t origin, uint32_t align, uint32_t code_length, uint32_t data_length,
                                   placement* out);
