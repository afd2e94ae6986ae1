// The parts of the platform layer's types that both systems share, and the
// primitives each system gives platform.cpp, which builds on them what both
// systems do alike: the write loop, holes, copies through memory and the
// names of temporaries. What only one system's files share is in
// platform_posix.h or platform_windows.h. Not for use outside the platform
// files.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "system/platform.h"

struct platform_input {
  int fd = -1;
  uint8_t* bytes = nullptr;  // the whole file, where it cannot be positioned (its start, up to a stop)
  uint64_t size = 0;         // of bytes
  bool more_behind = false;  // reading stopped before the end: fd reads on behind bytes
};

struct platform_text {
  FILE* stream = nullptr;
  bool standard_input = false;  // not closed with the text
  bool regular = false;         // a regular file: the system tells its writes
  uint64_t size = 0;            // as it was opened
  int64_t modified = 0;         // modification time, as it was opened
  int64_t changed = 0;          // change time (POSIX), as it was opened
};

// What both systems keep of an output while it is written, and all that
// platform.cpp writes through. Each system's file defines platform_output as
// one of these with what that system needs besides (the directory and the
// names on POSIX, the paths on Windows); platform_output_state_of gives this
// part where platform_output is incomplete.
struct platform_output_state {
  int fd = -1;                // the output as opened
  int temp_fd = -1;           // the temporary that replaces it; -1: writing in place
  bool empty_first = false;   // a regular file written in place, not yet emptied
  bool seekable = false;      // a regular file: zeros can be left as a hole
  bool ends_in_hole = false;  // the size still has to be set at the end
  int error = 0;              // errno value of the first failure
};

platform_output_state* platform_output_state_of(platform_output* out);

// Reads at a position of a file, going on after short reads.
platform_status platform_read_file_at(int fd, void* buffer, size_t length, uint64_t offset);
// What one read call transfers (0 at the end, less: it failed, errno set).
long long platform_read_some(int fd, void* buffer, size_t length);
// What one write call transfers (0 or less: it failed, errno set).
long long platform_write_some(int fd, const void* bytes, size_t length);
// Moves the file position length bytes on.
bool platform_seek_forward(int fd, uint64_t length);
// Sets the size of the file to its current position.
bool platform_end_at_position(int fd);
// Empties a regular file written in place and rewinds it.
bool platform_empty(int fd);
// The process's id and a clock that moves between two runs' temporaries.
unsigned platform_process_id();
unsigned long platform_clock_ticks();

// Copies inside the kernel where the system can and that is the cheaper
// way (see platform_posix.cpp): *done is what it copied, all of it, or less
// where the rest has to go through memory (no failure then).
platform_copy_status platform_copy_in_kernel(platform_output_state* out, const platform_input* in, uint64_t offset,
                                             uint64_t length, uint64_t* done);

// A regular file written in place is emptied by the first thing done to it
// (not by the open), so that an output that is the input can be read whole
// before.
bool platform_ready_to_write(platform_output_state* out);

// The descriptor written now: the temporary, else the output itself.
inline int platform_write_target(const platform_output_state& out) { return out.temp_fd >= 0 ? out.temp_fd : out.fd; }

// Records the first failure of an output (EIO where a call left no reason);
// false, for the steps inside the platform files, which the public calls
// turn into the output's status.
inline bool platform_output_failed(platform_output_state* out, int error) {
  if (out->error == 0) out->error = error > 0 ? error : EIO;
  return false;
}

// The same for the public calls: the output's status after the failure.
inline platform_status platform_output_failure(platform_output_state* out, int error) {
  platform_output_failed(out, error);
  return out->error;
}

// Reads the rest of an input that cannot be positioned into in->bytes; 0 or
// the errno value. Positions in an object fit 31 bits, so nothing past
// 2 GiB can belong to it and nothing past that is kept; nothing past the
// read after which check (where given) refuses the first bytes either. A
// read stopped before the end sets in->more_behind.
int platform_read_whole(platform_input* in, platform_input_check check);

// Removes what a run that ends now would leave behind: a named temporary,
// an output it created.
void platform_remove_left_behind();

// Copies length bytes from offset in `from` to the output.
platform_copy_status platform_copy_through_memory(platform_output_state* out, const platform_input* from,
                                                  uint64_t offset, uint64_t length);

// A name for a temporary, fresh for this process and run, without a folder:
// ".kelmo-<pid>-<clock>-<n>.tmp". It does not grow with the output's own
// name, which may already be as long as a name can be.
void platform_temporary_name(char (&name)[64]);

// Calls create(name) with fresh temporary names until it gives anything but
// EEXIST (0 when it made one), at most 100 times.
template <typename Create>
int platform_with_temporary_name(Create create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    platform_temporary_name(name);
    int error = create(static_cast<const char*>(name));
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// Notes whether the text's stream is a regular file, and its size and times
// now (the change time 0 where the system has none).
void platform_note_text_state(platform_text* text);
