// Fuzz target for the S-record reader: any bytes as an S-record file,
// checked as record_read_check.h describes.
//
// Run: fuzz_srec_read -close_fd_mask=3 corpus/srec_read
#include <cstddef>
#include <cstdint>

#include "record_read_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  record_read_check::check(data, size, RECORD_S_RECORD);
  return 0;
}
