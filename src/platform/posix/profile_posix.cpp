// The settings store on POSIX systems: the portable private-profile code on
// the file's bytes, read whole at each access and replaced by a new file on
// each save. One lock serialises every access within the process, so that
// two drivers saving at once both keep their keys.
#include <mutex>
#include <string>
#include <utility>

#include "platform/posix/file_access.h"
#include "platform/profile.h"
#include "profile/private_profile.h"

namespace tarvex::platform {
namespace {

std::mutex storeMutex;

}  // namespace

const char kSettingsFilePath[] = "ini/PTZ.ini";

uint32_t ReadProfileInt(const char* section, const char* key, int32_t fallback,
                        const char* path) noexcept {
  try {
    std::lock_guard<std::mutex> hold(storeMutex);
    std::string bytes;
    struct stat info {};
    if (posix::ReadWholeFile(path, bytes, info) != posix::ReadResult::kRead) {
      return static_cast<uint32_t>(fallback);
    }
    return profile::ProfileText(std::move(bytes)).ReadInt(section, key, fallback);
  } catch (...) {
    return static_cast<uint32_t>(fallback);
  }
}

bool WriteProfileString(const char* section, const char* key, const char* value,
                        const char* path) noexcept {
  try {
    std::lock_guard<std::mutex> hold(storeMutex);
    std::string target = posix::ResolveLinks(path);
    std::string bytes;
    struct stat info {};
    posix::ReadResult read = posix::ReadWholeFile(target, bytes, info);
    // A file that exists but cannot be read is never replaced by one that
    // holds only this key.
    if (read == posix::ReadResult::kFailed) return false;
    auto updated = profile::ProfileText(std::move(bytes)).WithString(section, key, value);
    if (!updated) return true;
    return posix::ReplaceFile(target, *updated, read == posix::ReadResult::kRead ? &info : nullptr);
  } catch (...) {
    return false;
  }
}

}  // namespace tarvex::platform
