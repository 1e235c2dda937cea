// SPDX-License-Identifier: Apache-2.0
// The waits before each attempt at a lost broker: their bounds, and that
// servers which lost the broker together do not come back together.
#include "mqtt/retry_waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvex::cli::mqtt {
namespace {

using std::chrono::milliseconds;

// The attempts after a loss, in order: the step doubles to 30 s and stays.
struct Bound {
  long long least;
  long long most;
};
const std::vector<Bound> kBounds = {
    {500, 1000},    {1000, 2000},   {2000, 4000},   {4000, 8000},   {8000, 16000},
    {15000, 30000}, {15000, 30000}, {15000, 30000}, {15000, 30000},
};

// What `waits` gives for the attempts kBounds names.
std::vector<long long> Sequence(RetryWaits& waits) {
  std::vector<long long> got;
  for (size_t i = 0; i < kBounds.size(); ++i) got.push_back(waits.Next().count());
  return got;
}

TEST(MqttRetryWaits, EachWaitIsInTheSecondHalfOfItsStep) {
  // Per attempt, the least and most drawn over every seed: within the
  // bounds, and filling most of them (the waits are spread, not fixed).
  std::vector<long long> least(kBounds.size(), 1LL << 40);
  std::vector<long long> most(kBounds.size(), 0);
  for (uint64_t seed = 0; seed < 500; ++seed) {
    RetryWaits waits(seed);
    const std::vector<long long> got = Sequence(waits);
    for (size_t i = 0; i < got.size(); ++i) {
      least[i] = std::min(least[i], got[i]);
      most[i] = std::max(most[i], got[i]);
    }
  }
  for (size_t i = 0; i < kBounds.size(); ++i) {
    SCOPED_TRACE("attempt " + std::to_string(i + 1));
    const Bound& b = kBounds[i];
    EXPECT_GE(least[i], b.least);
    EXPECT_LE(most[i], b.most);
    const long long tenth = (b.most - b.least) / 10;
    EXPECT_LT(least[i], b.least + tenth) << "never near the step's half";
    EXPECT_GT(most[i], b.most - tenth) << "never near the whole step";
  }
}

TEST(MqttRetryWaits, AConnectionStartsTheStepsAgain) {
  RetryWaits waits(7);
  Sequence(waits);
  waits.Reset();
  const std::vector<long long> again = Sequence(waits);
  for (size_t i = 0; i < again.size(); ++i) {
    SCOPED_TRACE("attempt " + std::to_string(i + 1));
    EXPECT_GE(again[i], kBounds[i].least);
    EXPECT_LE(again[i], kBounds[i].most);
  }
}

TEST(MqttRetryWaits, TwentyServersLosingOneBrokerComeBackApart) {
  // Each server's first attempt after the loss: spread over more than half
  // the first step, no 50 ms holding half of them, where fixed steps put
  // all twenty at one moment.
  std::vector<long long> first;
  for (uint64_t server = 1; server <= 20; ++server)
    first.push_back(RetryWaits(server).Next().count());
  std::sort(first.begin(), first.end());
  EXPECT_GT(first.back() - first.front(), 250);
  for (size_t i = 10; i < first.size(); ++i)
    EXPECT_GE(first[i] - first[i - 10], 50) << "eleven servers within 50 ms of " << first[i - 10];
}

}  // namespace
}  // namespace tarvex::cli::mqtt
