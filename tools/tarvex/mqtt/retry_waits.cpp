// SPDX-License-Identifier: Apache-2.0
#include "mqtt/retry_waits.h"

#include <algorithm>

namespace tarvex::cli::mqtt {

std::chrono::milliseconds RetryWaits::Next() {
  const auto step = step_.count();
  std::uniform_int_distribution<std::chrono::milliseconds::rep> draw(step - step / 2, step);
  const std::chrono::milliseconds wait(draw(random_));
  step_ = std::min(step_ * 2, kLastStep);
  return wait;
}

}  // namespace tarvex::cli::mqtt
