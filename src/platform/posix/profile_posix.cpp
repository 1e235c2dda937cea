// The settings store on POSIX systems: the portable private-profile code on
// the file's bytes, replaced by a new file on each save. One lock serialises
// every access within the process, so that two drivers saving at once both
// keep their keys.
//
// The last file read or written is kept, parsed, and used again while the
// file is provably the same: the same resolved path below the same working
// directory, device, inode, size, modification and change times, and last
// changed more than two ticks of the file-time clock before it was read (a
// change within the same tick could leave every one of those as it was;
// git's index has the same rule; a file system that keeps whole seconds
// has a tick of its own). Any other process, module or editor that
// touches the file changes one of them, and the next access reads it anew.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/posix/file_access.h"
#include "platform/posix/file_calls.h"
#include "platform/profile.h"
#include "profile/private_profile.h"

namespace tarvex::platform {
namespace {

std::mutex storeMutex;

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// File times come from the kernel's coarse clock.
int64_t FileClockTick() {
  static const int64_t tick = [] {
    timespec res{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return int64_t{10000000};
    return Nanoseconds(res) > 0 ? Nanoseconds(res) : int64_t{10000000};
  }();
  return tick;
}

// A file system that keeps whole seconds only (times with no nanoseconds)
// has a tick of up to two seconds (FAT).
int64_t TickOf(const struct stat& info) {
  if (info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0) return int64_t{2000000000};
  return FileClockTick();
}

int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// `path` with links followed, made absolute from the working directory of
// this moment. Empty when the working directory cannot be had.
std::string AbsoluteTarget(const char* path) {
  std::string target = posix::ResolveLinks(path);
  if (!target.empty() && target.front() == '/') return target;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
  return std::string(cwd) + "/" + target;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         Nanoseconds(a.st_mtim) == Nanoseconds(b.st_mtim) &&
         Nanoseconds(a.st_ctim) == Nanoseconds(b.st_ctim) && S_ISREG(b.st_mode);
}

struct CachedFile {
  std::string path;  // absolute, links followed; empty: never matches
  struct stat info {};
  int64_t readStarted = 0;
  profile::ProfileText text{""};
};

std::unique_ptr<CachedFile> cache;

// The cached text of `path` when the file on disk is still the one read.
const CachedFile* Cached(const std::string& path) {
  if (cache == nullptr || path.empty() || cache->path != path) return nullptr;
  struct stat now {};
  if (posix::ActiveFileCalls().lstat(path.c_str(), &now) != 0) return nullptr;
  if (!SameFile(cache->info, now)) return nullptr;
  const int64_t lastChange =
      std::max(Nanoseconds(cache->info.st_mtim), Nanoseconds(cache->info.st_ctim));
  if (lastChange + 2 * TickOf(cache->info) > cache->readStarted) return nullptr;
  return cache.get();
}

// Reads the file at `target` (which is `absolute` when that is known) and
// keeps it. Null when it is missing or cannot be read.
const CachedFile* ReadIntoCache(const std::string& absolute, const std::string& target) {
  cache.reset();
  auto entry = std::make_unique<CachedFile>();
  entry->path = absolute;
  entry->readStarted = Now();
  std::string bytes;
  if (posix::ReadWholeFile(target, bytes, entry->info) != posix::ReadResult::kRead) return nullptr;
  entry->text = profile::ProfileText(std::move(bytes));
  cache = std::move(entry);
  return cache.get();
}

}  // namespace

const char kSettingsFilePath[] = "ini/PTZ.ini";

uint32_t ReadProfileInt(const char* section, const char* key, int32_t fallback,
                        const char* path) noexcept {
  try {
    std::lock_guard<std::mutex> hold(storeMutex);
    const std::string absolute = AbsoluteTarget(path);
    const CachedFile* held = Cached(absolute);
    if (held == nullptr) {
      held = ReadIntoCache(absolute, absolute.empty() ? posix::ResolveLinks(path) : absolute);
    }
    if (held == nullptr) return static_cast<uint32_t>(fallback);
    return held->text.ReadInt(section, key, fallback);
  } catch (...) {
    cache.reset();
    return static_cast<uint32_t>(fallback);
  }
}

bool WriteProfileString(const char* section, const char* key, const char* value,
                        const char* path) noexcept {
  try {
    std::lock_guard<std::mutex> hold(storeMutex);
    const std::string absolute = AbsoluteTarget(path);
    std::string target = absolute.empty() ? posix::ResolveLinks(path) : absolute;
    std::string bytes;
    struct stat info {};
    posix::ReadResult read = posix::ReadResult::kRead;
    if (const CachedFile* held = Cached(absolute)) {
      bytes = held->text.bytes();
      info = held->info;
    } else {
      read = posix::ReadWholeFile(target, bytes, info);
    }
    cache.reset();
    // A file that exists but cannot be read is never replaced by one that
    // holds only this key.
    if (read == posix::ReadResult::kFailed) return false;
    auto updated = profile::ProfileText(std::move(bytes)).WithString(section, key, value);
    if (!updated) return true;
    return posix::ReplaceFile(target, *updated, read == posix::ReadResult::kRead ? &info : nullptr);
  } catch (...) {
    cache.reset();
    return false;
  }
}

}  // namespace tarvex::platform
