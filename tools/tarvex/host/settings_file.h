// SPDX-License-Identifier: Apache-2.0
// Whether a speed change reached the settings file. The module saves the
// speed word without a word on how that went, and reads the default for a
// camera the file does not hold: only the file itself tells a save that
// wrote it from one that did not.
#ifndef TARVEX_TOOLS_HOST_SETTINGS_FILE_H
#define TARVEX_TOOLS_HOST_SETTINGS_FILE_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvex::cli {

// The settings file, relative to the working folder, as the module finds it.
inline constexpr char kSettingsFolder[] = "ini";
inline constexpr char kSettingsFile[] = "ini/PTZ.ini";

// The file's bytes before a save, to tell whether the save changed it.
struct SettingsSnapshot {
  bool readable = false;
  std::string bytes;
};
SettingsSnapshot TakeSettingsSnapshot();

struct SaveOutcome {
  bool saved = false;
  bool unchanged = false;  // saved already: the file held the value before
  std::string why;         // the cause in words, when not saved
};
// `readBack` is what a new driver of the camera reads after the save,
// `seconds` how long the save took.
SaveOutcome JudgeSave(const SettingsSnapshot& before, uint64_t deviceId, uint16_t word,
                      uint16_t readBack, double seconds);

namespace platform {
// What keeps this process from saving `file` in `folder` (an existing
// folder), as far as the system tells: no permission, or the lock held by
// another process. Empty when nothing is known.
std::string WhyNoSave(const std::filesystem::path& folder, const std::filesystem::path& file);
}  // namespace platform

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_HOST_SETTINGS_FILE_H
