// SPDX-License-Identifier: Apache-2.0
#include "host/settings_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tarvex::cli {

namespace {

// A save that waits this long has waited out another process's lock (the
// module gives up after 3 s).
constexpr double kLockWaitSeconds = 2.5;

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Whether a line of the file starts with the camera's key: the module's key
// is the identifier in decimal, and a read of a missing key gives the
// default, which may be the very word saved.
bool HoldsKey(const std::string& bytes, uint64_t deviceId) {
  const std::string key = std::to_string(deviceId);
  for (size_t at = 0; at < bytes.size();) {
    size_t start = bytes.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    if (bytes.compare(start, key.size(), key) == 0) {
      const size_t next = bytes.find_first_not_of(" \t", start + key.size());
      if (next != std::string::npos && bytes[next] == '=') return true;
    }
    const size_t end = bytes.find('\n', start);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// The folder the settings folder is in now.
std::filesystem::path SettingsBase() {
  if (!FixedSettingsDir().empty()) return FixedSettingsDir();
  std::error_code ignored;
  return std::filesystem::current_path(ignored);
}

std::string CauseOf(uint64_t deviceId, uint16_t readBack, double seconds) {
  std::error_code ignored;
  const std::filesystem::path here = SettingsBase();
  const std::filesystem::path folder = here / kSettingsFolder;
  const std::filesystem::path file = here / kSettingsFile;
  const std::filesystem::file_status status = std::filesystem::status(folder, ignored);
  if (!std::filesystem::exists(status)) return folder.string() + " does not exist";
  if (!std::filesystem::is_directory(status)) return folder.string() + " is not a folder";
  const std::string why = platform::WhyNoSave(folder, file);
  if (!why.empty()) return why;
  if (seconds >= kLockWaitSeconds)
    return "another process held the settings file's lock (" + folder.string() +
           ") for 3 s, and the module gave up";
  return "the module reads " + Hex4(readBack) + " for camera " + std::to_string(deviceId) +
         " from " + SettingsFileShown();
}

}  // namespace

const std::filesystem::path& FixedSettingsDir() {
  static const std::filesystem::path fixed = [] {
    const char* folder = std::getenv(kSettingsDirVariable);
    if (folder == nullptr || *folder == '\0') return std::filesystem::path();
    std::error_code ignored;
    return std::filesystem::absolute(folder, ignored);
  }();
  return fixed;
}

std::string SettingsFileShown() {
  if (FixedSettingsDir().empty()) return kSettingsFile;
  return (FixedSettingsDir() / kSettingsFolder / "PTZ.ini").string();
}

SettingsSnapshot TakeSettingsSnapshot() {
  SettingsSnapshot snapshot;
  std::ifstream in(SettingsBase() / kSettingsFile, std::ios::binary);
  if (!in) return snapshot;
  snapshot.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  snapshot.readable = !in.bad();
  return snapshot;
}

SaveOutcome JudgeSave(const SettingsSnapshot& before, uint64_t deviceId, uint16_t word,
                      uint16_t readBack, double seconds) {
  const SettingsSnapshot after = TakeSettingsSnapshot();
  SaveOutcome outcome;
  if (after.readable && readBack == word && HoldsKey(after.bytes, deviceId)) {
    outcome.saved = true;
    outcome.unchanged = before.readable && before.bytes == after.bytes;
    return outcome;
  }
  outcome.why = CauseOf(deviceId, readBack, seconds);
  return outcome;
}

}  // namespace tarvex::cli
