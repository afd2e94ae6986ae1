// Windows (mingw-w64): no unnamed temporaries, no symbolic links to follow,
// no mode bits beyond read-only, no in-kernel copy; a temporary replaces its
// target with MoveFileEx. Text outputs are opened in text mode, so that
// lines end in CR LF.
#include <io.h>
#include <process.h>
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/platform.h"
#include "common/platform_internal.h"

namespace {

// _get_osfhandle gives -1 for a descriptor that is not open, and only such a one is filled. Where
// _open hands back fd itself the work is already done, and closing null_fd then would undo it;
// only a null_fd with another number is duplicated and closed.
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
  // "C:out.o" names a file in the current directory of drive C, so the result is "C:."; a bare
  // "C:" followed by a backslash would mean the root of the drive instead.
  if (path[separator] == ':') return path.substr(0, separator + 1) + ".";
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info) != 0;
}

// The index is one 64-bit number in two halves and is unique only within a volume, so the serial
// number has to match too.
bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether name is the open file handle.
bool names_handle(HANDLE handle, const char* name) {
  // Access 0 asks for neither reading nor writing, and sharing everything keeps this open from
  // clashing with handles already held. OPEN_EXISTING never creates the file; the backup flag lets
  // a directory be opened as well.
  HANDLE other = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION open_file, named;
  bool same = file_identity(handle, &open_file) && file_identity(other, &named) && same_identity(open_file, named);
  // Closed only after the comparison, because a file index is sure to stay with its file only
  // while a handle is open.
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  return same;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Opens without _O_TRUNC, so old bytes are still there afterwards; empty_first marks a regular
// file as one to be emptied before it is written.
int open_in_place(const char* name, bool text, bool regular, platform_output* out) {
  out->fd = _open(name, _O_WRONLY | _O_CREAT | (text ? _O_TEXT : _O_BINARY), _S_IREAD | _S_IWRITE);
  out->empty_first = regular;
  return out->fd >= 0 ? 0 : errno;
}

bool open_temporary(const std::string& target, bool text, platform_output* out) {
  int error = platform_with_temporary_name([&](const char* name) {
    // The temporary lies beside the target because MoveFileExA, as called in
    // platform_output_finish, does not move a file to another volume.
    std::string path = directory_of(target) + "\\" + name;
    out->temp_fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | (text ? _O_TEXT : _O_BINARY),
                         _S_IREAD | _S_IWRITE);
    if (out->temp_fd < 0) return errno;
    out->temp_name = path;
    return 0;
  });
  // The whole target path, not just its last part as on POSIX: the final move and
  // platform_output_is_input both open or replace it by this name.
  out->entry = target;
  return error == 0;
}

// Closes before unlinking, since Windows does not delete a file that _open still holds. An empty
// temp_name means there is nothing to remove, as after a successful move.
void discard_temporary(platform_output* out) {
  if (out->temp_fd >= 0) _close(out->temp_fd);
  out->temp_fd = -1;
  if (!out->temp_name.empty()) _unlink(out->temp_name.c_str());
  out->temp_name.clear();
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

// --- the system's primitives for platform.cpp -------------------------------

bool platform_read_file_at(int fd, void* buffer, size_t length, uint64_t offset) {
  // Moves the descriptor's own position, unlike pread, and the reads below carry on from there;
  // that is why offset is not advanced in the loop.
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    long long n = platform_read_some(fd, p, length);
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

long long platform_read_some(int fd, void* buffer, size_t length) {
  // _read returns an int, so one call is held to 1 GiB. A 3 GiB request to platform_read_file_at
  // thus takes at least three rounds.
  unsigned chunk = length < (1u << 30) ? static_cast<unsigned>(length) : (1u << 30);
  return _read(fd, buffer, chunk);
}

long long platform_write_some(int fd, const void* bytes, size_t length) {
  // The same limit as for reading: the count returned can be less than length, and the caller has
  // to go on from there.
  unsigned chunk = length < (1u << 30) ? static_cast<unsigned>(length) : (1u << 30);
  return _write(fd, bytes, chunk);
}

bool platform_seek_forward(int fd, uint64_t length) {
  return _lseeki64(fd, static_cast<__int64>(length), SEEK_CUR) >= 0;
}

// Seeking past the end does not lengthen a file. After 100 bytes written and 50 skipped the
// position is 150 but the size still 100, until _chsize_s sets it.
bool platform_end_at_position(int fd) {
  __int64 end = _lseeki64(fd, 0, SEEK_CUR);
  return end >= 0 && _chsize_s(fd, end) == 0;
}

// Changing the size leaves the position where it was, so it is set back to 0 as well; otherwise
// the next write would leave a gap before it.
bool platform_empty(int fd) { return _chsize_s(fd, 0) == 0 && _lseeki64(fd, 0, SEEK_SET) == 0; }

unsigned platform_process_id() { return static_cast<unsigned>(_getpid()); }

unsigned long platform_clock_ticks() { return static_cast<unsigned long>(GetTickCount()); }

// Zero bytes done together with PLATFORM_COPIED is no failure: it leaves the whole length to be
// copied through memory.
platform_copy_result platform_copy_in_kernel(platform_output*, const platform_input&, uint64_t, uint64_t,
                                             uint64_t* done) {
  *done = 0;
  return PLATFORM_COPIED;
}

// --- platform.h -------------------------------------------------------------

std::string_view platform_program_name(std::string_view path) {
  auto separator = path.find_last_of("\\/:");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  // The result is a view into path and is valid only as long as the text behind it.
  return has_exe_suffix(name) ? name.substr(0, name.size() - 4) : name;
}

void platform_start_program() {
  for (int fd = 0; fd <= 2; ++fd) open_null_onto(fd);
}

void platform_binary_stream(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool platform_names_standard_output(const char* name) { return names_handle(handle_of(1), name); }

// malloc(0) may return null, which a caller would take for lack of memory, so size 0 asks for one
// byte.
uint8_t* platform_allocate_large(size_t size) { return static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1)); }

int platform_input_open(const char* name, platform_input* in) {
  *in = platform_input{};
  // Text mode would turn CR LF into LF and take Ctrl-Z for the end, so offsets in the file would
  // no longer fit.
  in->fd = _open(name, _O_RDONLY | _O_BINARY);
  return in->fd >= 0 ? 0 : errno;
}

FILE* platform_input_stream(const platform_input& in) {
  // The stream gets a duplicate, so that fclose leaves in.fd open; if no stream comes about, the
  // duplicate is closed here.
  int fd = _dup(in.fd);
  if (fd < 0) return nullptr;
  FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) _close(fd);
  return stream;
}

void platform_input_close(platform_input* in) {
  if (in->fd >= 0) _close(in->fd);
  std::free(in->bytes);
  *in = platform_input{};
}

int platform_output_open(const char* name, bool text, platform_output* out) {
  *out = platform_output{};
  struct _stat64 st;
  bool exists = _stat64(name, &st) == 0;
  bool regular = exists && (st.st_mode & _S_IFMT) == _S_IFREG;
  int error = 0;
  if (exists && !regular) {
    error = open_in_place(name, text, false, out);
  } else if (exists && _access(name, 2) != 0) {
    // Only a file that could be written in place may be replaced.
    error = errno;
  } else if (!open_temporary(name, text, out)) {
    error = open_in_place(name, text, true, out);
  }
  // A text output does not count as seekable, whatever kind of file it is.
  out->seekable = error == 0 && !text && _fstat64(platform_write_target(*out), &st) == 0 &&
                  (st.st_mode & _S_IFMT) == _S_IFREG;
  return error;
}

bool platform_output_is_input(const platform_output& out, const platform_input& in) {
  if (in.fd < 0) return false;
  // With a temporary the target itself is not open, so it is looked up by name; a target that does
  // not exist yet matches nothing.
  if (out.fd < 0) return names_handle(handle_of(in.fd), out.entry.c_str());
  BY_HANDLE_FILE_INFORMATION output, input;
  return file_identity(handle_of(out.fd), &output) && file_identity(handle_of(in.fd), &input) &&
         same_identity(output, input);
}

bool platform_output_finish(platform_output* out, bool ok) {
  if (ok) ok = platform_ready_to_write(out);
  int target = platform_write_target(*out);
  // The size has to be set while the descriptor is still open, before the closing and the move
  // below.
  if (ok && out->ends_in_hole && !platform_end_at_position(target)) ok = platform_output_failed(out, errno);
  if (out->temp_fd >= 0) {
    // The close runs whether or not ok holds, and comes before the move because Windows does not
    // rename a file held open this way. A failed close counts as a failed write, and the old file
    // stays.
    if (_close(out->temp_fd) != 0 && ok) ok = platform_output_failed(out, errno);
    out->temp_fd = -1;
    if (ok && MoveFileExA(out->temp_name.c_str(), out->entry.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
      out->temp_name.clear();
    } else if (ok) {
      // MoveFileExA reports through GetLastError and does not set errno, so a fixed errno value
      // stands for every refusal.
      ok = platform_output_failed(out, EACCES);
    }
    discard_temporary(out);
  }
  if (out->fd >= 0 && _close(out->fd) != 0 && ok) ok = platform_output_failed(out, errno);
  out->fd = -1;
  return ok;
}
