// SPDX-License-Identifier: Apache-2.0
#include "serve/supervisor.h"

#include <cstdlib>

#include "wire/number_text.h"

namespace tarvex::cli::serve {

namespace {

long long NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::chrono::microseconds WatchdogFromEnvironment() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (usec == nullptr || !WatchdogIsOurs(std::getenv("WATCHDOG_PID")))
    return std::chrono::microseconds(0);
  double value = 0;
  if (!ReadWholeNumber(usec, &value) || !(value > 0) || value > 1e15)
    return std::chrono::microseconds(0);
  return std::chrono::microseconds(static_cast<long long>(value));
}

}  // namespace

Supervisor::Supervisor(std::string socket, std::chrono::microseconds watchdog)
    : socket_(std::move(socket)),
      watchdog_(socket_.empty() ? std::chrono::microseconds(0) : watchdog) {}

Supervisor& Supervisor::Process() {
  static Supervisor process(
      [] {
        const char* socket = std::getenv("NOTIFY_SOCKET");
        return std::string(socket != nullptr ? socket : "");
      }(),
      WatchdogFromEnvironment());
  return process;
}

void Supervisor::Ready(const std::string& status) { Send("READY=1\nSTATUS=" + status); }

void Supervisor::Status(const std::string& status) { Send("STATUS=" + status); }

void Supervisor::Stopping() { Send("STOPPING=1\nSTATUS=stopping every camera"); }

void Supervisor::Alive() {
  if (watchdog_.count() == 0) return;
  const long long now = NowMicroseconds();
  long long last = lastPing_.load();
  if (now - last < watchdog_.count() / 4) return;
  // One thread wins the ping of this quarter.
  if (!lastPing_.compare_exchange_strong(last, now)) return;
  Send("WATCHDOG=1");
}

std::chrono::milliseconds Supervisor::AliveEvery() const {
  if (watchdog_.count() == 0) return std::chrono::hours(1);
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(watchdog_ / 4));
}

void Supervisor::Send(const std::string& message) const {
  // A supervisor that went away is no reason to stop serving.
  if (!socket_.empty()) NotifySupervisor(socket_, message);
}

}  // namespace tarvex::cli::serve
