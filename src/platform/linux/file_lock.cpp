// SPDX-License-Identifier: Apache-2.0
#include "platform/linux/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/file_access.h"
#include "platform/linux/file_calls.h"

namespace tarvex::platform::posix {
namespace {

FileCalls& Sys() { return ActiveFileCalls(); }

constexpr int64_t kFirstPause = 100000;  // 0.1 ms, doubling
constexpr int64_t kLongestPause = 2000000;

enum class Try { kLocked, kBusy, kNoLocksHere };

Try TryLock(int fd) {
  for (;;) {
    if (Sys().flock(fd, LOCK_EX | LOCK_NB) == 0) return Try::kLocked;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Try::kBusy : Try::kNoLocksHere;
  }
}

// The settings file as a finished save leaves it; `exists` false when
// there is none.
struct FileState {
  bool exists = false;
  struct stat info {};
};

FileState StateOf(const std::string& path) {
  FileState state;
  state.exists = Sys().lstat(path.c_str(), &state.info) == 0;
  return state;
}

bool Changed(const FileState& before, const FileState& now) {
  return before.exists != now.exists || (now.exists && !SameFile(before.info, now.info));
}

}  // namespace

SaveLock::SaveLock(const std::string& path) : path_(path) {
  // O_DIRECTORY: whatever else is found under the folder's name is refused,
  // and nothing is waited on.
  fd_ = Sys().open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd_ < 0) return;
  const Try first = TryLock(fd_);
  busy_ = first == Try::kBusy;
  held_ = !busy_;
}

bool SaveLock::Wait() {
  if (!busy_) return held_;
  busy_ = false;
  const int64_t started = NowOn(CLOCK_MONOTONIC);
  const int64_t lastChance = started + kMaxWaitWhileSaved;
  int64_t deadline = started + kMaxWait;
  FileState seen = StateOf(path_);
  int64_t pause = kFirstPause;
  for (;;) {
    if (NowOn(CLOCK_MONOTONIC) >= deadline) return held_ = false;
    Pause(pause);
    pause = std::min(pause * 2, kLongestPause);
    if (TryLock(fd_) != Try::kBusy) return held_ = true;
    // Another save ended since the last look: the holders are alive.
    const FileState state = StateOf(path_);
    if (Changed(seen, state)) {
      seen = state;
      deadline = std::min(NowOn(CLOCK_MONOTONIC) + kMaxWait, lastChance);
    }
  }
}

SaveLock::~SaveLock() {
  if (fd_ >= 0) Sys().close(fd_);  // and with it the lock
}

}  // namespace tarvex::platform::posix
