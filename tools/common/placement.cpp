/*
 * Lays code, data and bss one behind the other in 64-bit arithmetic, stopping at the first part
 * that does not fit, and words the result for the user. A status other than PLACEMENT_OK goes to
 * placement_refusal with the same placement; the bases may be reported only after PLACEMENT_OK.
 */
#include "common/placement.h"

#include <cstdio>

namespace {

constexpr uint64_t ADDRESS_LIMIT = uint64_t{1} << 32;

// Works by remainder, so align need not be a power of two (10 with align 4 or 3 gives 12), but it
// must not be 0.
uint64_t round_up(uint64_t value, uint32_t align) {
  uint64_t r = value % align;
  return r == 0 ? value : value + (align - r);
}

}  // namespace

placement_status placement_compute(uint32_t origin, uint32_t align, uint32_t code_length, uint32_t data_length,
                                   placement* out) {
  // An end may be 2^32 itself (the last byte is then 0xFFFFFFFF); a base may not.
  uint64_t code_end = uint64_t{origin} + code_length;
  if (code_end > ADDRESS_LIMIT) return PLACEMENT_CODE_TOO_HIGH;
  uint64_t data_base = round_up(code_end, align);
  // Code that ends exactly at 2^32 passes the check above but is refused here, even when there is
  // no data.
  if (data_base >= ADDRESS_LIMIT) {
    out->unplaceable = data_base;
    return PLACEMENT_DATA_BASE_TOO_HIGH;
  }
  uint64_t data_end = data_base + data_length;
  if (data_end > ADDRESS_LIMIT) return PLACEMENT_DATA_TOO_HIGH;
  uint64_t bss_base = round_up(data_end, align);
  if (bss_base >= ADDRESS_LIMIT) {
    out->unplaceable = bss_base;
    return PLACEMENT_BSS_TOO_HIGH;
  }

  // The bases are stored only once everything fits, so the casts lose nothing. Origin 0x1000, code
  // length 0x105 and align 16 give data base 0x1110 and gap 0xB.
  out->code_base = origin;
  out->data_base = static_cast<uint32_t>(data_base);
  out->bss_base = static_cast<uint32_t>(bss_base);
  out->gap_length = static_cast<uint32_t>(data_base - code_end);
  return PLACEMENT_OK;
}

std::string placement_refusal(placement_status status, const placement& place) {
  if (status == PLACEMENT_DATA_BASE_TOO_HIGH) {
    char text[64];
    std::snprintf(text, sizeof text, "the data base would be 0x%llx",
                  static_cast<unsigned long long>(place.unplaceable));
    return text;
  }
  const char* what = status == PLACEMENT_CODE_TOO_HIGH ? "code" : status == PLACEMENT_DATA_TOO_HIGH ? "data" : "bss";
  return std::string("the ") + what + " would lie past address 0xFFFFFFFF";
}

void placement_report_start(FILE* out, const char* lead, const char* name, uint32_t origin, uint32_t align) {
  if (out == nullptr) return;
  std::fprintf(out, "%srelocating %s: origin=%x, align=%d\n", lead, name, origin, static_cast<int32_t>(align));
}

void placement_report_bases(FILE* out, const char* lead, const placement& place) {
  if (out == nullptr) return;
  std::fprintf(out, "%scode: %08x\n%sdata: %08x\n%sbss:  %08x\n", lead, place.code_base, lead, place.data_base, lead,
               place.bss_base);
}
