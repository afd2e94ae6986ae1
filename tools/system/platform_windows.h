// What the two Windows files of the system layer share: platform_windows.cpp,
// which opens the files, and signals_windows.cpp, whose handlers remove
// them. Not for use outside those two files.
#pragma once

#include <windows.h>

#include <string>

// Files are opened sharing everything, so that no other program is kept
// from reading, writing, renaming or removing them meanwhile.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether two open files' information names the same file (its volume and
// file index).
inline bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// A file that a run must not leave behind (signals.h), by its full path as
// the wide calls take it; with identity, it is removed only while the path
// still names that file (same_identity). A path longer than the system's
// longest is not registered.
struct signals_file {
  std::wstring path;
  const BY_HANDLE_FILE_INFORMATION* identity;
};
