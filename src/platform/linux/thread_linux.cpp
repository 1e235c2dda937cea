// SPDX-License-Identifier: Apache-2.0
// Threads, events and locks on POSIX threads. Waits are condition-variable
// waits on CLOCK_MONOTONIC: no polling, and a change of the wall clock does
// not stretch or cut a dwell.
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/fake_clock.h"
#include "platform/testing.h"
#include "platform/thread.h"

namespace tarvex::platform {
namespace {

// A manual-reset flag with a timed wait.
struct Flag {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool set = false;

  bool Init() {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(&cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok) return false;
    if (pthread_mutex_init(&mutex, nullptr) != 0) {
      pthread_cond_destroy(&cond);
      return false;
    }
    return true;
  }
  void Destroy() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
  void Set() {
    pthread_mutex_lock(&mutex);
    set = true;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
    if (fake_clock::On()) fake_clock::EventWasSet();
  }
  bool IsSet() {
    pthread_mutex_lock(&mutex);
    bool wasSet = set;
    pthread_mutex_unlock(&mutex);
    return wasSet;
  }
  WaitResult Wait(uint32_t milliseconds) {
    timespec deadline{};
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return WaitResult::kFailed;
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&mutex);
    int rc = 0;
    while (!set && rc == 0) rc = pthread_cond_timedwait(&cond, &mutex, &deadline);
    bool wasSet = set;
    pthread_mutex_unlock(&mutex);
    if (wasSet) return WaitResult::kSignalled;
    return rc == ETIMEDOUT ? WaitResult::kTimedOut : WaitResult::kFailed;
  }
};

// Shared by the running thread and the handle; whichever lets go last frees
// it, so a handle may be closed while its thread still runs. The thread is
// joinable until then: once `finished` is set, the owner joins it, so that a
// wait that reports the end also covers the last instructions of RunThread,
// which are module code too. A handle closed unjoined detaches the thread.
struct ThreadRecord {
  ThreadEntry entry;
  void* argument;
  Flag finished;
  pthread_t thread{};
  bool joined = false;  // touched only by the handle's owner
  std::atomic<int> references{2};

  void Unref() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      finished.Destroy();
      delete this;
    }
  }
};

void* RunThread(void* raw) {
  auto* record = static_cast<ThreadRecord*>(raw);
  record->entry(record->argument);
  record->finished.Set();
  record->Unref();
  testing::Reach(testing::Point::kThreadEnding);
  return nullptr;
}

// Any address inside this module, for the loader to find the module by.
void ModuleAnchor() {}

}  // namespace

struct Lock {
  pthread_mutex_t mutex;
};

ThreadHandle StartThread(ThreadEntry entry, void* argument) noexcept {
  if (testing::ThreadStartFails()) return nullptr;
  auto* record = new (std::nothrow) ThreadRecord{entry, argument, {}};
  if (record == nullptr) return nullptr;
  if (!record->finished.Init()) {
    delete record;
    return nullptr;
  }
  if (pthread_create(&record->thread, nullptr, RunThread, record) != 0) {
    record->finished.Destroy();
    delete record;
    return nullptr;
  }
  return record;
}

WaitResult WaitForThread(ThreadHandle thread, uint32_t milliseconds) noexcept {
  auto* record = static_cast<ThreadRecord*>(thread);
  const WaitResult result = record->finished.Wait(milliseconds);
  if (result == WaitResult::kSignalled && !record->joined) {
    // Only RunThread's last few instructions are left; this is brief.
    record->joined = pthread_join(record->thread, nullptr) == 0;
  }
  return result;
}

void CloseThread(ThreadHandle thread) noexcept {
  auto* record = static_cast<ThreadRecord*>(thread);
  if (record == nullptr) return;
  if (!record->joined) pthread_detach(record->thread);
  record->Unref();
}

bool IsCurrentThread(ThreadHandle thread) noexcept {
  return pthread_equal(pthread_self(), static_cast<ThreadRecord*>(thread)->thread) != 0;
}

EventHandle CreateManualResetEvent() noexcept {
  auto* flag = new (std::nothrow) Flag;
  if (flag == nullptr) return nullptr;
  if (!flag->Init()) {
    delete flag;
    return nullptr;
  }
  return flag;
}

void SignalEvent(EventHandle event) noexcept { static_cast<Flag*>(event)->Set(); }

WaitResult WaitForEvent(EventHandle event, uint32_t milliseconds) noexcept {
  if (fake_clock::On()) return fake_clock::Wait(event, milliseconds);
  return static_cast<Flag*>(event)->Wait(milliseconds);
}

void CloseEvent(EventHandle event) noexcept {
  auto* flag = static_cast<Flag*>(event);
  if (flag == nullptr) return;
  flag->Destroy();
  delete flag;
}

Lock* CreateLock() noexcept {
  auto* lock = new (std::nothrow) Lock;
  if (lock == nullptr) return nullptr;
  if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
    delete lock;
    return nullptr;
  }
  return lock;
}

void DestroyLock(Lock* lock) noexcept {
  if (lock == nullptr) return;
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}

void EnterLock(Lock* lock) noexcept { pthread_mutex_lock(&lock->mutex); }
void LeaveLock(Lock* lock) noexcept { pthread_mutex_unlock(&lock->mutex); }

void PauseMilliseconds(uint32_t milliseconds) noexcept {
  if (fake_clock::On()) return;
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

uint64_t MonotonicMilliseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

bool HoldModuleForThread() noexcept { return true; }
void DropModuleHold() noexcept {}
void ExitThreadReleasingModule(unsigned /*exitCode*/) noexcept {}

void KeepModuleForAbandonedThread() noexcept {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  // RTLD_NOLOAD finds the module already loaded (it loads nothing);
  // RTLD_NODELETE then sticks to it for the rest of the process, so the
  // host's dlclose leaves it mapped. The reference this takes is given back
  // at once; the mark stays.
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (self != nullptr) dlclose(self);
}

namespace fake_clock {
namespace {

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t moved = PTHREAD_COND_INITIALIZER;  // time moved, or an event was set

}  // namespace

void Lock() noexcept { pthread_mutex_lock(&mutex); }
void Unlock() noexcept { pthread_mutex_unlock(&mutex); }
void Sleep() noexcept { pthread_cond_wait(&moved, &mutex); }
void WakeAll() noexcept { pthread_cond_broadcast(&moved); }
bool IsSet(EventHandle event) noexcept { return static_cast<Flag*>(event)->IsSet(); }

}  // namespace fake_clock
}  // namespace tarvex::platform
