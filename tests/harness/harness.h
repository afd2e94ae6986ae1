// Test helpers: run a real program and capture what it did, scratch folders,
// whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct run_options {
  int timeout_seconds = 10;           // a run still going then is killed
  uint64_t address_space_limit = 0;   // RLIMIT_AS of the child, 0: unchanged
  std::string input_path = {};        // the child's standard input; empty: /dev/null
  std::string working_directory;      // empty: the test's own
  uint64_t file_size_limit = 0;       // RLIMIT_FSIZE of the child, 0: unchanged
  bool killed_at_file_size = false;   // SIGXFSZ ends the child instead of being ignored
  std::vector<int> closed_descriptors = {};  // of 0, 1, 2: closed in the child before the program starts
  int umask = -1;                     // the child's umask, -1: unchanged
  bool unprivileged = false;          // when the test runs as root: the child runs as nobody
};

struct run_result {
  int status = -1;          // exit status 0..255, or -1 when it did not exit
  int signal = 0;           // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
  long max_rss_kb = 0;      // the child's peak resident size
};

// argv[0] is passed as given, so a program can be started under another name
// (argv0 empty: the path itself).
run_result run_program(const std::string& path, const std::vector<std::string>& args,
                       const run_options& options = {}, const std::string& argv0 = "");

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
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Paths of the built programs.
extern const char* const KELBIN_PATH;
extern const char* const KELCOM_PATH;
extern const char* const KELHEX_PATH;
extern const char* const KELMK_PATH;
extern const char* const KELDUMP_PATH;
extern const char* const FIXTURE_DIR;   // tests/fixtures in the source tree
extern const char* const EXAMPLE_DIR;   // examples in the source tree

// Turns a kelmk text description into an object at object_path by running the
// kelmk program (the description is written beside it as object_path + ".kmo").
// Fails the current test when kelmk does not succeed.
void make_object(const std::string& description, const std::string& object_path);
// Same, from a fixture file in tests/fixtures (name without folder).
void make_object_from_fixture(const std::string& fixture_name, const std::string& object_path);
