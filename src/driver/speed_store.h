// SPDX-License-Identifier: Apache-2.0
// Each camera's speed word, kept in section "Tarvex" of the settings file
// under the camera's identifier in decimal.
#ifndef TARVEX_DRIVER_SPEED_STORE_H
#define TARVEX_DRIVER_SPEED_STORE_H

#include <cstdint>

#include "platform/profile.h"

namespace tarvex {

// The section every driver of this module shares.
extern const char kSettingsSection[];

// The stored speed for deviceId, or 20046 when none is stored: the low 16
// bits of whatever the file holds.
uint16_t LoadSpeed(uint64_t deviceId) noexcept;

// Stores speed for deviceId. A write that fails is not reported: the caller's
// speed stays in force in memory. `beforeWait` runs (once, when not null)
// before the save waits for another process's save to end.
void SaveSpeed(uint64_t deviceId, uint16_t speed, platform::BeforeSaveWaits beforeWait = nullptr,
               void* context = nullptr) noexcept;

// Fixes the settings file for the process when TARVEX_SETTINGS_DIR names a
// folder; else every access takes it from the working directory of the
// moment. Called once, at load.
void FixSettingsFileAtLoad() noexcept;

// The key for deviceId: unsigned decimal without sign or leading zeros.
// `buffer` holds at least 21 bytes.
void FormatDeviceKey(uint64_t deviceId, char* buffer) noexcept;

}  // namespace tarvex

#endif  // TARVEX_DRIVER_SPEED_STORE_H
