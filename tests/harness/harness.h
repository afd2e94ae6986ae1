// Test helpers: run a real program and capture what it did, scratch folders,
// whole-file reads and writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct run_options {
  int timeout_seconds = 10;                  // a run still going then is killed
  uint64_t address_space_limit = 0;          // RLIMIT_AS of the child, 0: unchanged
  std::string input_path = {};               // the child's standard input; empty: /dev/null (NUL on Windows)
  std::string output_path = {};              // the child's standard output (POSIX only); empty: captured in out
  std::string working_directory;             // empty: the test's own
  uint64_t file_size_limit = 0;              // RLIMIT_FSIZE of the child, 0: unchanged
  bool killed_at_file_size = false;          // SIGXFSZ ends the child instead of being ignored
  std::vector<int> closed_descriptors = {};  // of 0, 1, 2: closed in the child before the program starts
  int umask = -1;                            // the child's umask, -1: unchanged
  bool unprivileged = false;                 // when the test runs as root: the child runs as nobody
  bool binary_output = false;                // standard output carries bytes, not text lines
};

struct run_result {
  int status = -1;  // exit status 0..255, or -1 when it did not exit
  int signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // the child's peak resident size
};

// argv[0] is passed as given, so a program can be started under another name
// (argv0 empty: the path itself).
//
// On Windows the programs' text streams end lines in CR LF: out (unless
// binary_output) and err come back with each CR LF as LF, and with a bare LF
// marked, so that expected texts are the same as on POSIX. The status is the
// low 8 bits of the exit code, as a POSIX parent sees it; the address-space
// limit and output_path exist only on POSIX.
run_result run_program(const std::string& path, const std::vector<std::string>& args, const run_options& options = {},
                       const std::string& argv0 = "");

// A fresh folder under TMPDIR, removed with everything in it at destruction.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
// A file the programs wrote in text mode (Intel HEX), line ends as on POSIX:
// on Windows each CR LF read as LF, a bare LF marked (see run_program).
std::string read_text_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Built for Windows (mingw-w64, run under wine): the programs there take
// their name the Windows way (C:\tools\KELCOM.EXE is kelcom) and write text
// with CR LF line ends; what only POSIX offers (address-space limits,
// /dev/full, symbolic links) is skipped with the reason.
extern const bool ON_WINDOWS;
#define SKIP_ON_WINDOWS(reason) \
  if (ON_WINDOWS) GTEST_SKIP() << "not on Windows: " << (reason)
#define SKIP_OFF_WINDOWS(reason) \
  if (!ON_WINDOWS) GTEST_SKIP() << "only on Windows: " << (reason)

// Built for another processor and run under qemu-user (the linux-arm64
// preset): the tests and the programs they start run inside the emulator,
// which keeps an address-space cap off the program it runs and whose own
// memory is part of every peak size; what needs those is skipped with the
// reason.
#ifdef KEL_QEMU_USER
#define SKIP_UNDER_QEMU_USER(reason) GTEST_SKIP() << "not under qemu-user: " << (reason)
#else
#define SKIP_UNDER_QEMU_USER(reason) (void)0
#endif

// What `write` puts on a stream, and a stream that reads `bytes` from the
// start: both through a temporary file, since in-memory streams
// (open_memstream, fmemopen) exist only on POSIX. The caller closes the
// stream it gets.
std::string written_by(const std::function<void(FILE*)>& write);
FILE* stream_of(const void* bytes, size_t size);

// What `action` writes to the process's standard error descriptor.
std::string captured_stderr(const std::function<void()>& action);

// Whether a descriptor of the C library is still open.
bool descriptor_is_open(int fd);

// The usable size of a heap block (malloc_usable_size, _msize on Windows).
size_t allocated_size(void* block);

// Caps the address space 64 MiB above what the process uses now, so that an
// allocation beyond that fails instead of being granted lazily. Meant for a
// death-test child; the sanitizers reserve huge shadow areas, so the cap
// cannot be used under them. POSIX only: a test that needs it skips on
// Windows first (there it ends the process with status 97).
void cap_address_space();

// Paths of the built programs.
extern const char* const KELBIN_PATH;
extern const char* const KELCOM_PATH;
extern const char* const KELHEX_PATH;
extern const char* const KELSREC_PATH;
extern const char* const KELVMEM_PATH;
extern const char* const KELCARRAY_PATH;
extern const char* const KELMK_PATH;
extern const char* const KELDUMP_PATH;
extern const char* const FIXTURE_DIR;  // tests/fixtures in the source tree
extern const char* const EXAMPLE_DIR;  // examples in the source tree

// What a program prints as it is kept beside the tests, in
// tests/fixtures/help/: NAME.txt its --help, NAME.usage its usage lines.
std::string expected_text(const std::string& file_name);

// Turns a kelmk text description into an object at object_path by running the
// kelmk program (the description is written beside it as object_path + ".kmo").
// Fails the current test when kelmk does not succeed.
void make_object(const std::string& description, const std::string& object_path);
// Same, from a fixture file in tests/fixtures (name without folder).
void make_object_from_fixture(const std::string& fixture_name, const std::string& object_path);
// The paths of every fixture's and example's description (*.kmo), the
// fixtures first, each folder sorted by name.
std::vector<std::string> fixture_and_example_descriptions();
