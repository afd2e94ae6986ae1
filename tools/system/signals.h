// What the programs do when a signal arrives; the only place that installs
// a handler. Declared once here; signals_posix.cpp and signals_windows.cpp
// implement it (CMake picks one).
//
// Files a run must not leave behind. A named temporary, and an output that
// the run created, are registered while they exist; a signal that ends the
// run (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl+C, Ctrl+Break, the
// console closed, SIGTERM) removes them, and the program then ends by that
// signal as it would have without the handler. Signals the user chose to
// ignore (nohup) stay ignored.
//
//   {
//     signals_held held;                     // no ending signal until registered
//     fd = openat(dir, name, O_CREAT | O_EXCL ...);
//     signals_remove_on_end(SIGNALS_TEMPORARY, dir, name, nullptr);
//   }
//   ... write ...
//   signals_keep(SIGNALS_TEMPORARY);         // before the file is renamed or removed
//
// Rules the handlers rely on, which every caller keeps:
// - A slot is registered and unregistered only with the ending signals held
//   (signals_held), so that no file comes into being or goes between a
//   signal and its registration.
// - A slot's data are written while it is disarmed, and it is armed (a
//   lock-free atomic flag) only when they are complete: a handler never sees
//   half of them.
// - Handlers call only async-signal-safe functions: unlinkat and fstatat on
//   the registered names, sigaction and raise.
//
// Memory that runs out ends the run through signals_remove_now, which
// removes what a signal would.
//
// POSIX also guards a mapping of the input (see signals_guard_mapping).
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <string>
#else
#include <signal.h>
#include <sys/stat.h>
#endif

enum signals_slot { SIGNALS_TEMPORARY, SIGNALS_CREATED, SIGNALS_SLOT_COUNT };

#ifdef _WIN32
// Registers a file by its full path; with identity, it is removed only
// while the path still names that file (its volume and file index).
struct signals_identity {
  unsigned long volume;
  unsigned long index_high;
  unsigned long index_low;
};
void signals_remove_on_end(signals_slot slot, const std::wstring& path, const signals_identity* identity);

// Windows delivers the console's events on a thread of their own: there is
// nothing to hold back.
struct signals_held {};
#else
// Registers entry in the directory open as directory_fd (which stays open
// while registered); with identity, it is removed only while the entry
// still names that file itself (not a link to it, not a file put there
// since). A name longer than a directory entry can be is not registered.
void signals_remove_on_end(signals_slot slot, int directory_fd, const char* entry, const struct stat* identity);

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime.
struct signals_held {
  sigset_t before;
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
};

// A file that another process shortens while it is mapped raises SIGBUS
// at the first read past its new end. While guarded, such a read of the
// mapping [start, start + length) finds a page of zeros there instead, and
// the program goes on. This is sound only because that SIGBUS is
// synchronous: it is raised by the program's own read, on its own thread,
// and the read is made again when the handler returns. Any other SIGBUS is
// handed to the handler that was there before. One mapping at a time.
void signals_guard_mapping(const uint8_t* start, size_t length);
// Ends the guard and restores the handler it replaced; false when a read
// found zeros in place of the file's bytes.
bool signals_unguard_mapping();
#endif

// Unregisters a slot; nothing is removed.
void signals_keep(signals_slot slot);

// Removes what the registered slots name, now, and unregisters them.
void signals_remove_now();
