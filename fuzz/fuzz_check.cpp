// SPDX-License-Identifier: Apache-2.0
#include "fuzz_check.h"

#include <filesystem>
#include <string>

namespace tarvex::fuzz {

void EnterScratchDirectory() {
  static bool entered = false;
  if (entered) return;
  entered = true;
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-fuzz-XXXXXX").string();
  FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  std::filesystem::current_path(pattern);
}

}  // namespace tarvex::fuzz
