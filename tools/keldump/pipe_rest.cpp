// What a pipe gives behind the object, read on and kept (pipe_rest.h).
#include "keldump/pipe_rest.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "objfile/reader.h"
#include "system/platform.h"

namespace {

using byte_span = std::span<const uint8_t>;

// Runs at least this long are kept as runs; shorter ones cost less as bytes.
constexpr size_t KEPT_RUN = 64;

// Index just past the run of equal bytes that starts at `at`, which must lie inside the span: for
// 5 5 7 and at 0 it is 2. The result is always greater than `at`, so the loop below moves forward.
size_t run_end(byte_span bytes, size_t at) {
  uint8_t value = bytes[at];
  return static_cast<size_t>(
      std::find_if(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end(), [value](uint8_t b) { return b != value; }) -
      bytes.begin());
}

}  // namespace

// The last run of each block is held back, so a run split between blocks is kept as one. With ten
// zeros held and 0 0 7 7 coming in, the count grows to 12, the zeros are stored, and two 7s are
// held.
bool keldump_keep(keldump_kept_bytes* k, byte_span bytes) {
  if (bytes.empty()) return true;
  size_t at = 0;
  if (k->run_count > 0) {
    at = bytes[0] == k->run_value ? run_end(bytes, 0) : 0;
    k->run_count += at;
    if (at == bytes.size()) return true;
    if (!byte_store_run(&k->store, k->run_count, k->run_value)) return false;
    k->run_count = 0;
  }
  size_t plain = at;  // the first byte not yet kept
  for (;;) {
    size_t end = run_end(bytes, at);
    bool last = end == bytes.size();
    if (last || end - at >= KEPT_RUN) {
      // The short runs gathered since `plain` go in first, which keeps the store in input order.
      if (!byte_store_bytes(&k->store, bytes.data() + plain, at - plain)) return false;
      if (last) {
        k->run_value = bytes[at];
        k->run_count = end - at;
        return true;
      }
      if (!byte_store_run(&k->store, end - at, bytes[at])) return false;
      plain = end;
    }
    at = end;
  }
}

bool keldump_keep_end(keldump_kept_bytes* k) {
  if (k->run_count > 0 && !byte_store_run(&k->store, k->run_count, k->run_value)) return false;
  return byte_store_finish(&k->store);
}

bool keldump_read_on(platform_input* input, std::vector<uint8_t>* into) {
  constexpr size_t READ_ON = size_t{256} << 10;
  into->resize(READ_ON);
  size_t got = 0;
  // On failure `into` still has its full 256 KiB size, so its contents count only after a true
  // return.
  if (platform_status status = platform_input_read_on(input, into->data(), into->size(), &got)) {
    obj_errno = OBJ_READ_FAILED;
    errno = platform_errno_of(status);
    return false;
  }
  into->resize(got);
  return true;
}
