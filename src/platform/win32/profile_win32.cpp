// SPDX-License-Identifier: Apache-2.0
// The settings file through the system's own private-profile functions. They
// stay even though src/profile/ could do the same: other driver modules in the
// same host write their own sections of this file, and the system functions
// serialise those writers within the process.
//
// Between processes they serialise nothing: each rewrites the whole file in
// place from what it read, so saves of two processes at the same moment lose
// each other's keys and tear the file. The module's own reads and saves of a
// file therefore hold a named mutex of that file (Local\, named from its
// full path, case-folded as the file system compares names), waited for at
// most as long as the Linux save lock waits for a hung holder (the mutex
// queues its waiters, so back-to-back savers starve none). Under it the system's cached copy of
// the file is dropped first, so each read and save starts from the file as
// the last holder left it; a mutex whose holder died (abandoned) is taken
// just the same. Other modules' writers of the file take no such mutex and
// are not kept apart from the module's saves.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/profile.h"
#include "windows_lean.h"

// <winbase.h> maps WriteProfileString to the win.ini writer; ours is the
// interface function of platform/profile.h.
#undef WriteProfileString

namespace tarvex::platform {
namespace {

constexpr DWORD kMaxWaitMilliseconds = 3000;

// "Local\Tarvex.settings." and the full path, upper-cased, with its
// backslashes (which a mutex name may not hold) as slashes; a path too long
// for a name is replaced by its hash, which two files share only by chance
// (and then only share a mutex).
std::wstring MutexNameFor(const char* path) {
  const std::wstring prefix = L"Local\\Tarvex.settings.";
  wchar_t wide[MAX_PATH * 2] = {};
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH * 2) == 0) return {};
  std::wstring full(32768, L'\0');
  const DWORD length =
      GetFullPathNameW(wide, static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return {};
  full.resize(length);
  CharUpperBuffW(full.data(), length);
  for (wchar_t& c : full) {
    if (c == L'\\') c = L'/';
  }
  if (prefix.size() + full.size() < MAX_PATH) return prefix + full;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : full) {
    hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t digits[17] = {};
  for (int i = 15; i >= 0; --i, hash >>= 4) digits[i] = L"0123456789ABCDEF"[hash & 15];
  return prefix + digits;
}

// Holds the file's mutex for the life of the object; not held (and nothing
// done) when it could not be had in time.
class FileMutex {
 public:
  FileMutex(const char* path, BeforeSaveWaits beforeWait, void* context) {
    const std::wstring name = MutexNameFor(path);
    if (name.empty()) return;
    mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex_ == nullptr) return;
    DWORD result = WaitForSingleObject(mutex_, 0);
    if (result == WAIT_TIMEOUT) {
      if (beforeWait != nullptr) beforeWait(context);
      result = WaitForSingleObject(mutex_, kMaxWaitMilliseconds);
    }
    held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    // Whatever the system kept of the file may predate the last holder's
    // save (or the dead holder's half of one): read it afresh.
    if (held_) WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
  }
  ~FileMutex() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  FileMutex(const FileMutex&) = delete;
  FileMutex& operator=(const FileMutex&) = delete;

  bool held() const { return held_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

}  // namespace

const char kSettingsFilePath[] = ".\\ini\\PTZ.ini";

bool SettingsFileFromEnvironment(char* buffer, size_t size) noexcept {
  char folder[MAX_PATH];
  const DWORD got = GetEnvironmentVariableA(TARVEX_SETTINGS_DIR_VARIABLE, folder, sizeof folder);
  if (got == 0 || got >= sizeof folder) return false;
  // The full path of the folder, from the working directory when relative;
  // then the file's own path without its ".\".
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(folder, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return false;
  const int written = std::snprintf(buffer, size, "%s\\%s", full, kSettingsFilePath + 2);
  return written > 0 && static_cast<size_t>(written) < size;
}

uint32_t ReadProfileInt(const char* section, const char* key, int32_t fallback,
                        const char* path) noexcept {
  // A read that cannot have the mutex still reads: at worst it sees a
  // save's half-written file, which the mutex is there to avoid.
  try {
    FileMutex hold(path, nullptr, nullptr);
    return GetPrivateProfileIntA(section, key, fallback, path);
  } catch (...) {
    return GetPrivateProfileIntA(section, key, fallback, path);
  }
}

bool WriteProfileString(const char* section, const char* key, const char* value, const char* path,
                        BeforeSaveWaits beforeWait, void* context) noexcept {
  try {
    FileMutex hold(path, beforeWait, context);
    if (!hold.held()) return false;
    return WritePrivateProfileStringA(section, key, value, path) != FALSE;
  } catch (...) {
    return false;
  }
}

}  // namespace tarvex::platform
