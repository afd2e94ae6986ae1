// Windows (mingw-w64): no unnamed temporaries, no mode bits beyond
// read-only, no in-kernel copy; a temporary replaces its target with
// MoveFileEx. Text outputs are opened in text mode, so that lines end in
// CR LF.
//
// Names arrive as UTF-8: the programs' manifest makes UTF-8 the ANSI code
// page, so that the C library's arguments and file names carry any script.
// Every file is opened here through the wide-character calls all the same,
// so that a path longer than 260 characters can be given the "\\?\" form
// that lifts the limit, and a system that ignores the manifest still opens
// the names its code page can spell.
#include <io.h>
#include <process.h>
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "support/ascii.h"
#include "system/platform.h"
#include "system/platform_internal.h"
#include "system/platform_windows.h"
#include "system/signals.h"

// The output, with what Windows needs to complete it or give it up: the
// names it is found under again, for the temporary to replace it.
struct platform_output : platform_output_state {
  bool created = false;   // the run created the output: removed on failure
  std::string path;       // the output's name as given
  std::string temp_path;  // the temporary, if any, beside the output
};

platform_output_state* platform_output_state_of(platform_output* out) { return out; }

namespace {

void open_null_onto(int fd) {
  if (_get_osfhandle(fd) != -1) return;
  int null_fd = _open("NUL", _O_RDWR);
  if (null_fd < 0 || null_fd == fd) return;
  _dup2(null_fd, fd);
  _close(null_fd);
}

// --- names ---------------------------------------------------------------------

std::wstring wide_in(UINT code_page, DWORD flags, std::string_view text) {
  int length = MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// A name of more than this many characters gets the "\\?\" form: a folder's
// own path must leave room for an 8.3 name below MAX_PATH.
constexpr size_t LONG_NAME = MAX_PATH - 12;

bool has_prefix(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The name as the wide calls take it: UTF-8 read as such (text that is no
// UTF-8 came in the ANSI code page of a system that ignored the manifest),
// and a long name made absolute in the "\\?\" form, which has no MAX_PATH
// limit but is not normalized by the system (GetFullPathNameW does that
// first).
std::wstring wide_name(std::string_view name) {
  std::wstring wide = wide_in(CP_UTF8, MB_ERR_INVALID_CHARS, name);
  if (wide.empty()) wide = wide_in(CP_ACP, 0, name);
  if (wide.size() < LONG_NAME || has_prefix(wide, L"\\\\?\\") || has_prefix(wide, L"\\\\.\\")) return wide;
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(size);
  if (has_prefix(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool ends_in_separator(std::string_view name) { return !name.empty() && (name.back() == '\\' || name.back() == '/'); }

std::string directory_of(const std::string& path) {
  auto separator = path.find_last_of("\\/:");
  if (separator == std::string::npos) return ".";
  if (path[separator] == ':') return path.substr(0, separator + 1) + ".";
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// --- reasons ---------------------------------------------------------------------

// The errno value that a system error stands for, as the C library maps it.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    default: return EINVAL;
  }
}

// The reason a name could not be opened: a folder is "Is a directory",
// where the system only says access denied.
int open_failure(const std::wstring& path, DWORD error) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return EISDIR;
  return errno_of(error);
}

// A name that ends in a separator names a folder, never a file to create:
// EISDIR, ENOTDIR or ENOENT, as on POSIX; 0 for any other name but the
// empty one.
int refused_output_name(const char* name, const std::wstring& path) {
  if (*name == '\0') return ENOENT;
  if (!ends_in_separator(name)) return 0;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : ENOTDIR;
  // A file does not answer to its name with a separator behind it.
  std::wstring bare = path;
  while (!bare.empty() && (bare.back() == L'\\' || bare.back() == L'/')) bare.pop_back();
  return GetFileAttributesW(bare.c_str()) != INVALID_FILE_ATTRIBUTES ? ENOTDIR : ENOENT;
}

// --- open files ------------------------------------------------------------------

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A descriptor of the C library over a handle; -1 (and the handle closed)
// when it has none left.
int descriptor_of(HANDLE handle, int mode) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info) != 0;
}

// Whether path names the open file handle.
bool names_handle(HANDLE handle, const std::wstring& path) {
  HANDLE other = CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION open_file, named;
  bool same = file_identity(handle, &open_file) && file_identity(other, &named) && same_identity(open_file, named);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  return same;
}

// --- the output's temporary --------------------------------------------------------

// The temporary beside the output, readable as well, so that it can be
// copied into the output where it cannot be renamed over it.
bool open_temporary(const std::string& target, bool text, platform_output* out) {
  platform_with_temporary_name([&](const char* name) {
    std::string path = directory_of(target) + "\\" + name;
    HANDLE handle = CreateFileW(wide_name(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    out->temp_fd = descriptor_of(handle, text ? _O_TEXT : _O_BINARY);
    if (out->temp_fd < 0) return EMFILE;
    out->temp_path = path;
    return 0;
  });
  if (out->temp_fd < 0) return false;
  signals_remove_on_end(SIGNALS_TEMPORARY, {wide_name(out->temp_path), nullptr});
  return true;
}

void discard_temporary(platform_output* out) {
  if (out->temp_fd >= 0) _close(out->temp_fd);
  out->temp_fd = -1;
  if (out->temp_path.empty()) return;
  signals_keep(SIGNALS_TEMPORARY);
  DeleteFileW(wide_name(out->temp_path).c_str());
  out->temp_path.clear();
}

// Where the temporary may not replace the output although the output can be
// written (a folder that refuses to delete entries, the file held open by a
// program that shares it for writing only), its bytes are copied into the
// output in place, provided the name still names the file that was opened.
bool copy_temporary_into(platform_output* out, const BY_HANDLE_FILE_INFORMATION& opened) {
  HANDLE target = CreateFileW(wide_name(out->path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION named;
  if (!file_identity(target, &named) || !same_identity(named, opened)) {
    if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
    return false;
  }
  HANDLE source = CreateFileW(wide_name(out->temp_path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size{};
  platform_input from;
  from.fd = source != INVALID_HANDLE_VALUE ? descriptor_of(source, _O_RDONLY | _O_BINARY) : -1;
  out->fd = descriptor_of(target, _O_BINARY);
  out->empty_first = true;
  bool ok =
      from.fd >= 0 && out->fd >= 0 && GetFileSizeEx(handle_of(from.fd), &size) != 0 && platform_ready_to_write(out);
  if (ok) {
    platform_copy_status status = platform_copy_through_memory(out, &from, 0, static_cast<uint64_t>(size.QuadPart));
    if (status.input != 0) platform_output_failed(out, platform_errno_of(status.input));
    ok = status.input == 0 && status.output == 0;
  }
  if (from.fd >= 0) _close(from.fd);
  return ok;
}

// The finished temporary takes the output's place, or is copied into it.
// The output is closed first: Windows does not replace a file that is open.
bool put_temporary_in_place(platform_output* out) {
  int error = _close(out->temp_fd) == 0 ? 0 : errno;
  out->temp_fd = -1;
  BY_HANDLE_FILE_INFORMATION opened;
  if (error != 0 || !file_identity(handle_of(out->fd), &opened)) return platform_output_failed(out, error);
  _close(out->fd);
  out->fd = -1;
  std::wstring temporary = wide_name(out->temp_path), target = wide_name(out->path);
  if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
    signals_keep(SIGNALS_TEMPORARY);
    out->temp_path.clear();
    return true;
  }
  DWORD refusal = GetLastError();
  bool writable_anyway = refusal == ERROR_ACCESS_DENIED || refusal == ERROR_SHARING_VIOLATION;
  return (writable_anyway && copy_temporary_into(out, opened)) || platform_output_failed(out, errno_of(refusal));
}

bool has_exe_suffix(std::string_view name) {
  constexpr std::string_view suffix = ".exe";
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (support_ascii_lower(tail[i]) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

// --- the system's primitives for platform.cpp -------------------------------

platform_status platform_read_file_at(int fd, void* buffer, size_t length, uint64_t offset) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return errno;
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    long long n = platform_read_some(fd, p, length);
    if (n == 0) return PLATFORM_END_OF_FILE;
    if (n < 0) return errno;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

long long platform_read_some(int fd, void* buffer, size_t length) {
  unsigned chunk = length < (1u << 30) ? static_cast<unsigned>(length) : (1u << 30);
  return _read(fd, buffer, chunk);
}

long long platform_write_some(int fd, const void* bytes, size_t length) {
  unsigned chunk = length < (1u << 30) ? static_cast<unsigned>(length) : (1u << 30);
  return _write(fd, bytes, chunk);
}

bool platform_seek_forward(int fd, uint64_t length) {
  return _lseeki64(fd, static_cast<__int64>(length), SEEK_CUR) >= 0;
}

bool platform_end_at_position(int fd) {
  __int64 end = _lseeki64(fd, 0, SEEK_CUR);
  return end >= 0 && _chsize_s(fd, end) == 0;
}

bool platform_empty(int fd) { return _chsize_s(fd, 0) == 0 && _lseeki64(fd, 0, SEEK_SET) == 0; }

unsigned platform_process_id() { return static_cast<unsigned>(_getpid()); }

unsigned long platform_clock_ticks() { return static_cast<unsigned long>(GetTickCount()); }

platform_copy_status platform_copy_in_kernel(platform_output_state*, const platform_input*, uint64_t, uint64_t,
                                             uint64_t* done) {
  *done = 0;
  return {};
}

void platform_remove_left_behind() { signals_remove_now(); }

// --- platform.h -------------------------------------------------------------

std::string_view platform_base_name(std::string_view path) {
  auto separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view platform_program_name(std::string_view path) {
  std::string_view name = platform_base_name(path);
  return has_exe_suffix(name) ? name.substr(0, name.size() - 4) : name;
}

void platform_start_program() {
  for (int fd = 0; fd <= 2; ++fd) open_null_onto(fd);
}

void platform_binary_stream(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool platform_names_standard_output(const char* name) { return names_handle(handle_of(1), wide_name(name)); }

uint8_t* platform_allocate_large(size_t size) { return static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1)); }

platform_status platform_input_open(const char* name, platform_input** result, platform_input_check) {
  *result = nullptr;
  std::wstring path = wide_name(name);
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return open_failure(path, GetLastError());
  auto* in = new (std::nothrow) platform_input{};
  if (in == nullptr) {
    CloseHandle(handle);
    return ENOMEM;
  }
  in->fd = descriptor_of(handle, _O_RDONLY | _O_BINARY);
  if (in->fd < 0) {
    delete in;
    return EMFILE;
  }
  *result = in;
  return 0;
}

platform_status platform_input_stream(const platform_input* in, FILE** stream) {
  // A duplicate shares the file position, which an earlier stream may have
  // moved: the object starts at the file's start.
  int fd = _dup(in->fd);
  *stream = fd >= 0 && _lseeki64(fd, 0, SEEK_SET) >= 0 ? _fdopen(fd, "rb") : nullptr;
  if (*stream != nullptr) return 0;
  int error = errno != 0 ? errno : EMFILE;
  if (fd >= 0) _close(fd);
  return error;
}

void platform_input_close(platform_input* in) {
  if (in == nullptr) return;
  if (in->fd >= 0) _close(in->fd);
  std::free(in->bytes);
  delete in;
}

uint64_t platform_input_size(const platform_input* in) {
  if (in->bytes != nullptr) return in->size;
  long long size = _filelengthi64(in->fd);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// Inputs are read, never mapped, here: the reads are as fast, and a shortened
// file needs no guard.
const uint8_t* platform_map_input(const platform_input*, uint64_t* size) {
  *size = 0;
  return nullptr;
}

bool platform_unmap_input(const platform_input*, const uint8_t*, uint64_t) { return true; }

// --- texts read once and scratch files ---------------------------------------

namespace {

std::string utf8_of(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

void platform_note_text_state(platform_text* text) {
  HANDLE handle = handle_of(_fileno(text->stream));
  BY_HANDLE_FILE_INFORMATION info;
  text->regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0;
  if (!text->regular) return;
  text->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  text->modified =
      static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime);
}

platform_status platform_text_open(const char* name, platform_text** result) {
  *result = nullptr;
  std::wstring path = wide_name(name);
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return open_failure(path, GetLastError());
  int fd = descriptor_of(handle, _O_RDONLY | _O_BINARY);
  if (fd < 0) return EMFILE;
  auto* text = new (std::nothrow) platform_text{};
  if (text == nullptr) {
    _close(fd);
    return ENOMEM;
  }
  text->stream = _fdopen(fd, "rb");
  if (text->stream == nullptr) {
    delete text;
    _close(fd);
    return EMFILE;
  }
  platform_note_text_state(text);
  *result = text;
  return 0;
}

platform_status platform_scratch_file(std::string* folder, FILE** stream) {
  *stream = nullptr;
  wchar_t directory[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  *folder = length > 0 && length <= MAX_PATH ? utf8_of(std::wstring(directory, length)) : ".";
  wchar_t name[MAX_PATH];
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(directory, L"kel", 0, name) == 0)
    return errno_of(GetLastError());
  HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    int error = errno_of(GetLastError());
    DeleteFileW(name);
    return error;
  }
  int fd = descriptor_of(handle, _O_RDWR | _O_BINARY);
  *stream = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
  if (*stream != nullptr) return 0;
  if (fd >= 0) _close(fd);
  return EMFILE;
}

namespace {

// The name is opened once (created when missing, never truncated); a disk
// file with one name that was there before is then replaced by a temporary
// beside it, anything else (a new file, the null device, a console, a pipe,
// a file with hard links) is written in place.
int open_output(const char* name, bool text, platform_output* out) {
  std::wstring path = wide_name(name);
  if (int error = refused_output_name(name, path)) return error;
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return open_failure(path, GetLastError());
  out->created = GetLastError() != ERROR_ALREADY_EXISTS;
  bool disk_file = GetFileType(handle) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  bool single_name = file_identity(handle, &info) && info.nNumberOfLinks == 1;
  out->fd = descriptor_of(handle, text ? _O_TEXT : _O_BINARY);
  if (out->fd < 0) return EMFILE;
  out->path = name;
  if (!disk_file) return 0;
  out->seekable = !text;
  if (out->created) {
    signals_remove_on_end(SIGNALS_CREATED, {path, &info});
    // Nothing old to keep: written in place, already empty, removed again
    // if the run fails.
    return 0;
  }
  if (single_name && open_temporary(name, text, out)) return 0;
  out->empty_first = true;
  return 0;
}

}  // namespace

platform_status platform_output_open(const char* name, bool text, platform_output** result) {
  *result = nullptr;
  auto* out = new (std::nothrow) platform_output{};
  if (out == nullptr) return ENOMEM;
  if (int error = open_output(name, text, out)) {
    delete out;
    return error;
  }
  *result = out;
  return 0;
}

bool platform_output_is_input(const platform_output* out, const platform_input* in) {
  BY_HANDLE_FILE_INFORMATION output, input;
  return in != nullptr && in->fd >= 0 && file_identity(handle_of(out->fd), &output) &&
         file_identity(handle_of(in->fd), &input) && same_identity(output, input);
}

platform_status platform_output_finish(platform_output* out, bool ok) {
  if (ok) ok = platform_ready_to_write(out);
  // A hole at the end is no part of the file until its size is set.
  if (ok && out->ends_in_hole && !platform_end_at_position(platform_write_target(*out)))
    ok = platform_output_failed(out, errno);
  if (ok && out->temp_fd >= 0) ok = put_temporary_in_place(out);
  discard_temporary(out);
  if (out->fd >= 0 && _close(out->fd) != 0 && ok) ok = platform_output_failed(out, errno);
  out->fd = -1;
  // A file the run created stays only when the run succeeded.
  if (ok)
    signals_keep(SIGNALS_CREATED);
  else
    signals_remove_now();
  platform_status status = ok ? 0 : out->error != 0 ? out->error : EIO;
  delete out;
  return status;
}
