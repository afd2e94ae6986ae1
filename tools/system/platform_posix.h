// What the two POSIX files of the system layer share: platform_posix.cpp,
// which opens the files, and signals_posix.cpp, whose handlers remove them
// and guard the input's mapping. Not for use outside those two files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// Whether the directory's entry is that file itself (not a link to it, not
// a file put there since). Only fstatat: a signal handler may call it.
inline bool entry_is(int directory_fd, const char* entry, dev_t device, ino_t inode) {
  struct stat st;
  return fstatat(directory_fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device && st.st_ino == inode;
}

// A file that a run must not leave behind (signals.h): entry in the
// directory open as directory_fd, which stays open while it is registered;
// with identity, it is removed only while the entry still names that file
// itself (entry_is). A name longer than a directory entry can be is not
// registered.
struct signals_file {
  int directory_fd;
  const char* entry;
  const struct stat* identity;
};

// The input's mapping (platform_map_input). A file that another process
// shortens while it is mapped raises SIGBUS at the first read past its new
// end. While guarded, such a read of the mapping [start, start + length)
// finds a page of zeros there instead, and the program goes on. This is
// sound only because that SIGBUS is synchronous: it is raised by the
// program's own read, on its own thread, and the read is made again when
// the handler returns. Any other SIGBUS is handed to the handler that was
// there before. One mapping at a time. The handler is with the others, in
// signals_posix.cpp.
void signals_guard_mapping(const uint8_t* start, size_t length);
// Ends the guard and restores the handler it replaced; false when a read
// found zeros in place of the file's bytes.
bool signals_unguard_mapping();
