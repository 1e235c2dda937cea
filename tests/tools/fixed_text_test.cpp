// SPDX-License-Identifier: Apache-2.0
#include "camera/fixed_text.h"

#include <gtest/gtest.h>

namespace tarvex::cli::camera {
namespace {

TEST(FixedText, WritesWhatPrintfWould) {
  struct Case {
    double value;
    int digits;
    const char* want;
  };
  const Case cases[] = {
      {0.0, 1, "0.0"},         {-3.14159, 2, "-3.14"}, {359.96, 1, "360.0"},
      {12.0, 0, "12"},         {0.0004, 3, "0.000"},   {-0.0004, 3, "0.000"},
      {1.5e-6, 6, "0.000002"}, {90.0, 3, "90.000"},    {1e13, 1, "10000000000000.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fixed(c.value, c.digits), c.want) << c.value;
}

}  // namespace
}  // namespace tarvex::cli::camera
