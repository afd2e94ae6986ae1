/*
 * Collects record text in one static buffer between large writes.
 */
#include "common/record_text.h"

namespace {

char record_buffer[RECORD_BUFFER_SIZE];

}  // namespace

char* record_output::room(size_t n) {
  if (RECORD_BUFFER_SIZE - used < n) flush();
  return record_buffer + used;
}

void record_output::used_up_to(const char* end) { used = static_cast<size_t>(end - record_buffer); }

// The buffer is emptied even after a failed write, so room() still returns valid space.
void record_output::flush() {
  if (used != 0 && !failed && !output_write(out, record_buffer, used)) failed = true;
  used = 0;
}
