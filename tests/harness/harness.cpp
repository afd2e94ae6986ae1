#include "harness.h"

#ifdef _WIN32
// windows.h first: psapi.h needs its types.
#include <windows.h>

#include <io.h>
#include <malloc.h>
#include <psapi.h>

#include <thread>
#else
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

const char* const KELBIN_PATH = KEL_KELBIN_PATH;
const char* const KELCOM_PATH = KEL_KELCOM_PATH;
const char* const KELHEX_PATH = KEL_KELHEX_PATH;
const char* const KELSREC_PATH = KEL_KELSREC_PATH;
const char* const KELVMEM_PATH = KEL_KELVMEM_PATH;
const char* const KELCARRAY_PATH = KEL_KELCARRAY_PATH;
const char* const KELMK_PATH = KEL_KELMK_PATH;
const char* const KELDUMP_PATH = KEL_KELDUMP_PATH;
const char* const FIXTURE_DIR = KEL_FIXTURE_DIR;
const char* const EXAMPLE_DIR = KEL_EXAMPLE_DIR;

#ifdef _WIN32
const bool ON_WINDOWS = true;
#else
const bool ON_WINDOWS = false;
#endif

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds blanks or quotes or is empty, backslashes doubled
// only where they stand before a quote.
void append_quoted(std::string* line, const std::string& arg) {
  if (!line->empty()) *line += ' ';
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    *line += arg;
    // Backslashes need no doubling here, since no quote follows them: C:\a\b goes through
    // unchanged.
    return;
  }
  *line += '"';
  // Counts the run of backslashes not yet written, because how many to write depends on what comes
  // after it.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: n literal ones plus the one that escapes the
    // quote. So a\"b is written "a\\\"b", while the single backslash in "x y\z" stays single.
    line->append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    *line += c;
  }
  line->append(2 * backslashes, '\\');
  *line += '"';
}

// Plain handles without a destructor: run_program closes each end itself, at the point where the
// other side has to notice.
struct pipe_pair {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

pipe_pair inheritable_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe_pair p;
  if (!CreatePipe(&p.read, &p.write, &inherit, 0)) throw std::runtime_error("CreatePipe");
  // CreatePipe made both ends inheritable; the child needs only the write end, so the read end is
  // kept out of it.
  SetHandleInformation(p.read, HANDLE_FLAG_INHERIT, 0);
  return p;
}

// Reads until ReadFile fails, which happens once the last write handle of the pipe is closed and
// the pipe is empty. Runs on a thread of its own for each stream.
void drain(HANDLE from, std::string* into) {
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) into->append(buffer, n);
}

// Text-mode streams end each line in CR LF. Each CR LF becomes LF; a line
// end without its CR is marked, so that a stream left in binary mode shows
// as a difference instead of passing.
std::string windows_text(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only the CR directly before an LF is dropped; a lone CR is kept. "a\r\nb\n" comes back as
    // "a\nb<LF without CR>\n".
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += "<LF without CR>";
    out += bytes[i];
  }
  return out;
}

}  // namespace

run_result run_program(const std::string& path, const std::vector<std::string>& args, const run_options& options,
                       const std::string& argv0) {
  if (options.address_space_limit != 0) throw std::runtime_error("no address-space limit on Windows");
  if (!options.output_path.empty()) throw std::runtime_error("no output_path on Windows");
  std::string line;
  append_quoted(&line, argv0.empty() ? path : argv0);
  for (const auto& a : args) append_quoted(&line, a);

  pipe_pair out = inheritable_pipe(), err = inheritable_pipe();
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const char* input = options.input_path.empty() ? "NUL" : options.input_path.c_str();
  HANDLE in = CreateFileA(input, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  const char* directory = options.working_directory.empty() ? nullptr : options.working_directory.c_str();
  BOOL started =
      CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, directory, &startup, &process);
  CloseHandle(out.write);
  CloseHandle(err.write);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  run_result result;
  if (!started) {
    CloseHandle(out.read);
    CloseHandle(err.read);
    result.status = 127;
    return result;
  }
  CloseHandle(process.hThread);

  std::thread out_reader(drain, out.read, &result.out);
  std::thread err_reader(drain, err.read, &result.err);
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(options.timeout_seconds) * 1000) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  CloseHandle(out.read);
  CloseHandle(err.read);

  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  if (K32GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory))
    result.max_rss_kb = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  CloseHandle(process.hProcess);
  // An exception code (0xC0000005 and the like) stands for what a signal is
  // on POSIX. Otherwise the tests compare the low 8 bits, which is what a
  // POSIX parent sees: -1 from main arrives there as 255.
  if ((code & 0xF0000000u) == 0xC0000000u) {
    result.signal = static_cast<int>(code & 0x7FFFFFFFu);
  } else if (!result.timed_out) {
    result.status = static_cast<int>(code & 0xFFu);
  }
  if (!options.binary_output) result.out = windows_text(result.out);
  result.err = windows_text(result.err);
  return result;
}

std::string read_text_file(const std::string& path) { return windows_text(read_file(path)); }

bool descriptor_is_open(int fd) { return _get_osfhandle(fd) != -1; }

size_t allocated_size(void* block) { return _msize(block); }

void cap_address_space() { std::exit(97); }

#else

namespace {

[[noreturn]] void child_exec(const std::string& path, const std::vector<std::string>& args, const run_options& options,
                             const std::string& argv0, int out_fd, int err_fd) {
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // A file that cannot be opened ends the child: falling back to the pipe
  // would hide that the program never wrote where the test meant it to.
  if (!options.output_path.empty()) {
    int out_file = open(options.output_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (out_file < 0 || dup2(out_file, 1) < 0) _exit(126);
  }
  int in_fd = open(options.input_path.empty() ? "/dev/null" : options.input_path.c_str(), O_RDONLY);
  if (in_fd >= 0) dup2(in_fd, 0);
  if (options.address_space_limit != 0) {
    rlimit limit{options.address_space_limit, options.address_space_limit};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (options.file_size_limit != 0 || options.unprivileged) {
    // A coverage build's runtime writes its profile at exit, which the limit
    // or the lost rights would refuse, with a line on stderr; these runs'
    // profiles are given up instead (elsewhere the variable means nothing).
    setenv("LLVM_PROFILE_FILE", "/dev/null", 1);
  }
  if (options.file_size_limit != 0) {
    // Ignored, the signal leaves the write to fail with EFBIG, as a full
    // disk would.
    signal(SIGXFSZ, options.killed_at_file_size ? SIG_DFL : SIG_IGN);
    rlimit limit{options.file_size_limit, options.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
  if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
  if (options.unprivileged && geteuid() == 0) {
    constexpr uid_t NOBODY = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(125);
  }
  for (int fd : options.closed_descriptors) close(fd);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.empty() ? path.c_str() : argv0.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
#ifdef KEL_PROGRAM_EMULATOR
  // A program of the target that the kernel cannot start (no binfmt_misc
  // handler for it) is started through the emulator, whose -0 hands it its
  // argv[0]; the build machine's own programs (srec_cat) started above.
  if (errno == ENOEXEC) {
    static const char* const emulator[] = {KEL_PROGRAM_EMULATOR};
    std::vector<char*> emulated;
    for (const char* word : emulator) emulated.push_back(const_cast<char*>(word));
    emulated.push_back(const_cast<char*>("-0"));
    emulated.push_back(argv[0]);
    emulated.push_back(const_cast<char*>(path.c_str()));
    emulated.insert(emulated.end(), argv.begin() + 1, argv.end());
    execv(emulated[0], emulated.data());
  }
#endif
  _exit(127);
}

}  // namespace

run_result run_program(const std::string& path, const std::vector<std::string>& args, const run_options& options,
                       const std::string& argv0) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    child_exec(path, args, options, argv0, out_pipe[1], err_pipe[1]);
  }
  // With the parent's write ends still open, read would never report the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);

  run_result result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
#ifdef KEL_PROGRAM_EMULATOR
  // An emulated program runs several times slower, and slower still on a
  // busy machine; the bound is there to end a hang, not to time the program.
  constexpr int timeout_factor = 5;
#else
  constexpr int timeout_factor = 1;
#endif
  // A fixed end point, not a fresh allowance for each poll: a program that keeps printing is still
  // stopped. The default 10 seconds become 50 with a factor of 5.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds * timeout_factor);
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout away from poll, which would take it as waiting forever. Output
    // read so far is kept; the killed child is reaped below, ending with signal 9 and status -1.
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      // A hang-up can arrive with bytes still in the pipe, so the stream counts as finished only
      // when read returns no more data.
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can be waited for alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);

  int wait_status = 0;
  rusage usage{};
  // Reaps the child and, unlike waitpid, also hands over its resource usage, from which the peak
  // size is taken.
  wait4(pid, &wait_status, 0, &usage);
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

std::string read_text_file(const std::string& path) { return read_file(path); }

bool descriptor_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

size_t allocated_size(void* block) { return malloc_usable_size(block); }

// The first number in statm is the process's total size in pages. With 2500 pages of 4096 bytes
// the limit is 10240000 + 67108864 = 77348864 bytes. Failures end the process with 99 (size not
// read) or 98 (limit refused), so they can be told apart.
void cap_address_space() {
  long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::exit(99);
  std::fclose(statm);
  rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
  rlimit r = {limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) std::exit(98);
}

#endif

// Named by chance under TMPDIR (or the system's folder for temporary files),
// so that tests running side by side never share one.
temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::filesystem::path parent = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "kel-test-%08x", static_cast<unsigned>(entropy()));
    std::filesystem::path candidate = parent / name;
    std::error_code error;
    // Returns false when the name is already taken, so an existing folder is never adopted; the
    // next attempt draws another name.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  // The form with an error code does not throw for file system errors, which must not leave a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string written_by(const std::function<void(FILE*)>& write) {
  FILE* stream = std::tmpfile();
  if (!stream) throw std::runtime_error("tmpfile");
  write(stream);
  std::string bytes;
  std::rewind(stream);
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, n);
  std::fclose(stream);
  return bytes;
}

FILE* stream_of(const void* bytes, size_t size) {
  FILE* stream = std::tmpfile();
  if (!stream) throw std::runtime_error("tmpfile");
  // The check allows a null pointer with size 0, which gives an empty stream.
  if (size != 0) std::fwrite(bytes, 1, size, stream);
  std::rewind(stream);
  return stream;
}

// dup and dup2 are the C library's on both systems (io.h on Windows).
std::string captured_stderr(const std::function<void()>& action) {
  // Empties the buffer first, so earlier text goes to the real standard error and not into the
  // capture.
  std::fflush(stderr);
  return written_by([&](FILE* sink) {
    int saved = dup(2);
    dup2(fileno(sink), 2);
    action();
    // Has to come before descriptor 2 is restored, or text still buffered would miss the sink.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  });
}

// A file that cannot be opened gives an empty string, not an error; file_exists tells a missing
// file from an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

void make_object(const std::string& description, const std::string& object_path) {
  std::string text_path = object_path + ".kmo";
  write_file(text_path, description);
  run_result r = run_program(KELMK_PATH, {text_path, object_path});
  // A kelmk that was killed or timed out leaves the status at -1, so it is reported here as well.
  // ADD_FAILURE does not stop the test; the caller runs on.
  if (r.status != 0) {
    ADD_FAILURE() << "kelmk failed (" << r.status << "): " << r.err << "\n--- description ---\n" << description;
  }
}

void make_object_from_fixture(const std::string& fixture_name, const std::string& object_path) {
  run_result r = run_program(KELMK_PATH, {std::string(FIXTURE_DIR) + "/" + fixture_name, object_path});
  if (r.status != 0) ADD_FAILURE() << "kelmk failed on fixture " << fixture_name << ": " << r.err;
}

std::vector<std::string> fixture_and_example_descriptions() {
  std::vector<std::string> all;
  for (const char* folder : {FIXTURE_DIR, EXAMPLE_DIR}) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".kmo") found.push_back(entry.path().string());
    // directory_iterator promises no order; sorting each folder by itself makes the list
    // repeatable and keeps the fixtures first.
    std::sort(found.begin(), found.end());
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

std::string expected_text(const std::string& file_name) {
  // Read as raw bytes, since run_program has already brought the output it is compared with to LF
  // line ends.
  return read_file(std::string(FIXTURE_DIR) + "/help/" + file_name);
}
