// Provisional: whole-file read and rewrite; the atomic store replaces it.
#include <fstream>
#include <sstream>

#include "platform/profile.h"
#include "profile/private_profile.h"

namespace tarvex::platform {

const char kSettingsFilePath[] = "ini/PTZ.ini";

uint32_t ReadProfileInt(const char* section, const char* key, int32_t fallback,
                        const char* path) noexcept {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return static_cast<uint32_t>(fallback);
    std::stringstream text;
    text << in.rdbuf();
    return profile::ReadInt(text.str(), section, key, fallback);
  } catch (...) {
    return static_cast<uint32_t>(fallback);
  }
}

bool WriteProfileString(const char* section, const char* key, const char* value,
                        const char* path) noexcept {
  try {
    std::string old;
    if (std::ifstream in{path, std::ios::binary}) {
      std::stringstream text;
      text << in.rdbuf();
      old = text.str();
    }
    auto updated = profile::WriteString(old, section, key, value);
    if (!updated) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *updated;
    return static_cast<bool>(out);
  } catch (...) {
    return false;
  }
}

}  // namespace tarvex::platform
