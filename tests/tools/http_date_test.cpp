// SPDX-License-Identifier: Apache-2.0
// The Date header's calendar, written without the C library's time
// functions: year ends, leap days and centuries.
#include <gtest/gtest.h>

#include <chrono>

#include "serve/http.h"

namespace tarvex::cli::serve::http {
namespace {

TEST(HttpDate, WritesTheFixedFormOfTheInstant) {
  const struct {
    long long seconds;
    const char* want;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  // the standard's own example
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  // a century that is a leap year
      {978307199, "Sun, 31 Dec 2000 23:59:59 GMT"},
      {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {1709251200, "Fri, 01 Mar 2024 00:00:00 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // a century that is not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DateText(std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds))),
              c.want);
  }
}

}  // namespace
}  // namespace tarvex::cli::serve::http
