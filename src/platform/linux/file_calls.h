// SPDX-License-Identifier: Apache-2.0
// The system calls of the Linux settings store, reached through one table so
// that a test can make any of them fail: tests run as root, which ignores
// permission bits, and a full disk, a failing fsync or a lock held by a hung
// process cannot be had on demand. Production code never changes the table.
//
// Two things stay outside it, because a test makes them with real objects:
// listing a folder (real files) and asking whether a process still exists
// (a real child that has ended).
#ifndef TARVEX_PLATFORM_LINUX_FILE_CALLS_H
#define TARVEX_PLATFORM_LINUX_FILE_CALLS_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace tarvex::platform::posix {

// Each entry behaves as the system call of its name: -1 and errno on
// failure.
struct FileCalls {
  // Files and their status.
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  int (*fstat)(int fd, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  // The status in nanoseconds (statx; links not followed).
  int (*statx)(const char* path, unsigned mask, struct statx* info);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  // Whether the effective user may access `path` in `mode` (faccessat with
  // AT_EACCESS).
  int (*access)(const char* path, int mode);
  int (*fchmod)(int fd, mode_t mode);
  // Extended attributes (POSIX ACLs among them): a file's names, one's
  // value (both without following a link), and one set on an open file.
  ssize_t (*listxattr)(const char* path, char* names, size_t size);
  ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  // Claims the blocks of [offset, offset + length) without changing the
  // file's size (fallocate with FALLOC_FL_KEEP_SIZE).
  int (*reserve)(int fd, off_t offset, off_t length);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*close)(int fd);
  // Names in a folder.
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // The lock shared by every process and module copy that saves the file.
  int (*flock)(int fd, int operation);
  // Time, for the bounded waits: the lock, and a file caught mid-rewrite.
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  int (*nanosleep)(const struct timespec* duration, struct timespec* left);
};

// The real calls.
FileCalls SystemFileCalls() noexcept;

// The table in use. Tests replace entries and put SystemFileCalls() back;
// nothing else writes it, and nothing may while a store call runs.
FileCalls& ActiveFileCalls() noexcept;

}  // namespace tarvex::platform::posix

#endif  // TARVEX_PLATFORM_LINUX_FILE_CALLS_H
