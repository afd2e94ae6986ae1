// What differs between operating systems (POSIX, and Windows through
// mingw-w64), kept out of the conversion code: the program's own name, the
// standard descriptors at start, the files that are read and the files that
// take the output. Each system's rules stand under a single #ifdef.
//
// An output that is a regular file, or does not exist yet, is written to a
// temporary beside it and only takes the output's name when everything was
// written, so a failed run leaves the old file as it was:
//
//   platform_output out;
//   if (int error = platform_output_open(name, &out)) ... report strerror(error) ...
//   bool ok = platform_output_write(&out, bytes, n) && ...;
//   ok = platform_output_finish(&out, ok);   // replaces the old file, or discards
//
// The temporary is an unnamed file where the file system offers one (nothing
// is left behind by a run that is killed), else a named one. An output that
// is not a regular file (a device, a FIFO, a terminal, a path under /dev or
// /proc) is written in place, and so is one in a directory where no temporary
// can be created but the file itself is writable. Symbolic links are written
// through: the link stays, the file it names is replaced. A replaced file
// keeps its mode bits; a new one gets 0666 less the umask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The name a program was started under, as the kelcom test compares it. On
// POSIX base_name of the path. On Windows the text after the last '\\', '/'
// or ':', less a trailing ".exe" in any case, so that C:\tools\KELCOM.EXE
// is kelcom as well.
std::string_view platform_program_name(std::string_view path);

// Makes a standard stream carry bytes unchanged. Windows opens stdin and
// stdout in text mode, which would turn LF into CR LF in an object written
// to standard output; elsewhere there is nothing to do.
void platform_binary_stream(FILE* stream);

// Input files, read at given positions. platform_input_open gives -1 (and
// errno) when it fails.
int platform_input_open(const char* name);
void platform_input_close(int fd);
// False on a read error or a file that ends early (errno 0 then).
bool platform_read_at(int fd, void* buffer, size_t length, uint64_t offset);
// Whether name is the open file fd, so that writing it in place would
// destroy what is still to be read.
bool platform_same_file(int fd, const char* name);

// A block for a whole segment that is read and patched in memory: released
// with free(), advised for huge pages where the system has them, so that it
// does not pay a page fault for every 4 KiB. Null when there is no memory.
uint8_t* platform_allocate_large(size_t size);

// Opens /dev/null onto any of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes the place of a standard stream.
void platform_open_standard_descriptors();

struct platform_output {
  int fd = -1;
  bool in_place = true;       // writing the output itself, not a temporary
  bool unnamed = false;       // the temporary has no name yet
  std::string target;         // the file the temporary replaces
  std::string temp_name;      // the named temporary, if any
  bool seekable = false;      // a regular file: zeros can be left as a hole
  bool ends_in_hole = false;  // the size still has to be set at the end
};

// 0, or the errno value of the failure; nothing is left open then. text:
// the output is text (line ends as the system writes them).
int platform_output_open(const char* name, bool text, platform_output* out);

// Writes all of it, going on after short writes; false on any failure.
bool platform_output_write(platform_output* out, const void* bytes, size_t length);

// Moves length bytes on without writing them where the output is a regular
// file (they read back as zeros); false where it is not, and nothing is done.
bool platform_output_skip(platform_output* out, uint64_t length);

// Copies length bytes from offset in the input file in_fd to the output,
// inside the kernel where it can (copy_file_range), else through a buffer.
// False on any failure, a file that ends early included.
bool platform_output_copy(platform_output* out, int in_fd, uint64_t offset, uint64_t length);

// With ok, closes the output and puts a temporary in place of the target;
// without, closes and removes the temporary. True when ok was and every step
// succeeded.
bool platform_output_finish(platform_output* out, bool ok);
