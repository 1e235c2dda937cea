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

// The settings file, relative to the working folder, as the module finds it
// unless TARVEX_SETTINGS_DIR fixed the folder above it for the process.
inline constexpr char kSettingsFolder[] = "ini";
inline constexpr char kSettingsFile[] = "ini/PTZ.ini";
inline constexpr char kSettingsDirVariable[] = "TARVEX_SETTINGS_DIR";

// The folder TARVEX_SETTINGS_DIR names, made absolute from the working
// folder of the first call, as the module does at its load; empty when
// unset. Call it first before the working folder changes.
const std::filesystem::path& FixedSettingsDir();
// The settings file as the module finds it now, for messages: kSettingsFile,
// or its full path below the fixed folder.
std::string SettingsFileShown();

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
