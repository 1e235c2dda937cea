// SPDX-License-Identifier: Apache-2.0
// The two ways a tarvex command fails, by exit status.
#ifndef TARVEX_TOOLS_WIRE_ERRORS_H
#define TARVEX_TOOLS_WIRE_ERRORS_H

#include <stdexcept>

namespace tarvex::cli {

// Bad input on the command line: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure while running, with the system's reason: exit status 1.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Standard output went away (`| head` had read enough) in a command that
// drives no camera: the pipeline's normal end, so exit status 0 and
// nothing said. Commands that drive a camera stop it first and fail.
class OutputClosedError : public RunError {
 public:
  OutputClosedError() : RunError("standard output was closed") {}
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_WIRE_ERRORS_H
