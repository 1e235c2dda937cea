// SPDX-License-Identifier: Apache-2.0
#include "fuzz_check.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarvex::fuzz {

namespace {

std::string& Scratch() {
  static std::string path;
  return path;
}

// Runs at exit(), which libFuzzer calls at the end of a run; abort() skips it.
void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::temp_directory_path(ignored), ignored);
  std::filesystem::remove_all(Scratch(), ignored);
}

}  // namespace

void EnterScratchDirectory() {
  if (!Scratch().empty()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-fuzz-XXXXXX").string();
  FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  std::filesystem::current_path(pattern);
  Scratch() = pattern;
  std::atexit(RemoveScratch);
}

}  // namespace tarvex::fuzz
