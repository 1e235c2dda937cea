// SPDX-License-Identifier: Apache-2.0
// Ctrl-C, handled outside any signal handler: the signals are blocked and
// a watcher thread takes them (sigwait on POSIX; on Windows the console
// control handler, on its own thread, sets an event). A second stop signal
// ends the process at once, after the last-resort action.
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
// A write to a closed pipe then fails instead of ending the process, so the
// tool can stop the camera and give the line back first.
void IgnoreBrokenPipe();
// What to do on the second stop signal, before the process ends with
// status 130 (give a held line its settings back). Runs on the watcher
// thread; a null action clears it. Setting it waits for a running one.
void SetLastResort(void (*action)(void* context), void* context);

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_STOP_SIGNAL_H
