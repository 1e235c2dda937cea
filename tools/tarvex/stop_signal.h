// Ctrl-C, handled outside any signal handler: the signals are blocked and
// the main thread waits for them (sigtimedwait on POSIX; on Windows the
// console control handler, on its own thread, sets an event).
#ifndef TARVEX_TOOLS_STOP_SIGNAL_H
#define TARVEX_TOOLS_STOP_SIGNAL_H

namespace tarvex::cli::platform {

// Starts catching Ctrl-C (and, on POSIX, SIGTERM and SIGHUP). Call before
// any thread is made: threads made afterwards, the module's tour worker
// among them, then never take the signal themselves.
void CatchStopSignals();
// Waits up to timeoutMs (forever when negative) for a stop signal; true
// when one came. A signal is remembered until it has been waited for.
bool WaitForStopSignal(int timeoutMs);

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_STOP_SIGNAL_H
