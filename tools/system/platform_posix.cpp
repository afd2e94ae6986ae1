// POSIX: the rules of platform.h through descriptors and *at calls on the
// directory that holds the output. What goes beyond POSIX is used where the
// build found it (tools/common/CMakeLists.txt), each behind its own switch:
// KEL_USE_O_TMPFILE (unnamed temporaries, where the file system has them),
// KEL_USE_PROC_FD (the kernel's name of an open file), KEL_USE_COPY_FILE_RANGE
// (copies inside the kernel) and KEL_USE_INPUT_MAPPING (the header area read
// through a mapping). Without them, temporaries are named, the output's
// directory comes from the name as given, copies go through memory and the
// header area is read.
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "system/platform.h"
#include "system/platform_internal.h"
#include "system/platform_posix.h"
#include "system/signals.h"

// The output, with what POSIX needs to complete it or give it up: the
// directory that holds it, open, and the names in it, so that no later step
// looks the name up again from the start.
struct platform_output : platform_output_state {
  bool created = false;       // the run created the output: removed on failure
  int directory_fd = -1;      // the directory that holds the output
  std::string entry;          // the output's name in it
  std::string temp_name;      // the named temporary, if any, in the same directory
  bool name_checked = false;  // the entry must still name the output when it is finished
};

platform_output_state* platform_output_state_of(platform_output* out) { return out; }

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;

#ifdef O_PATH
constexpr int DIRECTORY_ONLY = O_PATH;
#else
constexpr int DIRECTORY_ONLY = O_RDONLY;
#endif

// The size of a huge page where the kernel offers them: a block advised for
// them takes one page fault per 2 MiB instead of one per 4 KiB.
constexpr size_t HUGE_PAGE = 2 << 20;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void open_null_onto(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0 || null_fd == fd) return;
  dup2(null_fd, fd);
  close(null_fd);
}

// Device and process paths (/dev/stdout, /proc/self/fd/1) stand for an open
// file of somebody else's, which is written as it is.
bool names_a_device(std::string_view name) { return name.starts_with("/dev/") || name.starts_with("/proc/"); }

// --- the output and the directory that holds it ---------------------------

// The reason an open gives for a name that ends in '/' is "Is a directory"
// whatever the name is; the true one comes from looking at it.
int reason_for_folder_name(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR;
}

// Opens name for writing, creating it where it is missing, never
// truncating it. *created when this run made the file (also at the target
// of a dangling symbolic link).
int open_for_output(const char* name, bool* created) {
  size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '/') {
    errno = reason_for_folder_name(name);
    return -1;
  }
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, NEW_FILE_MODE);
  if (fd >= 0 || errno != EEXIST) {
    *created = fd >= 0;
    return fd;
  }
  // The name exists, as a file or as a symbolic link that the open follows
  // (where the kernel lets it). Whether the link dangles only tells whether
  // the file that comes out of the open is a new one.
  struct stat st;
  bool dangling = stat(name, &st) != 0 && errno == ENOENT;
  fd = open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, NEW_FILE_MODE);
  *created = fd >= 0 && dangling && fstat(fd, &st) == 0 && st.st_size == 0;
  return fd;
}

// The kernel's name of an open file, where /proc offers it.
std::string path_of_descriptor(int fd) {
#ifndef KEL_USE_PROC_FD
  (void)fd;
  return {};
#else
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(PATH_MAX, '\0');
  ssize_t n = readlink(link, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/') return {};
  path.resize(static_cast<size_t>(n));
  return path;
#endif
}

// Opens the directory part of path and keeps it when its entry for the
// last part is the opened file itself (not a link to it, not a file put
// there since).
bool take_directory_if_it_holds(const std::string& path, const struct stat& file, platform_output* out) {
  if (path.empty()) return false;
  auto slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string entry = slash == std::string::npos ? path : path.substr(slash + 1);
  int directory_fd = open(directory.c_str(), DIRECTORY_ONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return false;
  if (entry.empty() || !entry_is(directory_fd, entry.c_str(), file.st_dev, file.st_ino)) {
    close(directory_fd);
    return false;
  }
  out->directory_fd = directory_fd;
  out->entry = entry;
  return true;
}

// The path a chain of symbolic links leads to, each read as it is now (the
// caller checks that the entry found is the opened file); the name itself
// where it is no link.
std::string followed_links(const char* name) {
  std::string path = name;
  for (int hop = 0; hop < 40; ++hop) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    auto slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
  }
  return path;
}

// The directory that holds the opened file, from the kernel's name of the
// descriptor where the system gives one, else from the name as given, its
// symbolic links followed.
bool find_holding_directory(const char* name, const struct stat& file, platform_output* out) {
  return take_directory_if_it_holds(path_of_descriptor(out->fd), file, out) ||
         take_directory_if_it_holds(followed_links(name), file, out);
}

// --- giving the temporary what the old file had ----------------------------

// The names of a file's extended attributes; false where they cannot be
// listed (a file system without them has none).
bool attribute_names(int fd, std::vector<std::string>* names) {
  names->clear();
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> list(static_cast<size_t>(size) + 1);
    ssize_t got = flistxattr(fd, list.data(), list.size() - 1);
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    for (size_t at = 0; at < static_cast<size_t>(got); at += std::strlen(list.data() + at) + 1)
      names->emplace_back(list.data() + at);
    return true;
  }
  return false;
}

bool attribute_value(int fd, const std::string& name, std::vector<char>* value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    ssize_t got = fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value->resize(static_cast<size_t>(got));
    return true;
  }
  return false;
}

// Makes the temporary's extended attributes (ACLs among them) those of the
// old file: its own ones that the old file lacks (a folder's default ACL)
// go, the old file's are copied.
bool copy_attributes(int from, int to) {
  std::vector<std::string> wanted, present;
  if (!attribute_names(from, &wanted) || !attribute_names(to, &present)) return false;
  for (const auto& name : present) {
    bool kept = false;
    for (const auto& w : wanted) kept = kept || w == name;
    if (!kept && fremovexattr(to, name.c_str()) != 0) return false;
  }
  std::vector<char> value;
  for (const auto& name : wanted) {
    if (!attribute_value(from, name, &value) || fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
      return false;
  }
  return true;
}

// Whether both files have the same extended attributes with the same values.
bool same_attributes(int a, int b) {
  std::vector<std::string> names_a, names_b;
  if (!attribute_names(a, &names_a) || !attribute_names(b, &names_b) || names_a.size() != names_b.size()) return false;
  std::vector<char> value_a, value_b;
  for (const auto& name : names_a) {
    if (!attribute_value(a, name, &value_a) || !attribute_value(b, name, &value_b) || value_a != value_b) return false;
  }
  return true;
}

// Gives the temporary the old file's owner, group, attributes and mode, in
// the order in which no step undoes an earlier one (a change of owner
// clears set-ID bits and file capabilities), and checks that it has them
// all. False when it cannot equal the old file in all of them.
bool give_old_file_metadata(int old_fd, int temp_fd) {
  struct stat old, st;
  if (fstat(old_fd, &old) != 0 || fstat(temp_fd, &st) != 0) return false;
  if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && fchown(temp_fd, old.st_uid, old.st_gid) != 0)
    return false;
  if (!copy_attributes(old_fd, temp_fd) || fchmod(temp_fd, old.st_mode & 07777) != 0) return false;
  if (fstat(temp_fd, &st) != 0 || !same_attributes(old_fd, temp_fd)) return false;
  return st.st_uid == old.st_uid && st.st_gid == old.st_gid && (st.st_mode & 07777) == (old.st_mode & 07777);
}

// --- the temporary ----------------------------------------------------------

// Unnamed temporaries get their name through /proc/self/fd, which a chroot
// may lack.
int open_unnamed_temporary(int directory_fd) {
#ifdef KEL_USE_O_TMPFILE
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  return openat(directory_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
  (void)directory_fd;
  return -1;
#endif
}

void discard_temporary(platform_output* out) {
  if (out->temp_fd >= 0) close(out->temp_fd);
  out->temp_fd = -1;
  if (out->temp_name.empty()) return;
  signals_held held;
  signals_keep(SIGNALS_TEMPORARY);
  unlinkat(out->directory_fd, out->temp_name.c_str(), 0);
  out->temp_name.clear();
}

bool open_temporary(platform_output* out) {
  signals_held held;
  out->temp_fd = open_unnamed_temporary(out->directory_fd);
  if (out->temp_fd < 0) {
    platform_with_temporary_name([out](const char* name) {
      out->temp_fd = openat(out->directory_fd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (out->temp_fd < 0) return errno;
      out->temp_name = name;
      signals_remove_on_end(SIGNALS_TEMPORARY, {out->directory_fd, name, nullptr});
      return 0;
    });
  }
  if (out->temp_fd < 0) return false;
  // Given now to learn whether the temporary can equal the old file at all
  // (the owner above all); given again after the last write, which clears
  // set-ID bits and file capabilities.
  if (give_old_file_metadata(out->fd, out->temp_fd)) return true;
  discard_temporary(out);
  return false;
}

// Gives an unnamed temporary a name in the output's directory, so that it
// can be renamed over the output (a link cannot replace a file).
bool name_temporary(platform_output* out) {
  if (!out->temp_name.empty()) return true;
  std::string fd_path = "/proc/self/fd/" + std::to_string(out->temp_fd);
  int error = platform_with_temporary_name([out, &fd_path](const char* name) {
    if (linkat(AT_FDCWD, fd_path.c_str(), out->directory_fd, name, AT_SYMLINK_FOLLOW) != 0) return errno;
    out->temp_name = name;
    signals_remove_on_end(SIGNALS_TEMPORARY, {out->directory_fd, name, nullptr});
    return 0;
  });
  return error == 0;
}

// The finished temporary into the opened output, in place: where the
// rename is refused (a sticky directory, a file mounted over), or the
// temporary cannot be given what the old file has. Called only with the
// ending signals held (put_temporary_in_place, within
// platform_output_finish), and they stay held for the whole copy, however
// large the image: a Ctrl+C waits until it is done, since a copy stopped
// halfway would leave the file half old and half new.
bool copy_temporary_in_place(platform_output* out) {
  struct stat st;
  if (fstat(out->temp_fd, &st) != 0) return platform_output_failed(out, errno);
  platform_input temporary;
  temporary.fd = out->temp_fd;
  int temp_fd = out->temp_fd;
  out->temp_fd = -1;  // writes go to the output itself now
  out->empty_first = true;
  platform_copy_status status = platform_copy_through_memory(out, &temporary, 0, static_cast<uint64_t>(st.st_size));
  if (status.input != 0) platform_output_failed(out, platform_errno_of(status.input));
  bool copied = status.input == 0 && status.output == 0;
  out->temp_fd = temp_fd;
  return copied;
}

// What the output's name in its directory holds when the image is finished.
enum name_holds { NAME_HOLDS_OUTPUT, NAME_GONE, NAME_HOLDS_OTHER };

name_holds what_the_name_holds(const platform_output& out) {
  struct stat opened, named;
  if (fstat(out.fd, &opened) != 0) return NAME_HOLDS_OTHER;
  if (fstatat(out.directory_fd, out.entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? NAME_GONE : NAME_HOLDS_OTHER;
  return same_file(opened, named) ? NAME_HOLDS_OUTPUT : NAME_HOLDS_OTHER;
}

// The reason a finished output fails when its name no longer holds the
// file that was opened: the image would be reachable under no name the
// user knows, or only through somebody else's file.
int lost_name_error(name_holds held) { return held == NAME_GONE ? ENOENT : EEXIST; }

// Puts the finished temporary under the output's name: over the opened
// file where the name still holds it; where another run removed the file
// meanwhile, under the free name by a link that replaces nothing; never over
// a file that somebody else put there.
bool put_temporary_in_place(platform_output* out) {
  signals_held held;
  name_holds name = what_the_name_holds(*out);
  if (name == NAME_HOLDS_OTHER) return platform_output_failed(out, lost_name_error(name));
  // The last write has cleared set-ID bits and file capabilities: they are
  // given back, and everything checked, only now.
  bool equal = give_old_file_metadata(out->fd, out->temp_fd);
  if (name == NAME_HOLDS_OUTPUT && !equal) return copy_temporary_in_place(out);
  if (!name_temporary(out)) {
    if (name == NAME_GONE) return platform_output_failed(out, errno);
    return copy_temporary_in_place(out);
  }
  int temp_fd = out->temp_fd;
  out->temp_fd = -1;
  if (close(temp_fd) != 0) return platform_output_failed(out, errno);
  if (name == NAME_GONE) {
    if (linkat(out->directory_fd, out->temp_name.c_str(), out->directory_fd, out->entry.c_str(), 0) != 0)
      return platform_output_failed(out, errno);
    return true;  // the temporary's own name goes with discard_temporary
  }
  if (renameat(out->directory_fd, out->temp_name.c_str(), out->directory_fd, out->entry.c_str()) == 0) {
    signals_keep(SIGNALS_TEMPORARY);
    out->temp_name.clear();
    return true;
  }
  out->temp_fd = openat(out->directory_fd, out->temp_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (out->temp_fd < 0) return platform_output_failed(out, errno);
  return copy_temporary_in_place(out);
}

// A file written in place must still be the one its name holds when it is
// finished: where another process removed or replaced it meanwhile, status
// 0 would report an image that nobody finds under that name.
bool name_still_holds_output(platform_output* out) {
  if (!out->name_checked) return true;
  name_holds name = what_the_name_holds(*out);
  return name == NAME_HOLDS_OUTPUT || platform_output_failed(out, lost_name_error(name));
}

}  // namespace

// --- the system's primitives for platform.cpp -------------------------------

platform_status platform_read_file_at(int fd, void* buffer, size_t length, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return PLATFORM_END_OF_FILE;
    if (n < 0) return errno;
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return 0;
}

long long platform_read_some(int fd, void* buffer, size_t length) {
  for (;;) {
    ssize_t n = read(fd, buffer, length);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long long platform_write_some(int fd, const void* bytes, size_t length) {
  for (;;) {
    ssize_t n = write(fd, bytes, length);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool platform_seek_forward(int fd, uint64_t length) { return lseek(fd, static_cast<off_t>(length), SEEK_CUR) >= 0; }

bool platform_end_at_position(int fd) {
  off_t end = lseek(fd, 0, SEEK_CUR);
  return end >= 0 && ftruncate(fd, end) == 0;
}

bool platform_empty(int fd) { return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0; }

unsigned platform_process_id() { return static_cast<unsigned>(getpid()); }

unsigned long platform_clock_ticks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<unsigned long>(now.tv_nsec);
}

#ifdef KEL_USE_COPY_FILE_RANGE
// Whether the input's offset and the output's position lie alike within a
// page. The kernel copies page by page; where they do not, it writes every
// page of the output in two parts, which costs more than a read and a write
// through memory (a 256 MiB segment: 1.85 times a plain cp of the file,
// against 0.93 times through a buffer).
bool copy_aligned(int out_fd, uint64_t offset) {
  off_t position = lseek(out_fd, 0, SEEK_CUR);
  auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return position >= 0 && (offset - static_cast<uint64_t>(position)) % page == 0;
}

platform_copy_status platform_copy_in_kernel(platform_output_state* out, const platform_input* in, uint64_t offset,
                                             uint64_t length, uint64_t* done) {
  auto in_offset = static_cast<off_t>(offset);
  *done = 0;
  if (!copy_aligned(platform_write_target(*out), offset)) return {};
  out->ends_in_hole = false;
  for (; *done < length;) {
    size_t n = length - *done < (1u << 30) ? static_cast<size_t>(length - *done) : (1u << 30);
    ssize_t copied = copy_file_range(in->fd, &in_offset, platform_write_target(*out), nullptr, n, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied > 0) {
      *done += static_cast<uint64_t>(copied);
      continue;
    }
    if (copied == 0) return {PLATFORM_END_OF_FILE, 0};
    // A failure of the output itself is final; anything else refuses this
    // pair of files (another file system, a pipe or device, an old kernel)
    // and the rest goes through memory.
    if (errno == EFBIG || errno == ENOSPC || errno == EIO || errno == EDQUOT)
      return {0, platform_output_failure(out, errno)};
    break;
  }
  return {};
}
#else
// Without a copy inside the kernel everything goes through memory.
platform_copy_status platform_copy_in_kernel(platform_output_state*, const platform_input*, uint64_t, uint64_t,
                                             uint64_t* done) {
  *done = 0;
  return {};
}
#endif

void platform_remove_left_behind() { signals_remove_now(); }

// --- platform.h -------------------------------------------------------------

std::string_view platform_base_name(std::string_view path) { return base_name(path); }

std::string_view platform_program_name(std::string_view path) { return base_name(path); }

void platform_start_program() {
  for (int fd = 0; fd <= 2; ++fd) open_null_onto(fd);
  std::signal(SIGXFSZ, SIG_IGN);
}

void platform_binary_stream(FILE*) {}

bool platform_names_standard_output(const char* name) {
  struct stat named, standard_output, null_device;
  if (stat(name, &named) != 0 || fstat(1, &standard_output) != 0 || !same_file(named, standard_output)) return false;
  return !(S_ISCHR(named.st_mode) && stat("/dev/null", &null_device) == 0 && named.st_rdev == null_device.st_rdev);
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

platform_status platform_input_open(const char* name, platform_input** result, platform_input_check check) {
  *result = nullptr;
  auto* in = new (std::nothrow) platform_input{};
  if (in == nullptr) return ENOMEM;
  in->fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  int error = in->fd < 0 ? errno : fstat(in->fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  // Only regular files and block devices are read at positions; anything
  // else is taken whole now.
  if (error == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) error = platform_read_whole(in, check);
  if (error != 0) {
    platform_input_close(in);
    return error;
  }
  *result = in;
  return 0;
}

platform_status platform_input_stream(const platform_input* in, FILE** stream) {
  if (in->bytes != nullptr) {
    *stream = fmemopen(in->bytes, static_cast<size_t>(in->size), "rb");
    return *stream != nullptr ? 0 : errno;
  }
  // A duplicate shares the file position, which an earlier stream may have
  // moved: the object starts at the file's start.
  int fd = dup(in->fd);
  *stream = fd >= 0 && lseek(fd, 0, SEEK_SET) >= 0 ? fdopen(fd, "rb") : nullptr;
  if (*stream != nullptr) return 0;
  int error = errno;
  if (fd >= 0) close(fd);
  return error;
}

void platform_input_close(platform_input* in) {
  if (in == nullptr) return;
  if (in->fd >= 0) close(in->fd);
  std::free(in->bytes);
  delete in;
}

uint64_t platform_input_size(const platform_input* in) {
  if (in->bytes != nullptr) return in->size;
  struct stat st;
  return fstat(in->fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

#ifdef KEL_USE_INPUT_MAPPING
// One mapping at a time: the guard (platform_posix.h) knows one.
namespace {
bool input_mapped = false;
}  // namespace

const uint8_t* platform_map_input(const platform_input* in, uint64_t* size) {
  *size = 0;
  struct stat st;
  if (input_mapped || in->bytes != nullptr || fstat(in->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
    return nullptr;
  auto length = static_cast<size_t>(st.st_size);
  void* start = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, in->fd, 0);
  if (start == MAP_FAILED) return nullptr;
  signals_guard_mapping(static_cast<const uint8_t*>(start), length);
  input_mapped = true;
  *size = length;
  return static_cast<const uint8_t*>(start);
}

bool platform_unmap_input(const platform_input* in, const uint8_t* bytes, uint64_t size) {
  if (bytes == nullptr) return true;
  bool no_zeros_read = signals_unguard_mapping();
  munmap(const_cast<uint8_t*>(bytes), static_cast<size_t>(size));
  input_mapped = false;
  // Bytes past the new end within its last page read as zeros without a
  // bus error: the size tells those apart.
  struct stat st;
  bool whole = fstat(in->fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= size;
  return no_zeros_read && whole;
}
#else
const uint8_t* platform_map_input(const platform_input*, uint64_t* size) {
  *size = 0;
  return nullptr;
}

bool platform_unmap_input(const platform_input*, const uint8_t*, uint64_t) { return true; }
#endif

// --- texts read once and scratch files ---------------------------------------

namespace {

int64_t nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

void platform_note_text_state(platform_text* text) {
  struct stat st;
  text->regular = fstat(fileno(text->stream), &st) == 0 && S_ISREG(st.st_mode);
  if (!text->regular) return;
  text->size = static_cast<uint64_t>(st.st_size);
  text->modified = nanoseconds(st.st_mtim);
  text->changed = nanoseconds(st.st_ctim);
}

platform_status platform_text_open(const char* name, platform_text** result) {
  *result = nullptr;
  int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  auto* text = error == 0 ? new (std::nothrow) platform_text{} : nullptr;
  if (text != nullptr) text->stream = fdopen(fd, "rb");
  if (text == nullptr || text->stream == nullptr) {
    if (error == 0) error = text == nullptr ? ENOMEM : errno;
    delete text;
    close(fd);
    return error;
  }
  platform_note_text_state(text);
  *result = text;
  return 0;
}

platform_status platform_scratch_file(std::string* folder, FILE** stream) {
  const char* tmpdir = std::getenv("TMPDIR");
  *folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd = -1;
#ifdef KEL_USE_O_TMPFILE
  fd = open(folder->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    // A file system without unnamed files: a named one, gone at once.
    std::string name = *folder + "/kelmo-scratch-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return errno;
  *stream = fdopen(fd, "w+b");
  if (*stream != nullptr) return 0;
  int error = errno;
  close(fd);
  return error;
}

namespace {

int open_output(const char* name, platform_output* out) {
  // Not held across the open: opening a FIFO waits for its reader, and the
  // user must be able to interrupt that.
  out->fd = open_for_output(name, &out->created);
  if (out->fd < 0) return errno;
  signals_held held;
  struct stat st;
  if (fstat(out->fd, &st) != 0) {
    int error = errno;
    close(out->fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) return 0;  // a device, a FIFO, a terminal: written as it is
  out->seekable = true;
  bool holder = find_holding_directory(name, st, out);
  // Device and process names stand for somebody else's open file, which
  // has no name of the user's to keep.
  out->name_checked = holder && !names_a_device(name);
  if (out->created && holder) signals_remove_on_end(SIGNALS_CREATED, {out->directory_fd, out->entry.c_str(), &st});
  // A file the run created has no old bytes to keep: it is written in place,
  // already empty, and removed again if the run fails. (Renaming a
  // temporary over it would also make ext4 flush the whole image to disk.)
  if (out->created) return 0;
  // Only one link, nothing that names somebody else's file, and a temporary
  // that takes everything of the old file but its bytes; else in place.
  if (holder && st.st_nlink == 1 && !names_a_device(name) && open_temporary(out)) return 0;
  out->empty_first = true;
  return 0;
}

}  // namespace

platform_status platform_output_open(const char* name, bool text, platform_output** result) {
  (void)text;  // one line end on POSIX systems
  *result = nullptr;
  auto* out = new (std::nothrow) platform_output{};
  if (out == nullptr) return ENOMEM;
  if (int error = open_output(name, out)) {
    delete out;
    return error;
  }
  *result = out;
  return 0;
}

bool platform_output_is_input(const platform_output* out, const platform_input* in) {
  struct stat output, input;
  return in != nullptr && in->fd >= 0 && fstat(out->fd, &output) == 0 && fstat(in->fd, &input) == 0 &&
         same_file(output, input);
}

platform_status platform_output_finish(platform_output* out, bool ok) {
  signals_held held;
  if (ok) ok = platform_ready_to_write(out);
  // A hole at the end is no part of the file until its size is set.
  if (ok && out->ends_in_hole && !platform_end_at_position(platform_write_target(*out)))
    ok = platform_output_failed(out, errno);
  if (ok && out->temp_fd >= 0)
    ok = put_temporary_in_place(out);
  else if (ok)
    ok = name_still_holds_output(out);
  discard_temporary(out);
  if (close(out->fd) != 0 && ok) ok = platform_output_failed(out, errno);
  out->fd = -1;
  // A file the run created stays only when the run succeeded.
  if (ok)
    signals_keep(SIGNALS_CREATED);
  else
    signals_remove_now();
  if (out->directory_fd >= 0) close(out->directory_fd);
  platform_status status = ok ? 0 : out->error != 0 ? out->error : EIO;
  delete out;
  return status;
}
