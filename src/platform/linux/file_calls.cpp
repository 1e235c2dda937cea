// SPDX-License-Identifier: Apache-2.0
#include "platform/linux/file_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace tarvex::platform::posix {
namespace {

int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int EffectiveAccess(const char* path, int mode) {
  return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

int StatusWithBirth(const char* path, unsigned mask, struct statx* info) {
  return ::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, mask, info);
}

int Reserve(int fd, off_t offset, off_t length) {
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
}

constexpr FileCalls kSystemCalls = {
    OpenFile,   ::read,          ::write,         ::fstat,      ::lstat,     StatusWithBirth,
    ::readlink, EffectiveAccess, ::fchmod,        ::llistxattr, ::lgetxattr, ::fsetxattr,
    ::fchown,   Reserve,         ::ftruncate,     ::fsync,      ::close,     ::rename,
    ::unlink,   ::flock,         ::clock_gettime, ::nanosleep,
};

FileCalls activeCalls = kSystemCalls;

}  // namespace

FileCalls SystemFileCalls() noexcept { return kSystemCalls; }

FileCalls& ActiveFileCalls() noexcept { return activeCalls; }

}  // namespace tarvex::platform::posix
