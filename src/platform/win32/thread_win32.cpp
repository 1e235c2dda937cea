// SPDX-License-Identifier: Apache-2.0
// Threads, events and locks on the Win32 API. A thread handle is the real
// HANDLE from CreateThread, so a host that finds it through GetParam kind 2
// can wait on it or close a duplicate of it like any other thread handle.
#include <new>

#include "platform/fake_clock.h"
#include "platform/testing.h"
#include "platform/thread.h"
#include "windows_lean.h"

namespace tarvex::platform {
namespace {

// What the new thread runs; it frees this before it calls entry, because an
// entry that ends through ExitThreadReleasingModule never returns here.
struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

DWORD WINAPI RunThread(LPVOID raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  const unsigned code = start.entry(start.argument);
  testing::Reach(testing::Point::kThreadEnding);
  return code;
}

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

WaitResult WaitForHandle(HANDLE handle, uint32_t milliseconds) {
  switch (WaitForMultipleObjects(1, &handle, FALSE, milliseconds)) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
}

// The module that holds this code: the DLL when it is linked into one, the
// program itself when the core is linked into a test program.
HMODULE OwnModule(DWORD flags) {
  HMODULE module = nullptr;
  GetModuleHandleExW(flags | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

}  // namespace

struct Lock {
  CRITICAL_SECTION section;
};

ThreadHandle StartThread(ThreadEntry entry, void* argument) noexcept {
  if (testing::ThreadStartFails()) return nullptr;
  auto* start = new (std::nothrow) ThreadStart{entry, argument};
  if (start == nullptr) return nullptr;
  HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == nullptr) delete start;
  return thread;
}

WaitResult WaitForThread(ThreadHandle thread, uint32_t milliseconds) noexcept {
  return WaitForHandle(thread, milliseconds);
}

void CloseThread(ThreadHandle thread) noexcept {
  if (thread != nullptr) CloseHandle(thread);
}

bool IsCurrentThread(ThreadHandle thread) noexcept {
  return GetThreadId(static_cast<HANDLE>(thread)) == GetCurrentThreadId();
}

EventHandle CreateManualResetEvent() noexcept {
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void SignalEvent(EventHandle event) noexcept {
  SetEvent(event);
  if (fake_clock::On()) fake_clock::EventWasSet();
}

WaitResult WaitForEvent(EventHandle event, uint32_t milliseconds) noexcept {
  if (fake_clock::On()) return fake_clock::Wait(event, milliseconds);
  return WaitForHandle(event, milliseconds);
}

void CloseEvent(EventHandle event) noexcept {
  if (event != nullptr) CloseHandle(event);
}

Lock* CreateLock() noexcept {
  auto* lock = new (std::nothrow) Lock;
  if (lock != nullptr) InitializeCriticalSection(&lock->section);
  return lock;
}

void DestroyLock(Lock* lock) noexcept {
  if (lock == nullptr) return;
  DeleteCriticalSection(&lock->section);
  delete lock;
}

void EnterLock(Lock* lock) noexcept { EnterCriticalSection(&lock->section); }
void LeaveLock(Lock* lock) noexcept { LeaveCriticalSection(&lock->section); }

void PauseMilliseconds(uint32_t milliseconds) noexcept {
  if (!fake_clock::On()) Sleep(milliseconds);
}

uint64_t MonotonicMilliseconds() noexcept { return GetTickCount64(); }

// The reference keeps the DLL mapped while the thread may still run its code,
// even after the host has released every driver and called FreeLibrary.
bool HoldModuleForThread() noexcept { return OwnModule(0) != nullptr; }

void DropModuleHold() noexcept {
  HMODULE module = OwnModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
  if (module != nullptr) FreeLibrary(module);
}

// FreeLibraryAndExitThread drops the reference and ends the thread in one
// step, so no instruction of the module runs after it may have been unmapped.
void ExitThreadReleasingModule(unsigned exitCode) noexcept {
  HMODULE module = OwnModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
  if (module != nullptr) FreeLibraryAndExitThread(module, exitCode);
  ExitThread(exitCode);
}

// The abandoned thread still holds the reference it was started with.
void KeepModuleForAbandonedThread() noexcept {}

namespace fake_clock {
namespace {

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE moved = CONDITION_VARIABLE_INIT;  // time moved, or an event was set

}  // namespace

void Lock() noexcept { AcquireSRWLockExclusive(&lock); }
void Unlock() noexcept { ReleaseSRWLockExclusive(&lock); }
void Sleep() noexcept { SleepConditionVariableSRW(&moved, &lock, INFINITE, 0); }
void WakeAll() noexcept { WakeAllConditionVariable(&moved); }
bool IsSet(EventHandle event) noexcept { return platform::IsSet(event); }

}  // namespace fake_clock

}  // namespace tarvex::platform
