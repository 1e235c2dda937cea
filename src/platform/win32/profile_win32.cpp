// The settings file through the system's own private-profile functions. They
// stay even though src/profile/ could do the same: other driver modules in the
// same host write their own sections of this file, and the system functions
// serialise those writers within the process.
#include "platform/profile.h"
#include "windows_lean.h"

// <winbase.h> maps WriteProfileString to the win.ini writer; ours is the
// interface function of platform/profile.h.
#undef WriteProfileString

namespace tarvex::platform {

const char kSettingsFilePath[] = ".\\ini\\PTZ.ini";

uint32_t ReadProfileInt(const char* section, const char* key, int32_t fallback,
                        const char* path) noexcept {
  return GetPrivateProfileIntA(section, key, fallback, path);
}

bool WriteProfileString(const char* section, const char* key, const char* value,
                        const char* path) noexcept {
  return WritePrivateProfileStringA(section, key, value, path) != FALSE;
}

}  // namespace tarvex::platform
