// SPDX-License-Identifier: Apache-2.0
// What keeps a save out of the settings folder: Windows tells a read-only
// file by its attribute; the system's profile functions take no lock that
// another process could hold.
#include "host/settings_file.h"
#include "windows_lean.h"

namespace tarvex::cli::platform {

std::string WhyNoSave(const std::filesystem::path& /*folder*/, const std::filesystem::path& file) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return file.string() + " is read-only";
  return "";
}

}  // namespace tarvex::cli::platform
