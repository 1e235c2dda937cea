// The lock that serialises every save of one settings file across threads,
// processes and copies of the module loaded in one process: flock on
// ".<name>.lock" beside the file (ini/.PTZ.ini.lock). That file is never
// renamed or removed, so the lock holds across every replacement of the
// settings file by rename, which a lock on the settings file itself would
// not. It is made with the settings file's owner, group and permission
// bits, so that whoever may save the file may take the lock.
//
// Where the lock file neither exists nor can be made (a folder that takes
// no new file: saves there rewrite the file in place and never rename it),
// the settings file itself is locked. On a file system that has no locks,
// saves go unlocked, guarded by the check before each replacement alone.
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

  // Takes the lock for saves of the file at `path` (links followed),
  // waiting at most kMaxWait.
  explicit SaveLock(const std::string& path);
  ~SaveLock();
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  // False when the lock could not be had: the save must not go on.
  bool held() const { return held_; }

  // The lock file's name for `path`.
  static std::string LockFileFor(const std::string& path);

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace tarvex::platform::posix

#endif  // TARVEX_PLATFORM_LINUX_FILE_LOCK_H
