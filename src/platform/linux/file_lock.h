// SPDX-License-Identifier: Apache-2.0
// The lock that serialises every save of one settings file across threads,
// processes, users and copies of the module loaded in one process: flock on
// the file's folder (ini/), opened read-only.
//
// The folder is never replaced by a save, as the settings file is at each
// one, so the lock holds across every replacement; nothing is made in it for
// the lock, so nothing there can be planted in its place (a FIFO, a folder,
// a link), nor made by one user where another cannot open it. Everyone who
// can save the file can make files in that folder or rewrite the file in
// it, and so can, in every ordinary setup, read the folder. A saver that
// cannot open the folder gets no lock and does not save: a second lock
// taken elsewhere would let its saves and everyone else's overlap. On a
// file system that has no locks, saves go unlocked, guarded by the check
// before each replacement alone.
//
// Anyone who can read the folder can also hold the lock: a save then waits
// at most kMaxWait and fails, and a caller that has something to do that
// must not wait (a move's new speed) is told before the wait starts. Savers
// that take the lock one after another are no hung holder: each of their
// saves changes the file, and while it changes the wait goes on (up to
// kMaxWaitWhileSaved), so a waiter that keeps missing the moment the lock
// is free does not lose its save.
#ifndef TARVEX_PLATFORM_LINUX_FILE_LOCK_H
#define TARVEX_PLATFORM_LINUX_FILE_LOCK_H

#include <cstdint>
#include <string>

namespace tarvex::platform::posix {

class SaveLock {
 public:
  // The longest wait for the lock: a process hung while holding it must not
  // hang every other saver with it.
  static constexpr int64_t kMaxWait = 3000000000;  // nanoseconds
  // The longest wait while other saves go on changing the file.
  static constexpr int64_t kMaxWaitWhileSaved = 30000000000;  // nanoseconds

  // Opens the lock for saves of the file at `path` (links already followed)
  // and tries it once, without waiting.
  explicit SaveLock(const std::string& path);
  ~SaveLock();
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  // True when another saver holds the lock: Wait() will wait for it.
  bool busy() const { return busy_; }
  // Waits for a busy lock: at most kMaxWait after the file last changed,
  // kMaxWaitWhileSaved in all. Then, as held(): false when the lock could not
  // be had, and the save must not go on.
  bool Wait();
  bool held() const { return held_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool busy_ = false;
  bool held_ = false;
};

}  // namespace tarvex::platform::posix

#endif  // TARVEX_PLATFORM_LINUX_FILE_LOCK_H
