// Ctrl-C on Windows: the system calls the console control handler on a
// thread of its own; the handler only sets an event that the main thread
// waits on.
#include "stop_signal.h"
#include "win32/windows_lean.h"

namespace tarvex::cli::platform {

namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
  SetEvent(stopEvent);
  return TRUE;
}

}  // namespace

void CatchStopSignals() {
  if (stopEvent != nullptr) return;
  // Auto-reset: one Ctrl-C is taken by one wait, as sigtimedwait does.
  stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool WaitForStopSignal(int timeoutMs) {
  if (stopEvent == nullptr) {
    if (timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
    return false;
  }
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  return WaitForSingleObject(stopEvent, wait) == WAIT_OBJECT_0;
}

}  // namespace tarvex::cli::platform
