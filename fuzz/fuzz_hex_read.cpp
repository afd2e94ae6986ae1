// Fuzz target for the Intel HEX reader: any bytes as an Intel HEX file,
// checked as record_read_check.h describes.
//
// Run: fuzz_hex_read -close_fd_mask=3 corpus/hex_read
#include <cstddef>
#include <cstdint>

#include "record_read_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  record_read_check::check(data, size, RECORD_INTEL_HEX);
  return 0;
}
