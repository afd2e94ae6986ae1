// What the programs do when a signal arrives; the only place that installs
// a handler. Declared once here, alike for every system; signals_posix.cpp
// and signals_windows.cpp implement it (CMake picks one).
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
//     signals_remove_on_end(SIGNALS_TEMPORARY, {dir, name, nullptr});
//   }
//   ... write ...
//   signals_keep(SIGNALS_TEMPORARY);         // before the file is renamed or removed
//
// A file is registered as each system finds it again, as a signals_file,
// which the system's own header defines for its two files (platform_posix.h:
// an entry in an open directory; platform_windows.h: a full path), each with
// the identity that it must still have to be removed.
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
// POSIX also guards a mapping of the input against a file shortened under
// it; that guard is declared beside the mapping's other parts, in
// platform_posix.h.
#pragma once

enum signals_slot { SIGNALS_TEMPORARY, SIGNALS_CREATED, SIGNALS_SLOT_COUNT };

// A file that the handlers remove: each system's own (see above).
struct signals_file;

// Registers the file in the slot, in place of what the slot named.
void signals_remove_on_end(signals_slot slot, const signals_file& file);

// Holds the ending signals back for its lifetime. Holds nest: the signals
// come through when the outermost ends. Windows delivers the console's
// events on a thread of their own: there is nothing to hold back, and a
// hold does nothing.
struct signals_held {
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
};

// Unregisters a slot; nothing is removed.
void signals_keep(signals_slot slot);

// Removes what the registered slots name, now, and unregisters them.
void signals_remove_now();
