#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

const char* const KELBIN_PATH = KEL_KELBIN_PATH;
const char* const KELCOM_PATH = KEL_KELCOM_PATH;
const char* const KELHEX_PATH = KEL_KELHEX_PATH;
const char* const KELMK_PATH = KEL_KELMK_PATH;
const char* const KELDUMP_PATH = KEL_KELDUMP_PATH;
const char* const FIXTURE_DIR = KEL_FIXTURE_DIR;
const char* const EXAMPLE_DIR = KEL_EXAMPLE_DIR;

namespace {

[[noreturn]] void child_exec(const std::string& path, const std::vector<std::string>& args,
                             const run_options& options, const std::string& argv0, int out_fd,
                             int err_fd) {
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  int in_fd = open(options.input_path.empty() ? "/dev/null" : options.input_path.c_str(), O_RDONLY);
  if (in_fd >= 0) dup2(in_fd, 0);
  if (options.address_space_limit != 0) {
    rlimit limit{options.address_space_limit, options.address_space_limit};
    setrlimit(RLIMIT_AS, &limit);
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
  _exit(127);
}

}  // namespace

run_result run_program(const std::string& path, const std::vector<std::string>& args,
                       const run_options& options, const std::string& argv0) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    child_exec(path, args, options, argv0, out_pipe[1], err_pipe[1]);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  run_result result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);

  int wait_status = 0;
  rusage usage{};
  wait4(pid, &wait_status, 0, &usage);
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kel-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp");
  path_ = buffer.data();
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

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
  if (r.status != 0) {
    ADD_FAILURE() << "kelmk failed (" << r.status << "): " << r.err << "\n--- description ---\n" << description;
  }
}

void make_object_from_fixture(const std::string& fixture_name, const std::string& object_path) {
  run_result r = run_program(KELMK_PATH, {std::string(FIXTURE_DIR) + "/" + fixture_name, object_path});
  if (r.status != 0) ADD_FAILURE() << "kelmk failed on fixture " << fixture_name << ": " << r.err;
}
