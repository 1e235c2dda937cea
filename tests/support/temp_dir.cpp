// SPDX-License-Identifier: Apache-2.0
#include "temp_dir.h"

#include <random>

namespace tarvex::test {

// Portable stand-in for mkdtemp: a random name, retried until it is new.
std::filesystem::path ScopedWorkDir::MakeTemp(std::string pattern) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::string stem = pattern.substr(0, pattern.size() - 6);
  for (;;) {
    std::filesystem::path candidate = stem + std::to_string(random() % 1000000000000ULL);
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
}

}  // namespace tarvex::test
