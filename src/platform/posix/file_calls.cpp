#include "platform/posix/file_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarvex::platform::posix {
namespace {

int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int Reserve(int fd, off_t offset, off_t length) {
  int error = ::posix_fallocate(fd, offset, length);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

constexpr FileCalls kSystemCalls = {
    OpenFile, ::read,      ::write, ::fstat, ::lstat,  ::readlink, ::fchmod,
    Reserve,  ::ftruncate, ::fsync, ::close, ::rename, ::unlink,
};

FileCalls activeCalls = kSystemCalls;

}  // namespace

FileCalls SystemFileCalls() noexcept { return kSystemCalls; }

FileCalls& ActiveFileCalls() noexcept { return activeCalls; }

}  // namespace tarvex::platform::posix
