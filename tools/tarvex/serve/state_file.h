// SPDX-License-Identifier: Apache-2.0
// The server's state files (the preset book, the ONVIF device's settings):
// each replaced whole on every change, written beside itself, flushed and
// renamed over the old one, so that a crash leaves the old file or the new
// one and never half of either. One file per platform holds the calls.
#ifndef TARVEX_TOOLS_SERVE_STATE_FILE_H
#define TARVEX_TOOLS_SERVE_STATE_FILE_H

#include <optional>
#include <stdexcept>
#include <string>

namespace tarvex::cli::serve {

class StateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces the file at `path` with `text`; throws StateFileError (the old
// file is then as it was).
void ReplaceStateFile(const std::string& path, const std::string& text);
// The whole file; none when it does not exist. Throws StateFileError when
// it exists and cannot be read.
std::optional<std::string> ReadStateFile(const std::string& path);

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_STATE_FILE_H
