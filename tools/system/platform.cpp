// What both systems do alike, over each system's primitives
// (platform_internal.h).
#include "system/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "system/platform_internal.h"
#include "system/signals.h"

namespace {

// Files are copied in blocks of at most this size where they pass through
// user memory: large enough for few system calls, small enough to stay in
// cache, and one huge page where the system has them (its 512 faults of
// 4 KiB would cost more than the copy of a 16 MiB segment here).
constexpr size_t COPY_BLOCK = 2 << 20;

// The block a copy of `length` bytes goes through: no larger than the copy,
// so that a small object costs neither the huge page's mapping nor its
// zeroing; it grows to COPY_BLOCK with the copies and is kept to the end.
uint8_t* copy_block_for(uint64_t length, size_t* size) {
  // The one block is shared by every copy: it is valid until a larger copy replaces it, and its
  // contents never outlast a copy.
  static uint8_t* block = nullptr;
  static size_t block_size = 0;
  size_t wanted = length < COPY_BLOCK ? static_cast<size_t>(length) : COPY_BLOCK;
  // The old block is freed before the new one is allocated, as its bytes are not needed and both
  // need not exist at once. A failed allocation leaves null and size 0, so the next copy tries
  // again.
  if (wanted > block_size) {
    std::free(block);
    block = platform_allocate_large(wanted);
    block_size = block != nullptr ? wanted : 0;
  }
  *size = block_size;
  return block;
}

}  // namespace

bool platform_ready_to_write(platform_output_state* out) {
  if (!out->empty_first) return true;
  // Cleared before the attempt, so that the file is emptied once and not again under bytes already
  // written.
  out->empty_first = false;
  return platform_empty(out->fd) || platform_output_failed(out, errno);
}

std::string_view base_name(std::string_view path) {
  // A path without '/' comes back whole; one that ends in '/' gives an empty view.
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void platform_temporary_name(char (&name)[64]) {
  static unsigned counter = 0;
  // The counter keeps names apart when the clock has not moved between two calls. With 32-bit
  // unsigned and 64-bit long the longest name has 7+8+1+16+1+8+4 = 45 characters, which fits with
  // its end.
  std::snprintf(name, sizeof name, ".kelmo-%x-%lx-%x.tmp", platform_process_id(), platform_clock_ticks(), counter++);
}

namespace {

platform_status write_all(platform_output_state* out, const void* bytes, size_t length) {
  if (!platform_ready_to_write(out)) return out->error;
  int fd = platform_write_target(*out);
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    long long n = platform_write_some(fd, p, length);
    // A write of 0 bytes leaves no errno of its own, so 0 is passed on and recorded as EIO.
    if (n <= 0) return platform_output_failure(out, n < 0 ? errno : 0);
    p += n;
    length -= static_cast<size_t>(n);
    // Bytes now lie behind any earlier hole, so the file's size already covers it.
    out->ends_in_hole = false;
  }
  return 0;
}

}  // namespace

platform_status platform_output_write(platform_output* out, const void* bytes, size_t length) {
  return write_all(platform_output_state_of(out), bytes, length);
}

bool platform_output_skip(platform_output* output, uint64_t length) {
  platform_output_state* out = platform_output_state_of(output);
  // A larger length would turn negative as a signed file offset.
  if (!out->seekable || length > static_cast<uint64_t>(INT64_MAX)) return false;
  // Emptying also rewinds the file, so it has to come before the seek.
  if (!platform_ready_to_write(out)) return false;
  if (!platform_seek_forward(platform_write_target(*out), length)) return false;
  out->ends_in_hole = true;
  return true;
}

platform_copy_status platform_copy_through_memory(platform_output_state* out, const platform_input* from,
                                                  uint64_t offset, uint64_t length) {
  // Needed before the block is asked for: a first copy of 0 bytes would get a null block and be
  // reported as ENOMEM.
  if (length == 0) return {};
  size_t block_size = 0;
  uint8_t* block = copy_block_for(length, &block_size);
  if (block == nullptr) return {0, platform_output_failure(out, ENOMEM)};
  while (length > 0) {
    // The block may be larger or smaller than what is left: 5 MiB go through a 2 MiB block as 2, 2
    // and 1.
    size_t n = length < block_size ? static_cast<size_t>(length) : block_size;
    if (platform_status read = platform_read_at(from, block, n, offset)) return {read, 0};
    if (platform_status written = write_all(out, block, n)) return {0, written};
    offset += n;
    length -= n;
  }
  return {};
}

platform_copy_status platform_output_copy(platform_output* output, const platform_input* in, uint64_t offset,
                                          uint64_t length) {
  if (length == 0) return {};
  platform_output_state* out = platform_output_state_of(output);
  if (!platform_ready_to_write(out)) return {0, out->error};
  if (in->bytes != nullptr) {
    // Subtracting avoids a sum that could wrap: with size 100 and offset 90, a length of 20 is
    // refused because only 10 remain.
    if (offset > in->size || length > in->size - offset) return {PLATFORM_END_OF_FILE, 0};
    return {0, write_all(out, in->bytes + offset, static_cast<size_t>(length))};
  }
  uint64_t done = 0;
  platform_copy_status status = platform_copy_in_kernel(out, in, offset, length, &done);
  if (status.input != 0 || status.output != 0 || done == length) return status;
  // The kernel has moved the output's position by done, so only the input offset needs adjusting:
  // after 4 of 10 MiB, the last 6 are read from offset + 4 MiB.
  return platform_copy_through_memory(out, in, offset + done, length - done);
}

platform_status platform_read_at(const platform_input* in, void* buffer, size_t length, uint64_t offset) {
  if (in->bytes == nullptr) return platform_read_file_at(in->fd, buffer, length, offset);
  if (offset > in->size || length > in->size - offset) return PLATFORM_END_OF_FILE;
  std::memcpy(buffer, in->bytes + offset, length);
  return 0;
}

int platform_read_whole(platform_input* in, platform_input_check check) {
  constexpr uint64_t LIMIT = uint64_t{1} << 31;
  uint64_t capacity = 0;
  for (;;) {
    // Capacity runs 64 KiB, 128 KiB and so on up to 2 GiB. An input of exactly 2 GiB also sets
    // more_behind, since its end has not been met yet.
    if (in->size == capacity) {
      if (capacity == LIMIT) {
        in->more_behind = true;
        return 0;
      }
      uint64_t grown = capacity == 0 ? 64 * 1024 : capacity * 2;
      if (grown > LIMIT) grown = LIMIT;
      auto* bytes = static_cast<uint8_t*>(std::realloc(in->bytes, static_cast<size_t>(grown)));
      // in->bytes still owns the old block here, and platform_input_close frees it.
      if (bytes == nullptr) return ENOMEM;
      in->bytes = bytes;
      capacity = grown;
    }
    long long n = platform_read_some(in->fd, in->bytes + in->size, static_cast<size_t>(capacity - in->size));
    if (n < 0) return errno;
    if (n == 0) return 0;
    in->size += static_cast<uint64_t>(n);
    // The check sees everything held so far, not just the latest read, and runs again after each
    // read.
    if (check != nullptr && !check(in->bytes, static_cast<size_t>(in->size))) {
      in->more_behind = true;
      return 0;
    }
  }
}

platform_status platform_input_read_on(platform_input* in, void* buffer, size_t length, size_t* got) {
  *got = 0;
  // A read of 0 bytes would look like the end and clear more_behind too early.
  if (!in->more_behind || length == 0) return 0;
  long long n = platform_read_some(in->fd, buffer, length);
  if (n < 0) return errno;
  // Once the end is met, the file is not read again: a terminal would wait
  // for more.
  if (n == 0) in->more_behind = false;
  *got = static_cast<size_t>(n);
  return 0;
}

namespace {

const char* out_of_memory_program = "";
const char* out_of_memory_file = nullptr;

}  // namespace

void platform_end_out_of_memory() {
  if (out_of_memory_file != nullptr)
    std::fprintf(stderr, "%s: %s: out of memory\n", out_of_memory_program, out_of_memory_file);
  else
    std::fprintf(stderr, "%s: out of memory\n", out_of_memory_program);
  platform_remove_left_behind();
  // This must not return: operator new would call the handler again for as long as the allocation
  // fails.
  std::exit(1);
}

void platform_end_when_out_of_memory(const char* program) {
  out_of_memory_program = program;
  // new (std::nothrow) calls this handler too, so once it is set such an allocation ends the run
  // before null can be returned.
  std::set_new_handler(platform_end_out_of_memory);
}

void platform_out_of_memory_concerns(const char* file) { out_of_memory_file = file; }

platform_status platform_text_standard_input(platform_text** text) {
  *text = new (std::nothrow) platform_text{};
  if (*text == nullptr) return ENOMEM;
  (*text)->stream = stdin;
  (*text)->standard_input = true;
  platform_binary_stream(stdin);
  platform_note_text_state(*text);
  return 0;
}

FILE* platform_text_stream(const platform_text* text) { return text->stream; }

bool platform_text_changed(const platform_text* text) {
  if (!text->regular) return false;
  // The copy borrows the same stream, so the state is taken anew from the open file while the
  // values noted at the open stay untouched.
  platform_text now = *text;
  platform_note_text_state(&now);
  return !now.regular || now.size != text->size || now.modified != text->modified || now.changed != text->changed;
}

void platform_text_close(platform_text* text) {
  if (text == nullptr) return;
  if (text->stream != nullptr && !text->standard_input) std::fclose(text->stream);
  delete text;
}

// --- work beside the caller ---------------------------------------------------

struct platform_beside {
  std::thread thread;
};

namespace {
platform_beside beside_slot;
}  // namespace

platform_beside* platform_beside_start(void (*work)(void*), void* argument) {
  // Started while the ending signals are held: the thread keeps them held
  // for its life, so that they reach only the caller.
  signals_held held;
  try {
    beside_slot.thread = std::thread(work, argument);
    return &beside_slot;
  } catch (const std::system_error&) {
    work(argument);  // no thread to be had: the work is done here
    return nullptr;
  }
}

void platform_beside_wait(platform_beside* beside) {
  if (beside != nullptr && beside->thread.joinable()) beside->thread.join();
}
