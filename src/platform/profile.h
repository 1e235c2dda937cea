// SPDX-License-Identifier: Apache-2.0
// Private-profile (INI) settings file access: read an integer with a default,
// write a string value. On Windows these are the system's own functions
// (other modules in the same host write the same file through them); the
// Linux implementation reads and edits the file itself with the portable
// code in src/profile/.
#ifndef TARVEX_PLATFORM_PROFILE_H
#define TARVEX_PLATFORM_PROFILE_H

#include <cstddef>
#include <cstdint>

namespace tarvex::platform {

// The speed settings file, relative to the current working directory at the
// moment of each access: ".\ini\PTZ.ini" on Windows, "ini/PTZ.ini" elsewhere.
extern const char kSettingsFilePath[];

// The environment variable that fixes the folder below which the settings
// file is found, for the whole process: read once, at load.
#define TARVEX_SETTINGS_DIR_VARIABLE "TARVEX_SETTINGS_DIR"

// The settings file below the folder that variable names, written to
// `buffer` (a relative name is taken from the working directory at the
// time of the call); false, leaving the working directory's file in force,
// when the variable is unset or empty or the path does not fit.
bool SettingsFileFromEnvironment(char* buffer, size_t size) noexcept;

// The integer that key's value in section spells, or `fallback` when the
// file, the section or the key does not exist. Never fails.
uint32_t ReadProfileInt(const char* section, const char* key, int32_t fallback,
                        const char* path) noexcept;

// What a caller has to do that must not wait for another process's save:
// called at most once, on the calling thread, before a save starts waiting
// for another saver to finish (or, on Linux, for another program that
// rewrites the file to be done), and with nothing of the store held.
using BeforeSaveWaits = void (*)(void* context) noexcept;

// Makes key in section hold `value`, creating the file (not its folder), the
// section and the key as needed. False when the file could not be written.
// Saves of one file from every process are serialised; one that finds
// another under way calls `beforeWait` (when not null) and then waits for it,
// a bounded time.
bool WriteProfileString(const char* section, const char* key, const char* value, const char* path,
                        BeforeSaveWaits beforeWait = nullptr, void* context = nullptr) noexcept;

}  // namespace tarvex::platform

#endif  // TARVEX_PLATFORM_PROFILE_H
