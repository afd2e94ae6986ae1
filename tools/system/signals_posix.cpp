// POSIX: the handlers of signals.h and the guard of the input mapping
// (platform_posix.h). Every handler here reads only the fixed state below
// and calls only async-signal-safe functions (fstatat, unlinkat, sigaction,
// raise), and the bus-error handler mmap, for the reason given there.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "system/platform_posix.h"
#include "system/signals.h"

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t ENDING_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];

// One registered file. `armed` publishes the rest: it is cleared before any
// other field changes and set only when they are complete, so that a
// handler that sees it set sees the whole registration.
struct registration {
  std::atomic<bool> armed{false};
  int directory_fd = -1;
  char entry[NAME_MAX + 1] = "";
  bool check_identity = false;
  dev_t device = 0;
  ino_t inode = 0;
};
static_assert(std::atomic<bool>::is_always_lock_free, "a handler may only read lock-free atomics");

registration registered[SIGNALS_SLOT_COUNT];

// Removes what the slot names, once. Called in handlers.
void remove_registered(registration& r) {
  if (!r.armed.exchange(false)) return;
  if (!r.check_identity || entry_is(r.directory_fd, r.entry, r.device, r.inode)) unlinkat(r.directory_fd, r.entry, 0);
}

// --- ending signals ------------------------------------------------------------

struct sigaction ending_before[ENDING_COUNT];

// The holds open now, and the signal mask from before the outermost.
int holds = 0;
sigset_t mask_before_holds;

void end_by_signal(int signal_number) {
  for (auto& r : registered) remove_registered(r);
  // The program ends as it would have without this handler.
  for (size_t i = 0; i < ENDING_COUNT; ++i)
    if (ENDING_SIGNALS[i] == signal_number) sigaction(signal_number, &ending_before[i], nullptr);
  raise(signal_number);
}

// Installed with the first registration. Signals the user chose to ignore
// (nohup) stay ignored.
void catch_ending_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (size_t i = 0; i < ENDING_COUNT; ++i) {
    if (sigaction(ENDING_SIGNALS[i], nullptr, &ending_before[i]) != 0 || ending_before[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    sigemptyset(&action.sa_mask);
    sigaction(ENDING_SIGNALS[i], &action, nullptr);
  }
}

// --- the guarded mapping ---------------------------------------------------------

// Published as the registrations are: the bounds are written while
// `guarded` is clear.
struct guarded_mapping {
  std::atomic<bool> guarded{false};
  const uint8_t* start = nullptr;
  size_t length = 0;
  uintptr_t page_mask = 0;
  volatile sig_atomic_t zeros_read = 0;
  struct sigaction before {};
};
guarded_mapping mapping;

// mmap is not on POSIX's list of async-signal-safe calls; it is sound here
// because this SIGBUS is synchronous: it interrupts the program's own read
// of the mapping, never a call into the C library, and the pages it
// replaces belong to that mapping alone.
void on_bus_error(int signal_number, siginfo_t* info, void*) {
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (mapping.guarded.load() && at >= mapping.start && at < mapping.start + mapping.length) {
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) & mapping.page_mask);
    if (mmap(page, ~mapping.page_mask + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      mapping.zeros_read = 1;
      return;
    }
  }
  // Not the mapping's: the handler that was there before takes it. A fault
  // happens again when this returns; a signal that a process sent is sent
  // again.
  sigaction(signal_number, &mapping.before, nullptr);
  if (info->si_code <= 0) raise(signal_number);
}

}  // namespace

// An inner hold changes nothing: the signals are held already, and only
// the outermost lets them through again.
signals_held::signals_held() {
  if (holds++ > 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : ENDING_SIGNALS) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &mask_before_holds);
}

signals_held::~signals_held() {
  if (--holds == 0) sigprocmask(SIG_SETMASK, &mask_before_holds, nullptr);
}

void signals_remove_on_end(signals_slot slot, const signals_file& file) {
  registration& r = registered[slot];
  r.armed.store(false);
  if (std::strlen(file.entry) > NAME_MAX) return;
  r.directory_fd = file.directory_fd;
  std::snprintf(r.entry, sizeof r.entry, "%s", file.entry);
  r.check_identity = file.identity != nullptr;
  r.device = file.identity != nullptr ? file.identity->st_dev : 0;
  r.inode = file.identity != nullptr ? file.identity->st_ino : 0;
  catch_ending_signals();
  r.armed.store(true);
}

void signals_keep(signals_slot slot) { registered[slot].armed.store(false); }

void signals_remove_now() {
  signals_held held;
  for (auto& r : registered) remove_registered(r);
}

void signals_guard_mapping(const uint8_t* start, size_t length) {
  mapping.guarded.store(false);
  mapping.start = start;
  mapping.length = length;
  mapping.page_mask = ~(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1);
  mapping.zeros_read = 0;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &mapping.before);
  mapping.guarded.store(true);
}

bool signals_unguard_mapping() {
  mapping.guarded.store(false);
  sigaction(SIGBUS, &mapping.before, nullptr);
  return mapping.zeros_read == 0;
}
