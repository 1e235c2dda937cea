// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer keeps the input that made it fail), and a fresh working
// directory for targets that touch the settings file.
#ifndef TARVEX_FUZZ_FUZZ_CHECK_H
#define TARVEX_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace tarvex::fuzz {

// Moves the process into a new empty directory below the system's temporary
// one, once. A run that ends normally removes it; a finding (an abort) leaves
// it behind to be looked at.
void EnterScratchDirectory();

}  // namespace tarvex::fuzz

#endif  // TARVEX_FUZZ_FUZZ_CHECK_H
