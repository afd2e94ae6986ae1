// Windows: the handlers of signals.h. The console's events (Ctrl+C,
// Ctrl+Break, the window closed) arrive on a thread of their own, SIGTERM
// through the C library; both handlers read only the fixed state below,
// published through lock-free atomic flags, and remove with the file calls
// of the system.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cwchar>
#include <string>

#include "system/platform_windows.h"
#include "system/signals.h"

namespace {

// One registered file. `armed` publishes the rest: it is cleared before any
// other field changes and set only when they are complete.
struct registration {
  std::atomic<bool> armed{false};
  wchar_t path[32768] = L"";
  bool check_identity = false;
  BY_HANDLE_FILE_INFORMATION identity{};
};
static_assert(std::atomic<bool>::is_always_lock_free, "a handler may only read lock-free atomics");

registration registered[SIGNALS_SLOT_COUNT];

// Removes the file at path only while it is still the file identified by
// known: what another process put there in the meantime stays.
void remove_if_it_is(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& known) {
  HANDLE handle = CreateFileW(path, DELETE, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION named;
  if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &named) != 0 &&
      same_identity(named, known)) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  }
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void remove_registered(registration& r) {
  if (!r.armed.exchange(false)) return;
  if (r.check_identity)
    remove_if_it_is(r.path, r.identity);
  else
    DeleteFileW(r.path);
}

void remove_all() {
  for (auto& r : registered) remove_registered(r);
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) remove_all();
  return FALSE;  // the system's own handling ends the process
}

void on_terminate(int signal_number) {
  remove_all();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Installed with the first registration; a SIGTERM the user chose to ignore
// stays ignored.
void catch_interruptions() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  SetConsoleCtrlHandler(on_console_event, TRUE);
  if (std::signal(SIGTERM, on_terminate) == SIG_IGN) std::signal(SIGTERM, SIG_IGN);
}

}  // namespace

void signals_remove_on_end(signals_slot slot, const signals_file& file) {
  registration& r = registered[slot];
  r.armed.store(false);
  if (file.path.size() >= sizeof r.path / sizeof r.path[0]) return;
  std::wmemcpy(r.path, file.path.c_str(), file.path.size() + 1);
  r.check_identity = file.identity != nullptr;
  r.identity = file.identity != nullptr ? *file.identity : BY_HANDLE_FILE_INFORMATION{};
  catch_interruptions();
  r.armed.store(true);
}

signals_held::signals_held() = default;

signals_held::~signals_held() = default;

void signals_keep(signals_slot slot) { registered[slot].armed.store(false); }

void signals_remove_now() { remove_all(); }
