// SPDX-License-Identifier: Apache-2.0
#include "camera/fixed_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tarvex::cli::camera {

namespace {
constexpr int64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
constexpr double kLargest = 1e12;
}  // namespace

void AppendFixed(std::string* out, double value, int digits) {
  if (!(std::fabs(value) < kLargest) || digits < 0 || digits > 6) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    *out += text;
    return;
  }
  const int64_t scaled = std::llround(std::fabs(value) * static_cast<double>(kScale[digits]));
  if (std::signbit(value) && scaled != 0) *out += '-';
  char text[32];
  int at = sizeof text;
  int64_t rest = scaled;
  for (int i = 0; i < digits; ++i) {
    text[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  if (digits > 0) text[--at] = '.';
  do {
    text[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  out->append(text + at, sizeof text - static_cast<size_t>(at));
}

std::string Fixed(double value, int digits) {
  std::string out;
  AppendFixed(&out, value, digits);
  return out;
}

}  // namespace tarvex::cli::camera
