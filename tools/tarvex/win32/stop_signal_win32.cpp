// SPDX-License-Identifier: Apache-2.0
// Ctrl-C on Windows: the system calls the console control handler on a
// thread of its own; the handler only sets an event that the main thread
// waits on, and on the second one ends the process at once.
#include <atomic>
#include <cstdio>

#include "host/stop_signal.h"
#include "windows_lean.h"

namespace tarvex::cli::platform {

namespace {

constexpr UINT kInterruptedStatus = 130;

HANDLE stopEvent = nullptr;
std::atomic<int> received{0};
CRITICAL_SECTION lastResortLock;
void (*lastResort)(void*) = nullptr;
void* lastResortContext = nullptr;

BOOL WINAPI OnConsoleControl(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
  if (++received >= 2) {
    EnterCriticalSection(&lastResortLock);
    if (lastResort != nullptr) lastResort(lastResortContext);
    std::fputs(
        "tarvex: second stop signal: ending at once (the line's settings were given back; the "
        "camera may still be moving)\n",
        stderr);
    std::fflush(stderr);
    // Not ExitProcess: a tour worker inside the module must not be waited for.
    TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
  }
  SetEvent(stopEvent);
  return TRUE;
}

}  // namespace

void CatchStopSignals() {
  if (stopEvent != nullptr) return;
  InitializeCriticalSection(&lastResortLock);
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

// A closed pipe makes a write fail on Windows; there is no signal to ignore.
void IgnoreBrokenPipe() {}

void SetLastResort(void (*action)(void*), void* context) {
  if (stopEvent == nullptr) return;
  EnterCriticalSection(&lastResortLock);
  lastResort = action;
  lastResortContext = context;
  LeaveCriticalSection(&lastResortLock);
}

}  // namespace tarvex::cli::platform
