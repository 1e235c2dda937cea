// SPDX-License-Identifier: Apache-2.0
// The settings store on Linux: the portable private-profile code on
// the file's bytes, replaced by a new file on each save.
//
// Saves: one mutex serialises the callers of this copy of the module, and
// the save lock (file_lock.h) every saver of the file in any process, of any
// user, or module copy, so that saves of different keys at the same moment
// all keep their keys. Just before the replacement the file is checked once more
// against programs that honour no lock; a save that finds the file changed
// starts over from a fresh read. Reads take no lock: a replacement by
// rename is atomic.
//
// The last file read or written is kept, parsed, and used again while the
// file is provably the same: the same resolved path below the same working
// directory, device, inode, size, modification and change times, and last
// changed more than two ticks of the file-time clock before it was read (a
// change within the same tick could leave every one of those as it was;
// git's index has the same rule; a file system that keeps whole seconds
// has a tick of its own). Any other process, module or editor that
// touches the file changes one of them, and the next access reads it anew.
// A save trusts the kept file only once it holds the save lock.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/linux/file_access.h"
#include "platform/linux/file_calls.h"
#include "platform/linux/file_lock.h"
#include "platform/profile.h"
#include "profile/private_profile.h"

namespace tarvex::platform {
namespace {

using posix::FileAsRead;
using posix::ReadResult;
using posix::ReplaceResult;

// A save that finds the file changed under it is tried this many times in
// all, a pause apart, before it fails with the file as the other program
// left it.
constexpr int kMaxSaveAttempts = 5;
constexpr int64_t kRetryPause = 2000000;

std::mutex storeMutex;

// Where `path` leads, links followed: `absolute` is made so from the
// working directory of this moment (empty when that cannot be had), and
// `file` is what to open. False when a link on the way is one this process
// must not follow (ResolveLinks): then nothing is read or saved through it.
bool FindTarget(const char* path, std::string& absolute, std::string& file) {
  file = posix::ResolveLinks(path);
  if (file.empty()) return false;
  absolute.clear();
  if (file.front() == '/') {
    absolute = file;
  } else if (char cwd[4096]; ::getcwd(cwd, sizeof cwd) != nullptr) {
    absolute = std::string(cwd) + "/" + file;
    file = absolute;
  }
  return true;
}

struct CachedFile {
  std::string path;  // absolute, links followed; empty: never matches
  struct stat info {};
  int64_t readStarted = 0;
  profile::ProfileText text{""};
};

// Constant-initialised, so that loading the module runs nothing; freed when
// the module is unloaded (below).
CachedFile* cache = nullptr;

void DropCache() {
  delete cache;
  cache = nullptr;
}

// Runs at unload (or exit), registered by nothing at load.
__attribute__((destructor)) void FreeCacheAtUnload() { DropCache(); }

// The cached text of `path` when the file on disk is still the one read.
const CachedFile* Cached(const std::string& path) {
  if (cache == nullptr || path.empty() || cache->path != path) return nullptr;
  struct stat now {};
  if (posix::ActiveFileCalls().lstat(path.c_str(), &now) != 0) return nullptr;
  if (!posix::SameFile(cache->info, now)) return nullptr;
  if (posix::ChangedTooRecently(cache->info, cache->readStarted)) return nullptr;
  return cache;
}

// Reads the file at `target` (which is `absolute` when that is known) and
// keeps it. Null when it is missing or cannot be read.
const CachedFile* ReadIntoCache(const std::string& absolute, const std::string& target) {
  DropCache();
  auto entry = std::make_unique<CachedFile>();
  entry->path = absolute;
  entry->readStarted = posix::NowOn(CLOCK_REALTIME);
  std::string bytes;
  if (posix::ReadWholeFile(target, bytes, entry->info) != ReadResult::kRead) return nullptr;
  entry->text = profile::ProfileText(std::move(bytes));
  cache = entry.release();
  return cache;
}

enum class Outcome { kSaved, kFailed, kFileChanged };

// One read-edit-replace pass, under the save lock. The kept file serves as
// the read on the first pass only: a pass after a change reads afresh.
Outcome SaveOnce(const std::string& absolute, const std::string& target, const char* section,
                 const char* key, const char* value, bool mayUseCache) {
  FileAsRead old;
  std::string bytes;
  ReadResult read = ReadResult::kRead;
  // A program that rewrites the file in place may be between two writes:
  // what it has written so far is not what a save should build on.
  posix::WaitUntilQuiet(target);
  if (const CachedFile* held = mayUseCache ? Cached(absolute) : nullptr) {
    bytes = held->text.bytes();
    old.info = held->info;
    old.readStarted = held->readStarted;
  } else {
    old.readStarted = posix::NowOn(CLOCK_REALTIME);
    read = posix::ReadWholeFile(target, bytes, old.info);
  }
  DropCache();
  // A file that exists but cannot be read is never replaced by one that
  // holds only this key.
  if (read == ReadResult::kFailed) return Outcome::kFailed;
  old.exists = read == ReadResult::kRead;
  // Another program began writing it after all, between the wait and the
  // read; or it is still cut off in a section header: its writer is not
  // done, and writing it back would leave that stray "[" for good.
  if (old.exists && (posix::ChangedInPlaceMomentsAgo(target, old.info) ||
                     profile::EndsInsideSectionHeader(bytes))) {
    return Outcome::kFileChanged;
  }
  const profile::ProfileText text(std::move(bytes));
  old.bytes = &text.bytes();
  auto updated = text.WithString(section, key, value);
  if (!updated) return Outcome::kSaved;
  switch (posix::ReplaceFile(target, *updated, old, profile::BlankFiller)) {
    case ReplaceResult::kReplaced:
      return Outcome::kSaved;
    case ReplaceResult::kChanged:
      return Outcome::kFileChanged;
    case ReplaceResult::kFailed:
      break;
  }
  return Outcome::kFailed;
}

}  // namespace

const char kSettingsFilePath[] = "ini/PTZ.ini";

bool SettingsFileFromEnvironment(char* buffer, size_t size) noexcept {
  const char* folder = std::getenv(TARVEX_SETTINGS_DIR_VARIABLE);
  if (folder == nullptr || *folder == '\0') return false;
  char here[4096] = "";
  if (folder[0] != '/' && ::getcwd(here, sizeof here) == nullptr) return false;
  const int length = std::snprintf(buffer, size, "%s%s%s/%s", here, *here != '\0' ? "/" : "",
                                   folder, kSettingsFilePath);
  return length > 0 && static_cast<size_t>(length) < size;
}

uint32_t ReadProfileInt(const char* section, const char* key, int32_t fallback,
                        const char* path) noexcept {
  try {
    std::lock_guard<std::mutex> hold(storeMutex);
    std::string absolute;
    std::string target;
    if (!FindTarget(path, absolute, target)) return static_cast<uint32_t>(fallback);
    const CachedFile* held = Cached(absolute);
    if (held == nullptr) held = ReadIntoCache(absolute, target);
    if (held == nullptr) return static_cast<uint32_t>(fallback);
    return held->text.ReadInt(section, key, fallback);
  } catch (...) {
    DropCache();
    return static_cast<uint32_t>(fallback);
  }
}

bool WriteProfileString(const char* section, const char* key, const char* value, const char* path,
                        BeforeSaveWaits beforeWait, void* context) noexcept {
  try {
    std::unique_lock<std::mutex> hold(storeMutex);
    std::string absolute;
    std::string target;
    if (!FindTarget(path, absolute, target)) return false;
    posix::SaveLock lock(target);
    // Another saver, or a file that another program may still be writing.
    const bool mustWait = lock.busy() || posix::QuietTimeLeft(target) > 0;
    if (mustWait && beforeWait != nullptr) {
      // The caller's errand may come back into the store (a SendProc that
      // saves a speed): it runs with nothing held.
      hold.unlock();
      beforeWait(context);
      hold.lock();
    }
    if (!lock.Wait()) {
      DropCache();
      return false;
    }
    posix::RemoveStaleTemporaries(target);
    for (int attempt = 0; attempt < kMaxSaveAttempts; ++attempt) {
      if (attempt > 0) posix::Pause(kRetryPause);
      const Outcome outcome = SaveOnce(absolute, target, section, key, value, attempt == 0);
      if (outcome != Outcome::kFileChanged) return outcome == Outcome::kSaved;
    }
    return false;
  } catch (...) {
    DropCache();
    return false;
  }
}

}  // namespace tarvex::platform
