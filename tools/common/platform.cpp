#include "common/platform.h"

#include "common/cli.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Files are copied in blocks of this size where they pass through user
// memory: large enough for few system calls, small enough to stay in cache.
constexpr size_t COPY_BLOCK = 1 << 20;

bool copy_through_buffer(platform_output* out, int in_fd, uint64_t offset, uint64_t length) {
  static uint8_t* block = static_cast<uint8_t*>(std::malloc(COPY_BLOCK));
  if (block == nullptr) return false;
  while (length > 0) {
    size_t n = length < COPY_BLOCK ? static_cast<size_t>(length) : COPY_BLOCK;
    if (!platform_read_at(in_fd, block, n, offset) || !platform_output_write(out, block, n)) return false;
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>

// Windows: no unnamed temporaries, no symbolic links to follow, no mode bits
// beyond read-only, no in-kernel copy; a temporary replaces its target with
// MoveFileEx. Text outputs are opened in text mode, so that lines end in CR LF.

namespace {

void open_null_onto(int fd) {
  if (_get_osfhandle(fd) != -1) return;
  int null_fd = _open("NUL", _O_RDWR);
  if (null_fd < 0 || null_fd == fd) return;
  _dup2(null_fd, fd);
  _close(null_fd);
}

std::string directory_of(const std::string& path) {
  auto separator = path.find_last_of("\\/:");
  if (separator == std::string::npos) return ".";
  if (path[separator] == ':') return path.substr(0, separator + 1) + ".";
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

std::string temporary_name(const std::string& target) {
  static unsigned counter = 0;
  char name[64];
  std::snprintf(name, sizeof name, "\\.kelmo-%x-%lx-%x.tmp", static_cast<unsigned>(_getpid()),
                static_cast<unsigned long>(GetTickCount()), counter++);
  return directory_of(target) + name;
}

int open_in_place(const char* name, bool text, platform_output* out) {
  out->fd = _open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | (text ? _O_TEXT : _O_BINARY), _S_IREAD | _S_IWRITE);
  out->in_place = true;
  return out->fd >= 0 ? 0 : errno;
}

bool open_temporary(const std::string& target, bool text, platform_output* out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(target);
    int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | (text ? _O_TEXT : _O_BINARY), _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      out->fd = fd;
      out->temp_name = name;
      out->target = target;
      out->in_place = false;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info) != 0;
}

bool has_exe_suffix(std::string_view name) {
  constexpr std::string_view suffix = ".exe";
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view platform_program_name(std::string_view path) {
  auto separator = path.find_last_of("\\/:");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  return has_exe_suffix(name) ? name.substr(0, name.size() - 4) : name;
}

void platform_binary_stream(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

void platform_open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) open_null_onto(fd);
}

int platform_input_open(const char* name) { return _open(name, _O_RDONLY | _O_BINARY); }

void platform_input_close(int fd) {
  if (fd >= 0) _close(fd);
}

bool platform_read_at(int fd, void* buffer, size_t length, uint64_t offset) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    unsigned chunk = length < (1u << 30) ? static_cast<unsigned>(length) : (1u << 30);
    int n = _read(fd, p, chunk);
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool platform_same_file(int fd, const char* name) {
  HANDLE other = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION open_file, named;
  bool same = file_identity(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &open_file) &&
              file_identity(other, &named) && open_file.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
              open_file.nFileIndexHigh == named.nFileIndexHigh && open_file.nFileIndexLow == named.nFileIndexLow;
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  return same;
}

uint8_t* platform_allocate_large(size_t size) { return static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1)); }

int platform_output_open(const char* name, bool text, platform_output* out) {
  *out = platform_output{};
  struct _stat64 st;
  bool exists = _stat64(name, &st) == 0;
  int error = 0;
  if (exists && (st.st_mode & _S_IFMT) != _S_IFREG) {
    error = open_in_place(name, text, out);
  } else if (exists && _access(name, 2) != 0) {
    // Only a file that could be written in place may be replaced.
    error = errno;
  } else if (!open_temporary(name, text, out)) {
    error = open_in_place(name, text, out);
  }
  out->seekable = error == 0 && !text && _fstat64(out->fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
  return error;
}

namespace {

// What one write call transfers (0 or less: it failed).
long long write_some(int fd, const char* bytes, size_t length) {
  unsigned chunk = length < (1u << 30) ? static_cast<unsigned>(length) : (1u << 30);
  return _write(fd, bytes, chunk);
}

bool seek_forward(int fd, uint64_t length) { return _lseeki64(fd, static_cast<__int64>(length), SEEK_CUR) >= 0; }

}  // namespace

bool platform_output_copy(platform_output* out, int in_fd, uint64_t offset, uint64_t length) {
  return copy_through_buffer(out, in_fd, offset, length);
}

bool platform_output_finish(platform_output* out, bool ok) {
  if (ok && out->ends_in_hole) {
    __int64 end = _lseeki64(out->fd, 0, SEEK_CUR);
    ok = end >= 0 && _chsize_s(out->fd, end) == 0;
  }
  bool closed = _close(out->fd) == 0;
  out->fd = -1;
  ok = ok && closed;
  if (out->in_place) return ok;
  if (ok && MoveFileExA(out->temp_name.c_str(), out->target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  _unlink(out->temp_name.c_str());
  return false;
}

#else

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;

void open_null_onto(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0 || null_fd == fd) return;
  dup2(null_fd, fd);
  close(null_fd);
}

// Device and process paths (/dev/stdout, /proc/self/fd/1) stand for an open
// file of somebody else's; renaming over what they resolve to would not
// reach it.
bool names_a_device(std::string_view name) { return name.starts_with("/dev/") || name.starts_with("/proc/"); }

bool is_symbolic_link(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside target that no other run picks at the same time. It does
// not grow with the target's own name, which may already be as long as a
// name can be.
std::string temporary_name(const std::string& target) {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char name[64];
  std::snprintf(name, sizeof name, "/.kelmo-%x-%lx-%x.tmp", static_cast<unsigned>(getpid()),
                static_cast<unsigned long>(now.tv_nsec), counter++);
  return directory_of(target) + name;
}

// Unnamed temporaries are linked through /proc/self/fd, which a chroot may lack.
bool unnamed_temporaries_usable() { return access("/proc/self/fd", X_OK) == 0; }

bool open_unnamed_temporary(const std::string& target, platform_output* out) {
#ifdef O_TMPFILE
  if (!unnamed_temporaries_usable()) return false;
  out->fd = open(directory_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  out->unnamed = out->fd >= 0;
  return out->unnamed;
#else
  (void)target;
  (void)out;
  return false;
#endif
}

bool open_named_temporary(const std::string& target, platform_output* out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(target);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      out->fd = fd;
      out->temp_name = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void discard_temporary(platform_output* out) {
  if (out->fd >= 0) close(out->fd);
  if (!out->temp_name.empty()) unlink(out->temp_name.c_str());
  out->fd = -1;
  out->temp_name.clear();
  out->unnamed = false;
}

bool open_temporary(const std::string& target, mode_t mode, platform_output* out) {
  if (!open_unnamed_temporary(target, out) && !open_named_temporary(target, out)) return false;
  if (fchmod(out->fd, mode) != 0) {
    discard_temporary(out);
    return false;
  }
  out->in_place = false;
  out->target = target;
  return true;
}

int open_in_place(const char* name, platform_output* out) {
  out->fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, NEW_FILE_MODE);
  out->in_place = true;
  return out->fd >= 0 ? 0 : errno;
}

// Gives the unnamed temporary a name beside its target, so that it can be
// renamed over it (a link cannot replace an existing file).
bool name_unnamed_temporary(platform_output* out) {
  std::string fd_path = "/proc/self/fd/" + std::to_string(out->fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(out->target);
    if (linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      out->temp_name = name;
      out->unnamed = false;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The size of a huge page where the kernel offers them: a block advised for
// them takes one page fault per 2 MiB instead of one per 4 KiB.
constexpr size_t HUGE_PAGE = 2 << 20;

}  // namespace

int platform_input_open(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }

void platform_input_close(int fd) {
  if (fd >= 0) close(fd);
}

bool platform_read_at(int fd, void* buffer, size_t length, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool platform_same_file(int fd, const char* name) {
  struct stat open_file, named;
  return fstat(fd, &open_file) == 0 && stat(name, &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

uint8_t* platform_allocate_large(size_t size) {
  if (size < HUGE_PAGE) return static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  size_t rounded = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  void* block = std::aligned_alloc(HUGE_PAGE, rounded);
#ifdef MADV_HUGEPAGE
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return static_cast<uint8_t*>(block);
}

std::string_view platform_program_name(std::string_view path) { return base_name(path); }

void platform_binary_stream(FILE*) {}

void platform_open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) open_null_onto(fd);
}

namespace {

int open_output(const char* name, platform_output* out) {
  struct stat st;
  bool exists = stat(name, &st) == 0;
  bool absent = !exists && errno == ENOENT && !is_symbolic_link(name);
  if (names_a_device(name) || !(absent || (exists && S_ISREG(st.st_mode)))) return open_in_place(name, out);

  std::string target = name;
  mode_t mode = NEW_FILE_MODE & ~current_umask();
  int existing_fd = -1;
  if (exists) {
    // The file a symbolic link names is the one replaced; the link stays.
    char* resolved = realpath(name, nullptr);
    if (resolved == nullptr) return open_in_place(name, out);
    target = resolved;
    std::free(resolved);
    // Only a file that could be written in place may be replaced.
    existing_fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (existing_fd < 0) return errno;
    mode = st.st_mode & 07777;
  }
  if (open_temporary(target, mode, out)) {
    if (existing_fd >= 0) close(existing_fd);
    return 0;
  }
  // No temporary can be had beside the output: write the output itself.
  if (existing_fd < 0) return open_in_place(name, out);
  if (ftruncate(existing_fd, 0) != 0) {
    int error = errno;
    close(existing_fd);
    return error;
  }
  out->fd = existing_fd;
  out->in_place = true;
  return 0;
}

}  // namespace

int platform_output_open(const char* name, bool text, platform_output* out) {
  (void)text;  // one line end on POSIX systems
  *out = platform_output{};
  int error = open_output(name, out);
  struct stat st;
  out->seekable = error == 0 && fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode);
  return error;
}

namespace {

// What one write call transfers (0 or less: it failed), going on where a
// signal interrupted it.
long long write_some(int fd, const char* bytes, size_t length) {
  for (;;) {
    ssize_t n = write(fd, bytes, length);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool seek_forward(int fd, uint64_t length) { return lseek(fd, static_cast<off_t>(length), SEEK_CUR) >= 0; }

}  // namespace

bool platform_output_copy(platform_output* out, int in_fd, uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  out->ends_in_hole = false;
  auto in_offset = static_cast<off_t>(offset);
  uint64_t left = length;
  while (left > 0) {
    size_t n = left < (1u << 30) ? static_cast<size_t>(left) : (1u << 30);
    ssize_t copied = copy_file_range(in_fd, &in_offset, out->fd, nullptr, n, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied > 0) {
      left -= static_cast<uint64_t>(copied);
      continue;
    }
    if (copied == 0) return false;   // the input ends early
    // Refused for this pair of files (another file system, a pipe or
    // device, an old kernel): the rest goes through user memory. A
    // failure of the output itself is final.
    if (errno == EFBIG || errno == ENOSPC || errno == EIO || errno == EDQUOT) return false;
    return copy_through_buffer(out, in_fd, offset + (length - left), left);
  }
  return true;
}

bool platform_output_finish(platform_output* out, bool ok) {
  // A hole at the end is no part of the file until its size is set.
  if (ok && out->ends_in_hole) {
    off_t end = lseek(out->fd, 0, SEEK_CUR);
    ok = end >= 0 && ftruncate(out->fd, end) == 0;
  }
  if (out->in_place) {
    bool closed = close(out->fd) == 0;
    out->fd = -1;
    return ok && closed;
  }
  if (ok && out->unnamed) ok = name_unnamed_temporary(out);
  if (close(out->fd) != 0) ok = false;
  out->fd = -1;
  if (ok && rename(out->temp_name.c_str(), out->target.c_str()) != 0) ok = false;
  if (ok) {
    out->temp_name.clear();
    return true;
  }
  discard_temporary(out);
  return false;
}

#endif

// Both systems write and skip alike through their own write_some and
// seek_forward.

bool platform_output_write(platform_output* out, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    long long n = write_some(out->fd, p, length);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
    out->ends_in_hole = false;
  }
  return true;
}

bool platform_output_skip(platform_output* out, uint64_t length) {
  if (!out->seekable || length > static_cast<uint64_t>(INT64_MAX)) return false;
  if (!seek_forward(out->fd, length)) return false;
  out->ends_in_hole = true;
  return true;
}
