// The system calls of the POSIX settings store, reached through one table so
// that a test can make any of them fail: tests run as root, which ignores
// permission bits, and a full disk or a failing fsync cannot be had on
// demand. Production code never changes the table.
#ifndef TARVEX_PLATFORM_POSIX_FILE_CALLS_H
#define TARVEX_PLATFORM_POSIX_FILE_CALLS_H

#include <sys/stat.h>
#include <sys/types.h>

namespace tarvex::platform::posix {

// Each entry behaves as the system call of its name: -1 and errno on
// failure. `reserve` is posix_fallocate in that form.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  int (*fstat)(int fd, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*reserve)(int fd, off_t offset, off_t length);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};

// The real calls.
FileCalls SystemFileCalls() noexcept;

// The table in use. Tests replace entries and put SystemFileCalls() back;
// nothing else writes it, and nothing may while a store call runs.
FileCalls& ActiveFileCalls() noexcept;

}  // namespace tarvex::platform::posix

#endif  // TARVEX_PLATFORM_POSIX_FILE_CALLS_H
