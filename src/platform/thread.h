// Threads, a manual-reset event, a lock, timed waits and a pause: what the
// preset tour needs from the operating system. One implementation per
// platform (posix/thread_posix.cpp, win32/thread_win32.cpp); the build picks
// one. Every function here is safe to call from any thread and never throws.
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
WaitResult WaitForThread(ThreadHandle thread, uint32_t milliseconds) noexcept;
// Gives the handle back. A thread still running goes on and cleans up after
// itself when it ends.
void CloseThread(ThreadHandle thread) noexcept;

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

// A thread that may still be running module code after the host has
// released every driver (and so may unload the module) holds the module:
// HoldModuleForThread is called on the thread's behalf, and the thread ends
// through ExitThreadReleasingModule. On Windows that takes a module reference
// and drops it with FreeLibraryAndExitThread (never returns); on Linux the
// module is marked never to be unloaded and the call returns, for the thread
// to return normally.
void HoldModuleForThread() noexcept;
void ExitThreadReleasingModule(unsigned exitCode) noexcept;

namespace testing {
// Makes every following StartThread fail (true) or work again (false).
void SetThreadStartFails(bool fails) noexcept;
}  // namespace testing

}  // namespace tarvex::platform

#endif  // TARVEX_PLATFORM_THREAD_H
