// SPDX-License-Identifier: Apache-2.0
#include "driver/speed_store.h"

#include <cinttypes>
#include <cstdio>

#include "driver/ptz_drv.h"
#include "platform/profile.h"

namespace tarvex {

const char kSettingsSection[] = "Tarvex";

namespace {

// Written once at load, before any export can be called; only read after.
char fixedSettingsFile[4096];
bool settingsFileFixed = false;

const char* SettingsFile() noexcept {
  return settingsFileFixed ? fixedSettingsFile : platform::kSettingsFilePath;
}

}  // namespace

void FixSettingsFileAtLoad() noexcept {
  settingsFileFixed =
      platform::SettingsFileFromEnvironment(fixedSettingsFile, sizeof fixedSettingsFile);
}

void FormatDeviceKey(uint64_t deviceId, char* buffer) noexcept {
  std::snprintf(buffer, 21, "%" PRIu64, deviceId);
}

uint16_t LoadSpeed(uint64_t deviceId) noexcept {
  char key[21];
  FormatDeviceKey(deviceId, key);
  uint32_t stored =
      platform::ReadProfileInt(kSettingsSection, key, PtzDrv::kDefaultSpeed, SettingsFile());
  return static_cast<uint16_t>(stored & 0xFFFFu);
}

void SaveSpeed(uint64_t deviceId, uint16_t speed, platform::BeforeSaveWaits beforeWait,
               void* context) noexcept {
  char key[21];
  char value[6];
  FormatDeviceKey(deviceId, key);
  std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(speed));
  platform::WriteProfileString(kSettingsSection, key, value, SettingsFile(), beforeWait, context);
}

}  // namespace tarvex
