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

// A settings file locked in its own place may be replaced by a saver that
// holds the lock file meanwhile: the lock is taken again on the new file.
constexpr int kMaxRelocks = 5;

bool IsRegular(int fd) {
  struct stat info {};
  return Sys().fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// A new lock file takes the settings file's owner, group and bits. Only
// root may give it away; a member of the file's group can still give it the
// group, which is what the other members need to open it.
void FollowSettingsFile(int fd, const struct stat& file) {
  if (Sys().fchown(fd, file.st_uid, file.st_gid) != 0) {
    Sys().fchown(fd, static_cast<uid_t>(-1), file.st_gid);
  }
  Sys().fchmod(fd, file.st_mode & 0666);
}

// The lock file, made when missing; -1 when it can be neither opened nor
// made. Never follows a link planted under its name, and never opens
// anything but a regular file (a FIFO there is not waited on).
int OpenLockFile(const std::string& path) {
  const std::string lockPath = SaveLock::LockFileFor(path);
  struct stat file {};
  const bool fileExists = Sys().lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
  const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = Sys().open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | flags,
                      fileExists ? file.st_mode & 0666 : 0666);
  if (fd >= 0) {
    if (fileExists) FollowSettingsFile(fd, file);
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = Sys().open(lockPath.c_str(), O_RDWR | flags, 0);
  // A lock needs no write permission.
  if (fd < 0 && errno == EACCES) fd = Sys().open(lockPath.c_str(), O_RDONLY | flags, 0);
  if (fd >= 0 && !IsRegular(fd)) {
    Sys().close(fd);
    return -1;
  }
  return fd;
}

enum class Wait { kLocked, kTimedOut, kNoLocksHere };

Wait WaitForLock(int fd) {
  const int64_t deadline = NowOn(CLOCK_MONOTONIC) + SaveLock::kMaxWait;
  int64_t pause = kFirstPause;
  for (;;) {
    if (Sys().flock(fd, LOCK_EX | LOCK_NB) == 0) return Wait::kLocked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Wait::kNoLocksHere;
    if (NowOn(CLOCK_MONOTONIC) >= deadline) return Wait::kTimedOut;
    Pause(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

bool StillNamed(int fd, const std::string& path) {
  struct stat locked {};
  struct stat named {};
  return Sys().fstat(fd, &locked) == 0 && Sys().lstat(path.c_str(), &named) == 0 &&
         locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

}  // namespace

std::string SaveLock::LockFileFor(const std::string& path) {
  return FolderOf(path) + "/." + NameOf(path) + ".lock";
}

SaveLock::SaveLock(const std::string& path) {
  fd_ = OpenLockFile(path);
  const bool onTheFileItself = fd_ < 0;
  for (int attempt = 0; attempt < kMaxRelocks; ++attempt) {
    if (onTheFileItself) {
      fd_ = Sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
      // No file and no lock file: nothing here for another saver to lose.
      if (fd_ < 0) {
        held_ = errno == ENOENT;
        return;
      }
    }
    const Wait wait = WaitForLock(fd_);
    if (wait == Wait::kTimedOut) return;
    if (wait == Wait::kNoLocksHere || !onTheFileItself || StillNamed(fd_, path)) {
      held_ = true;
      return;
    }
    Sys().close(fd_);
    fd_ = -1;
  }
}

SaveLock::~SaveLock() {
  if (fd_ >= 0) Sys().close(fd_);  // and with it the lock
}

}  // namespace tarvex::platform::posix
