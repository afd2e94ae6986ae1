// What differs between operating systems, kept out of the conversion code:
// the program's own name, the process's start, the input file and the file
// that takes the output. Declared once here; platform_posix.cpp and
// platform_windows.cpp implement it (CMake picks one), platform.cpp holds
// what both share.
//
// Input. The object is opened once; the reader library gets a stream over
// the same open file, and the segments are read from it at their offsets. A
// file that cannot be positioned (a pipe, a FIFO, /dev/stdin) is read whole
// into memory at the open, or as far as the program asks, and served from
// there, as the same bytes from a file would be. A directory is refused at
// the open (EISDIR).
//
// Output. The name is opened once (created when missing, never truncated by
// the open), so that the kernel's protections apply to it
// (protected_symlinks, protected_regular). Before that open the name may be
// looked at more than once: on POSIX a name that exists is first refused by
// the exclusive open and then looked at, to tell whether the file that the
// plain open gives is a new one (behind a dangling symbolic link); a name
// that ends in a separator is looked at for the reason it is refused.
// After the open, POSIX finds the directory that holds the opened file (from
// the kernel's name of the descriptor, else from the name as given, its
// symbolic links followed), keeps it only where its entry is the opened file
// itself, and from then on works from the descriptor and that directory,
// never from the name again. Windows, which replaces no file that is open,
// closes the output at its end and has the temporary replace it by its
// name, or copies into it by that name where the name still holds the file
// that was opened:
//
//   platform_output* out;
//   if (platform_status error = platform_output_open(name, text, &out)) ... strerror(error) ...
//   bool ok = platform_output_write(out, bytes, n) == 0 && ...;
//   if (platform_status error = platform_output_finish(out, ok)) ... strerror(error) ...
//
// A file that the run created is written in place: it has no old bytes to
// keep, and it is removed again when the run fails. A regular file that was
// there before is replaced by a temporary written beside it, so that a
// failed or killed run leaves the old file as it was, but only where the new
// file can equal the old in all but its bytes: one link, the same owner and
// group (the runner's own, or given to the temporary), the same mode and
// every extended attribute (ACLs included) copied, and the directory's entry
// still naming the file that was opened. The temporary is an unnamed file
// where the file system offers one (a killed run leaves nothing behind),
// else a named one, which SIGINT, SIGTERM and SIGHUP remove before the
// program ends by that signal.
//
// Everything else is written in place through the opened descriptor, every
// write checked, so that owner, ACLs, attributes and hard links stay and all
// names show the new image (as cp does): a file with several links, another
// owner or attributes that cannot be copied; a file in a directory where no
// temporary can be created; devices, FIFOs and terminals; any name under
// /dev or /proc. A regular file written in place is emptied by the first
// write, not by the open, so that an output that is the input can still be
// read whole first; such an output cannot keep its old bytes on failure.
// When the rename of a finished temporary is refused although the file is
// writable (a sticky directory, a file mounted over), the temporary is
// copied into the file in place and removed. On POSIX that copy is made
// with SIGINT, SIGTERM and SIGHUP held, however large the image: they end
// the run once it is complete, since a copy stopped halfway would leave the
// file half old and half new. (Windows holds no console event back.)
//
// A file that the run created (also through a dangling symbolic link) is
// removed again when the run fails. Messages name the output as the user
// gave it; a failure is returned as its status (platform_status).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The part of path behind its last '/', as a view into the same text.
std::string_view base_name(std::string_view path);

// The part of a file's name behind its folders: base_name on POSIX; on
// Windows the text after the last '\\', '/' or ':'.
std::string_view platform_base_name(std::string_view path);

// The name a program was started under, as the kelcom test compares it. On
// POSIX base_name of the path. On Windows the text after the last '\\', '/'
// or ':', less a trailing ".exe" in any case, so that C:\tools\KELCOM.EXE
// is kelcom as well.
std::string_view platform_program_name(std::string_view path);

// First call of every program: opens the null device onto any of
// descriptors 0, 1 and 2 that is closed, so that no file the program opens
// later takes the place of a standard stream, and has a write beyond the
// file-size limit fail with EFBIG (reported like any failed write) instead
// of ending the process without a word.
void platform_start_program();

// Makes a standard stream carry bytes unchanged. Windows opens stdin and
// stdout in text mode, which would turn LF into CR LF in an object written
// to standard output; elsewhere there is nothing to do.
void platform_binary_stream(FILE* stream);

// Whether name is the file that standard output is (/dev/stdout, a name of
// the pipe, FIFO, terminal or file that descriptor 1 is), so that report
// lines are kept out of the image. The null device is never counted.
bool platform_names_standard_output(const char* name);

// A block for a whole segment that is read and patched in memory: released
// with free(), advised for huge pages where the system has them, so that it
// does not pay a page fault for every 4 KiB. Null when there is no memory.
uint8_t* platform_allocate_large(size_t size);

// An allocation that the program cannot have (operator new) ends the run as a
// failed one instead of as an uncaught exception: "<program>: out of
// memory", or "<program>: <file>: out of memory" once a file is named, on
// standard error; a named temporary and an output the run created are
// removed; exit status 1. The program's name must outlive the run.
void platform_end_when_out_of_memory(const char* program);
void platform_out_of_memory_concerns(const char* file);
// Ends the run so, for an allocator that does not go through operator new
// (a library's malloc) and has no failure of its own to report.
[[noreturn]] void platform_end_out_of_memory();

// What a call on an input or output came to: 0 when it did all it was
// asked, the errno value of a failure, or PLATFORM_END_OF_FILE where an
// input ended before the bytes asked for (never 0, never an errno value).
// The one convention of this interface: a failure is the value returned,
// never left behind in errno for a later call to overwrite.
using platform_status = int;
inline constexpr platform_status PLATFORM_END_OF_FILE = -1;

// The status as errno holds it for the object library's messages, which
// take errno 0 for "unexpected end of file".
inline int platform_errno_of(platform_status status) { return status == PLATFORM_END_OF_FILE ? 0 : status; }

// An open input file. Its parts are the system file's; callers use the
// functions below.
struct platform_input;

// Whether an input that begins with these bytes is worth reading on: false
// once they cannot begin an acceptable one, or once they hold all that the
// program needs at positions (what follows is read on in order, with
// platform_input_read_on).
using platform_input_check = bool (*)(const uint8_t* bytes, size_t size);

// Opens name into *in; nothing is left open on failure. An input that is
// read whole stops being read as soon as check (where given) says that its
// first bytes cannot begin an acceptable one, or that they hold all that is
// wanted of it: a pipe of 2 GiB that holds no object is refused at its
// first bytes.
platform_status platform_input_open(const char* name, platform_input** in, platform_input_check check = nullptr);
// A stream over the input from its start for the reader library, which
// closes it; the input itself stays open.
platform_status platform_input_stream(const platform_input* in, FILE** stream);
// What follows the bytes held of an input read whole whose reading stopped
// before its end (check ended it, or 2 GiB were held), which no stream
// holds: the next bytes, up to length, read on from the file once; *got 0
// at its end, and for every other input, whose stream holds all of it.
platform_status platform_input_read_on(platform_input* in, void* buffer, size_t length, size_t* got);
// Closes and releases the input; null is ignored.
void platform_input_close(platform_input* in);
// The size of the input file as it is now; 0 when the system cannot tell.
uint64_t platform_input_size(const platform_input* in);

// The input file mapped into memory, whole, where the system can (null
// elsewhere: a pipe read whole, an empty file, Windows); *size is its length.
// One mapping at a time. A file that another process shortens while it is
// mapped does not end the process: what lies past its new end reads as
// zeros, and platform_unmap_input tells that it happened.
const uint8_t* platform_map_input(const platform_input* in, uint64_t* size);
// Gives the mapping up; false when the file was shortened since it was
// mapped (what was read through the mapping cannot be trusted then).
bool platform_unmap_input(const platform_input* in, const uint8_t* bytes, uint64_t size);
// Work beside the calling thread, while it waits for the kernel (a large
// copy): platform_beside_start runs work(argument) on a thread of its own,
// or at once on the caller's where no thread can be had; platform_beside_wait
// returns when the work is done. One at a time. The thread takes none of
// the signals that end a run: they stay with the caller, whose holds
// (signals.h) cover them. The work must not fail or allocate.
struct platform_beside;
platform_beside* platform_beside_start(void (*work)(void*), void* argument);
void platform_beside_wait(platform_beside* beside);
// Reads length bytes at offset, going on after short reads.
platform_status platform_read_at(const platform_input* in, void* buffer, size_t length, uint64_t offset);

// A text read once, from its start to its end, in order (kelmk's
// description): a stream over it, never read whole first, so that a pipe or
// a FIFO of any size is read as a file is.
struct platform_text;

// Opens name into *text (a directory: EISDIR); nothing is left open on
// failure.
platform_status platform_text_open(const char* name, platform_text** text);
// Standard input as a text, made to carry bytes unchanged.
platform_status platform_text_standard_input(platform_text** text);
// The stream the text is read through.
FILE* platform_text_stream(const platform_text* text);
// Whether the file was written since it was opened (its size, modification
// or change time moved): what was read meanwhile may be no text the file
// ever held. Only a regular file tells; anything else is never changed.
bool platform_text_changed(const platform_text* text);
// Closes (standard input stays open) and releases the text; null is ignored.
void platform_text_close(platform_text* text);

// A scratch file for bytes a program keeps for itself, open for writing and
// reading back: unnamed where the system allows, else removed at once (on
// Windows, at its close), readable by its owner only, in $TMPDIR or /tmp (the
// user's temporary folder on Windows); *folder is where it was made or
// tried.
platform_status platform_scratch_file(std::string* folder, FILE** stream);

// The file that takes the output, with what it needs to be completed or
// given up. Each system's file defines it for that system alone.
struct platform_output;

// Opens name into *out; nothing is left open or created on failure. text:
// the output is text (line ends as the system writes them).
platform_status platform_output_open(const char* name, bool text, platform_output** out);

// Whether the opened output is the open input file, which must then be read
// whole and closed before the output is written.
bool platform_output_is_input(const platform_output* out, const platform_input* in);

// Writes all of it, going on after short writes.
platform_status platform_output_write(platform_output* out, const void* bytes, size_t length);

// Moves length bytes on without writing them where the output is a regular
// file (they read back as zeros); false where it is not, and nothing is done.
bool platform_output_skip(platform_output* out, uint64_t length);

// What a copy from the input to the output came to: at most one of the two
// is not 0, the input's (a read) or the output's (a write).
struct platform_copy_status {
  platform_status input = 0;
  platform_status output = 0;
};

// Copies length bytes from offset in the input to the output, inside the
// kernel where it can and that is cheaper, else through a buffer.
platform_copy_status platform_output_copy(platform_output* out, const platform_input* in, uint64_t offset,
                                          uint64_t length);

// With ok, completes the output (the temporary takes its place); without,
// gives it up (the temporary, or a file the run created, is removed). Closes
// and releases out. 0 when ok was and every step succeeded, else the errno
// value of the output's first failure (EIO where no call gave one).
platform_status platform_output_finish(platform_output* out, bool ok);
