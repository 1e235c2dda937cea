// SPDX-License-Identifier: Apache-2.0
// Stop signals on POSIX: blocked in every thread, and taken by one watcher
// thread in sigwait, which wakes the main thread through a condition
// variable. No signal handler runs at all.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/stop_signal.h"

namespace tarvex::cli::platform {

namespace {

constexpr int kInterruptedStatus = 130;

std::mutex mutex;
std::condition_variable arrived;
int pending = 0;
int received = 0;
bool watching = false;
void (*lastResort)(void*) = nullptr;
void* lastResortContext = nullptr;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void EndAtOnce() {
  if (lastResort != nullptr) lastResort(lastResortContext);
  static const char message[] =
      "tarvex: second stop signal: ending at once (the line's settings were given back; the "
      "camera may still be moving)\n";
  const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  ::_exit(kInterruptedStatus);
}

void Watch() {
  const sigset_t set = StopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    std::lock_guard<std::mutex> hold(mutex);
    if (++received >= 2) EndAtOnce();
    ++pending;
    arrived.notify_all();
  }
}

}  // namespace

void CatchStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::lock_guard<std::mutex> hold(mutex);
  if (watching) return;
  watching = true;
  // Lives until the process ends, blocked in sigwait.
  std::thread(Watch).detach();
}

bool WaitForStopSignal(int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex);
  const auto came = [] { return pending > 0; };
  if (timeoutMs < 0) {
    arrived.wait(hold, came);
  } else if (!arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs), came)) {
    return false;
  }
  --pending;
  return true;
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void SetLastResort(void (*action)(void*), void* context) {
  std::lock_guard<std::mutex> hold(mutex);
  lastResort = action;
  lastResortContext = context;
}

}  // namespace tarvex::cli::platform
