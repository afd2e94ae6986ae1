// POSIX (Linux): the rules of platform.h through descriptors, *at calls on
// the directory that holds the output, unnamed temporaries (O_TMPFILE) where
// the file system has them, and copy_file_range.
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
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "common/platform_internal.h"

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

// --- what a signal must not leave behind ----------------------------------

// A named temporary, and an output the run created, are removed when
// SIGINT, SIGTERM or SIGHUP ends the run; the program then ends by that
// signal. The handler reads only this fixed state.
struct left_behind {
  int directory_fd = -1;
  char temp[NAME_MAX + 1] = "";
  char created[NAME_MAX + 1] = "";
  dev_t created_device = 0;
  ino_t created_inode = 0;
};
left_behind pending;
volatile sig_atomic_t pending_armed = 0;

// Whether the directory's entry is that file itself (not a link to it, not
// a file put there since). Safe in a signal handler.
bool entry_is(int directory_fd, const char* entry, dev_t device, ino_t inode) {
  struct stat st;
  return fstatat(directory_fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Removes entry from the directory while it names that file. Safe in a
// signal handler.
void remove_if_it_names(int directory_fd, const char* entry, dev_t device, ino_t inode) {
  if (entry_is(directory_fd, entry, device, inode)) unlinkat(directory_fd, entry, 0);
}

// Removes what pending names. Safe in a signal handler.
void remove_pending() {
  if (pending.temp[0] != '\0') unlinkat(pending.directory_fd, pending.temp, 0);
  if (pending.created[0] != '\0')
    remove_if_it_names(pending.directory_fd, pending.created, pending.created_device, pending.created_inode);
}

void end_by_signal(int signal_number) {
  if (pending_armed) remove_pending();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Signals the user chose to ignore (nohup) stay ignored.
void catch_ending_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

void copy_name(char (&to)[NAME_MAX + 1], const std::string& name) {
  std::snprintf(to, sizeof to, "%s", name.size() <= NAME_MAX ? name.c_str() : "");
}

// Makes pending what out leaves behind if the run ends now: its named
// temporary, and the output where created is given (without, what was
// noted of the output stays).
void note_pending(const platform_output& out, const struct stat* created) {
  pending_armed = 0;
  pending.directory_fd = out.directory_fd;
  copy_name(pending.temp, out.temp_name);
  if (created != nullptr) {
    copy_name(pending.created, out.entry);
    pending.created_device = created->st_dev;
    pending.created_inode = created->st_ino;
  }
  catch_ending_signals();
  pending_armed = 1;
}

// Holds SIGINT, SIGTERM and SIGHUP back while a file comes into being or
// goes, until what it leaves behind is noted: a signal between the two
// would leave it behind.
struct ending_signals_held {
  sigset_t before;
  ending_signals_held() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &before);
  }
  ~ending_signals_held() { sigprocmask(SIG_SETMASK, &before, nullptr); }
  ending_signals_held(const ending_signals_held&) = delete;
  ending_signals_held& operator=(const ending_signals_held&) = delete;
};

void forget_pending() {
  pending_armed = 0;
  pending = left_behind{};
}

// --- the input mapped while its header is decoded ---------------------------

// The one mapping of the input. A file shortened under a mapping raises
// SIGBUS at the first access past its new end; the handler puts a page of
// zeros there instead, so that the decoding runs on to its end, and notes
// that the bytes cannot be trusted. The handler reads only this fixed state.
struct input_mapping {
  uint8_t* start = nullptr;
  size_t length = 0;
  uintptr_t page_mask = 0;
};
input_mapping mapping;
volatile sig_atomic_t mapping_shortened = 0;
struct sigaction bus_error_before {};

void on_bus_error(int signal_number, siginfo_t* info, void*) {
  auto* at = static_cast<uint8_t*>(info->si_addr);
  if (mapping.start != nullptr && at >= mapping.start && at < mapping.start + mapping.length) {
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) & mapping.page_mask);
    if (mmap(page, ~mapping.page_mask + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      mapping_shortened = 1;
      return;
    }
  }
  // Not the mapping's: the access is made again and ends the process as
  // the signal does.
  std::signal(signal_number, SIG_DFL);
}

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
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(PATH_MAX, '\0');
  ssize_t n = readlink(link, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/') return {};
  path.resize(static_cast<size_t>(n));
  return path;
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

// The directory that holds the opened file, from the kernel's name of the
// descriptor (the target, where the name was a symbolic link), else from
// the name as given.
bool find_holding_directory(const char* name, const struct stat& file, platform_output* out) {
  return take_directory_if_it_holds(path_of_descriptor(out->fd), file, out) ||
         take_directory_if_it_holds(name, file, out);
}

// Whether the directory's entry still names the file that was opened.
bool entry_names_output(const platform_output& out) {
  struct stat opened;
  return fstat(out.fd, &opened) == 0 && entry_is(out.directory_fd, out.entry.c_str(), opened.st_dev, opened.st_ino);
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

// Gives the temporary the old file's owner, group, attributes and mode, in
// the order in which no step undoes an earlier one (a change of owner
// clears set-ID bits and file capabilities). False when it cannot equal the
// old file in all of them.
bool give_old_file_metadata(int old_fd, const struct stat& old, int temp_fd) {
  struct stat st;
  if (fstat(temp_fd, &st) != 0) return false;
  if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && fchown(temp_fd, old.st_uid, old.st_gid) != 0)
    return false;
  if (!copy_attributes(old_fd, temp_fd) || fchmod(temp_fd, old.st_mode & 07777) != 0) return false;
  if (fstat(temp_fd, &st) != 0) return false;
  return st.st_uid == old.st_uid && st.st_gid == old.st_gid && (st.st_mode & 07777) == (old.st_mode & 07777);
}

// --- the temporary ----------------------------------------------------------

// Unnamed temporaries get their name through /proc/self/fd, which a chroot
// may lack.
int open_unnamed_temporary(int directory_fd) {
#ifdef O_TMPFILE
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
  if (!out->temp_name.empty()) unlinkat(out->directory_fd, out->temp_name.c_str(), 0);
  out->temp_name.clear();
}

bool open_temporary(platform_output* out, const struct stat& old) {
  ending_signals_held held;
  out->temp_fd = open_unnamed_temporary(out->directory_fd);
  if (out->temp_fd < 0) {
    platform_with_temporary_name([out](const char* name) {
      out->temp_fd = openat(out->directory_fd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (out->temp_fd < 0) return errno;
      out->temp_name = name;
      return 0;
    });
  }
  if (out->temp_fd < 0) return false;
  if (!out->temp_name.empty()) note_pending(*out, out->created ? &old : nullptr);
  if (give_old_file_metadata(out->fd, old, out->temp_fd)) return true;
  discard_temporary(out);
  if (out->created) note_pending(*out, &old);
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
    note_pending(*out, nullptr);
    return 0;
  });
  return error == 0;
}

// The finished temporary into the opened output, in place: where the
// directory's entry no longer names the opened file, or the rename is
// refused (a sticky directory, a file mounted over).
bool copy_temporary_in_place(platform_output* out) {
  struct stat st;
  if (fstat(out->temp_fd, &st) != 0) return platform_output_failed(out, errno);
  platform_input temporary;
  temporary.fd = out->temp_fd;
  int temp_fd = out->temp_fd;
  out->temp_fd = -1;  // writes go to the output itself now
  out->empty_first = true;
  bool copied = platform_ready_to_write(out) &&
                platform_copy_through_memory(out, temporary, 0, static_cast<uint64_t>(st.st_size)) == PLATFORM_COPIED;
  out->temp_fd = temp_fd;
  return copied;
}

bool put_temporary_in_place(platform_output* out) {
  ending_signals_held held;
  if (!entry_names_output(*out) || !name_temporary(out)) return copy_temporary_in_place(out);
  int temp_fd = out->temp_fd;
  out->temp_fd = -1;
  if (close(temp_fd) != 0) return platform_output_failed(out, errno);
  if (renameat(out->directory_fd, out->temp_name.c_str(), out->directory_fd, out->entry.c_str()) == 0) {
    out->temp_name.clear();
    return true;
  }
  out->temp_fd = openat(out->directory_fd, out->temp_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (out->temp_fd < 0) return platform_output_failed(out, errno);
  return copy_temporary_in_place(out);
}

}  // namespace

// --- the system's primitives for platform.cpp -------------------------------

bool platform_read_file_at(int fd, void* buffer, size_t length, uint64_t offset) {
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

platform_copy_result platform_copy_in_kernel(platform_output* out, const platform_input& in, uint64_t offset,
                                             uint64_t length, uint64_t* done) {
  auto in_offset = static_cast<off_t>(offset);
  *done = 0;
  if (!copy_aligned(platform_write_target(*out), offset)) return PLATFORM_COPIED;
  out->ends_in_hole = false;
  for (; *done < length;) {
    size_t n = length - *done < (1u << 30) ? static_cast<size_t>(length - *done) : (1u << 30);
    ssize_t copied = copy_file_range(in.fd, &in_offset, platform_write_target(*out), nullptr, n, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied > 0) {
      *done += static_cast<uint64_t>(copied);
      continue;
    }
    if (copied == 0) {  // the input ends early
      errno = 0;
      return PLATFORM_READ_FAILED;
    }
    // A failure of the output itself is final; anything else refuses this
    // pair of files (another file system, a pipe or device, an old kernel)
    // and the rest goes through memory.
    if (errno == EFBIG || errno == ENOSPC || errno == EIO || errno == EDQUOT) {
      platform_output_failed(out, errno);
      return PLATFORM_WRITE_FAILED;
    }
    break;
  }
  return PLATFORM_COPIED;
}

// --- platform.h -------------------------------------------------------------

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

int platform_input_open(const char* name, platform_input* in) {
  *in = platform_input{};
  in->fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (in->fd < 0) return errno;
  struct stat st;
  int error = fstat(in->fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  // Only regular files and block devices are read at positions; anything
  // else is taken whole now.
  if (error == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) error = platform_read_whole(in);
  if (error != 0) {
    platform_input_close(in);
    errno = error;
  }
  return error;
}

FILE* platform_input_stream(const platform_input& in) {
  if (in.bytes != nullptr) return fmemopen(in.bytes, static_cast<size_t>(in.size), "rb");
  // A duplicate shares the file position, which an earlier stream may have
  // moved: the object starts at the file's start.
  int fd = dup(in.fd);
  if (fd < 0) return nullptr;
  FILE* stream = lseek(fd, 0, SEEK_SET) < 0 ? nullptr : fdopen(fd, "rb");
  if (stream == nullptr) close(fd);
  return stream;
}

void platform_input_close(platform_input* in) {
  if (in->fd >= 0) close(in->fd);
  std::free(in->bytes);
  *in = platform_input{};
}

uint64_t platform_input_size(const platform_input& in) {
  if (in.bytes != nullptr) return in.size;
  struct stat st;
  return fstat(in.fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

const uint8_t* platform_map_input(const platform_input& in, uint64_t* size) {
  *size = 0;
  struct stat st;
  if (mapping.start != nullptr || in.bytes != nullptr || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size <= 0)
    return nullptr;
  auto length = static_cast<size_t>(st.st_size);
  void* start = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, in.fd, 0);
  if (start == MAP_FAILED) return nullptr;
  mapping = {static_cast<uint8_t*>(start), length, ~(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1)};
  mapping_shortened = 0;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &bus_error_before);
  *size = length;
  return mapping.start;
}

bool platform_unmap_input(const platform_input& in, const uint8_t* bytes, uint64_t size) {
  if (bytes == nullptr) return true;
  sigaction(SIGBUS, &bus_error_before, nullptr);
  munmap(const_cast<uint8_t*>(bytes), static_cast<size_t>(size));
  mapping = input_mapping{};
  // Bytes past the new end within its last page read as zeros without a
  // bus error: the size tells those apart.
  struct stat st;
  bool whole = fstat(in.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= size;
  return mapping_shortened == 0 && whole;
}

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

int platform_text_open(const char* name, platform_text* text) {
  *text = platform_text{};
  int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error == 0) {
    text->stream = fdopen(fd, "rb");
    if (text->stream == nullptr) error = errno;
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  platform_note_text_state(text);
  return 0;
}

FILE* platform_scratch_file(std::string* folder) {
  const char* tmpdir = std::getenv("TMPDIR");
  *folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(folder->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    // A file system without unnamed files: a named one, gone at once.
    std::string name = *folder + "/kelmo-scratch-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "w+b");
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

int platform_output_open(const char* name, bool text, platform_output* out) {
  (void)text;  // one line end on POSIX systems
  *out = platform_output{};
  forget_pending();
  // Not held across the open: opening a FIFO waits for its reader, and the
  // user must be able to interrupt that.
  out->fd = open_for_output(name, &out->created);
  if (out->fd < 0) return errno;
  ending_signals_held held;
  struct stat st;
  if (fstat(out->fd, &st) != 0) {
    int error = errno;
    close(out->fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) return 0;  // a device, a FIFO, a terminal: written as it is
  out->seekable = true;
  bool holder = find_holding_directory(name, st, out);
  if (out->created && holder) note_pending(*out, &st);
  // A file the run created has no old bytes to keep: it is written in place,
  // already empty, and removed again if the run fails. (Renaming a
  // temporary over it would also make ext4 flush the whole image to disk.)
  if (out->created) return 0;
  // Only one link, nothing that names somebody else's file, and a temporary
  // that takes everything of the old file but its bytes; else in place.
  if (holder && st.st_nlink == 1 && !names_a_device(name) && open_temporary(out, st)) return 0;
  out->empty_first = true;
  return 0;
}

bool platform_output_is_input(const platform_output& out, const platform_input& in) {
  struct stat output, input;
  return in.fd >= 0 && fstat(out.fd, &output) == 0 && fstat(in.fd, &input) == 0 && same_file(output, input);
}

bool platform_output_finish(platform_output* out, bool ok) {
  ending_signals_held held;
  if (ok) ok = platform_ready_to_write(out);
  // A hole at the end is no part of the file until its size is set.
  if (ok && out->ends_in_hole && !platform_end_at_position(platform_write_target(*out)))
    ok = platform_output_failed(out, errno);
  if (ok && out->temp_fd >= 0) ok = put_temporary_in_place(out);
  if (ok) forget_pending();
  discard_temporary(out);
  struct stat opened {};
  bool known = fstat(out->fd, &opened) == 0;
  if (close(out->fd) != 0 && ok) ok = platform_output_failed(out, errno);
  out->fd = -1;
  if (!ok && out->created && known && out->directory_fd >= 0)
    remove_if_it_names(out->directory_fd, out->entry.c_str(), opened.st_dev, opened.st_ino);
  forget_pending();
  if (out->directory_fd >= 0) close(out->directory_fd);
  out->directory_fd = -1;
  return ok;
}
