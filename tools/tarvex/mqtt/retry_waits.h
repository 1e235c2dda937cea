// SPDX-License-Identifier: Apache-2.0
// The waits before each new attempt at a lost broker. Every line server of
// a site loses a broker at the same moment when it goes; waits of fixed
// steps would bring them all back at the same moments too, a flood of
// CONNECTs at every step. Each wait is drawn at random in the second half
// of its step instead: the steps still double, and no server comes back
// sooner than half its step. Not thread-safe.
#ifndef TARVEX_TOOLS_MQTT_RETRY_WAITS_H
#define TARVEX_TOOLS_MQTT_RETRY_WAITS_H

#include <chrono>
#include <cstdint>
#include <random>

namespace tarvex::cli::mqtt {

class RetryWaits {
 public:
  static constexpr std::chrono::milliseconds kFirstStep{1000};
  static constexpr std::chrono::milliseconds kLastStep{30000};

  // `seed`: each server its own (from std::random_device), a test a fixed one.
  explicit RetryWaits(uint64_t seed) : random_(seed) {}

  // The wait before the next attempt, in [step / 2, step]; the step then
  // doubles, up to kLastStep.
  std::chrono::milliseconds Next();
  // Connected: the next loss starts again at the first step.
  void Reset() { step_ = kFirstStep; }

 private:
  std::chrono::milliseconds step_ = kFirstStep;
  std::mt19937_64 random_;
};

}  // namespace tarvex::cli::mqtt

#endif  // TARVEX_TOOLS_MQTT_RETRY_WAITS_H
