// SPDX-License-Identifier: Apache-2.0
// Threads, a manual-reset event, a lock, timed waits and a pause: what the
// preset tour needs from the operating system. One implementation per
// platform (linux/thread_linux.cpp, win32/thread_win32.cpp); the build picks
// one. Every function here is safe to call from any thread and never throws.
// Thread starts, event waits and the pause follow the test seam (testing.h).
#ifndef TARVEX_PLATFORM_THREAD_H
#define TARVEX_PLATFORM_THREAD_H

#include <cstdint>

namespace tarvex::platform {

// A thread handle. On Windows it is the thread's real HANDLE, so a host that
// finds it through GetParam can wait on it.
using ThreadHandle = void*;
// An event handle; on Windows an event HANDLE.
using EventHandle = void*;
// A mutual-exclusion lock between threads of the process; not recursive.
struct Lock;

using ThreadEntry = unsigned (*)(void* argument);

enum class WaitResult { kSignalled, kTimedOut, kFailed };

// Starts a thread with the default stack size running entry(argument). Null
// when no thread could be made.
ThreadHandle StartThread(ThreadEntry entry, void* argument) noexcept;
// Waits until the thread has ended (kSignalled) or `milliseconds` passed.
// Ended means gone: it runs none of the module's code any more, so the
// module may be unloaded once its last such thread has ended.
WaitResult WaitForThread(ThreadHandle thread, uint32_t milliseconds) noexcept;
// Gives the handle back. A thread still running goes on and cleans up after
// itself when it ends. A thread may close its own handle.
void CloseThread(ThreadHandle thread) noexcept;
// Whether the calling thread is `thread`. The handle's creation must have
// happened before the call (the caller orders the two, with a lock say).
bool IsCurrentThread(ThreadHandle thread) noexcept;

// Makes an unnamed manual-reset event, unsignalled. Null on failure.
EventHandle CreateManualResetEvent() noexcept;
// Sets the event; it stays set.
void SignalEvent(EventHandle event) noexcept;
// Waits until the event is set or `milliseconds` passed; 0 only tests it.
WaitResult WaitForEvent(EventHandle event, uint32_t milliseconds) noexcept;
void CloseEvent(EventHandle event) noexcept;

// Null on failure.
Lock* CreateLock() noexcept;
void DestroyLock(Lock* lock) noexcept;
void EnterLock(Lock* lock) noexcept;
void LeaveLock(Lock* lock) noexcept;

// Suspends the calling thread.
void PauseMilliseconds(uint32_t milliseconds) noexcept;
// A steady count of milliseconds, for deadlines: it never goes back and does
// not follow changes of the wall clock.
uint64_t MonotonicMilliseconds() noexcept;

// Module lifetime for a thread that may outlive the host's last Release (a
// tour worker left running inside the host's send callback): the host may
// then unload the module, and the thread must not return into unmapped code.
//
// HoldModuleForThread is called by the thread's creator just before
// StartThread, and DropModuleHold if the thread could then not be started.
// A thread that was started with the hold ends through
// ExitThreadReleasingModule as its very last step. When its owner gives up
// waiting for it, it calls KeepModuleForAbandonedThread.
//
// On Windows the hold is a module reference taken from the module's own
// address, dropped by FreeLibraryAndExitThread (ExitThreadReleasingModule
// then never returns); KeepModuleForAbandonedThread has nothing left to do.
// On Linux the hold is nothing (HoldModuleForThread returns true,
// ExitThreadReleasingModule returns, for the thread to return normally), and
// KeepModuleForAbandonedThread marks the module never to be unloaded: only
// that case leaves the module mapped after the host unloads it.
//
// HoldModuleForThread returns false when no hold could be taken; the thread
// must then not be started.
bool HoldModuleForThread() noexcept;
void DropModuleHold() noexcept;
void ExitThreadReleasingModule(unsigned exitCode) noexcept;
void KeepModuleForAbandonedThread() noexcept;

}  // namespace tarvex::platform

#endif  // TARVEX_PLATFORM_THREAD_H
