#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "stop_signal.h"

namespace tarvex::cli::platform {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

void CatchStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WaitForStopSignal(int timeoutMs) {
  const sigset_t set = StopSignals();
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    int got;
    if (timeoutMs < 0) {
      got = sigwaitinfo(&set, nullptr);
    } else {
      const long long left = deadline - NowMs();
      timespec wait{static_cast<time_t>(left > 0 ? left / 1000 : 0),
                    static_cast<long>(left > 0 ? left % 1000 : 0) * 1000000L};
      got = sigtimedwait(&set, nullptr, &wait);
    }
    if (got > 0) return true;
    // A signal outside the set (a debugger's, say) interrupts the wait.
    if (errno != EINTR) return false;
  }
}

}  // namespace tarvex::cli::platform
