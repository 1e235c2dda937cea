#include "platform/posix/file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/posix/file_calls.h"

namespace tarvex::platform::posix {
namespace {

FileCalls& Sys() { return ActiveFileCalls(); }

// Links nested deeper than this are a loop, as for the kernel.
constexpr int kMaxLinkDepth = 40;

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = Sys().write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Closes in every case; false when the close reported an error, which on
// some file systems is the first report of a failed write.
bool Close(int fd) { return Sys().close(fd) == 0; }

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct TempFile {
  int fd = -1;
  std::string path;
};

// A new file beside `path` under a name no one else uses. The mode is what
// a plain creation would give (umask applied) for a new file; an existing
// file's bits are set with fchmod afterwards.
TempFile CreateTempBeside(const std::string& path, bool replacing) {
  static std::atomic<unsigned> counter{0};
  std::string prefix = FolderOf(path) + "/." + NameOf(path) + ".";
  mode_t mode = replacing ? 0600 : 0666;
  TempFile temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%ld.%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    temp.path = prefix + suffix;
    temp.fd = Sys().open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (temp.fd >= 0 || errno != EEXIST) break;
  }
  return temp;
}

// Makes the rename itself survive a crash. The new contents are already
// safe either way, so a failure here is not a failed save.
void SyncFolder(const std::string& folder) {
  int fd = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  Sys().fsync(fd);
  Sys().close(fd);
}

bool RewriteInPlace(const std::string& path, const std::string& bytes) {
  int fd = Sys().open(path.c_str(), O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = Sys().fstat(fd, &info) == 0;
  // Claim the room first: running out of it half-way would leave a mix.
  auto size = static_cast<off_t>(bytes.size());
  if (ok && size > info.st_size && Sys().reserve(fd, info.st_size, size - info.st_size) != 0) {
    ok = errno == EOPNOTSUPP || errno == EINVAL;  // no way to claim it here; write anyway
  }
  ok = ok && WriteAll(fd, bytes) && Sys().ftruncate(fd, size) == 0 && Sys().fsync(fd) == 0;
  return Close(fd) && ok;
}

bool NoRightToMakeFiles(int error) { return error == EACCES || error == EPERM; }

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& bytes, struct stat& info) {
  bytes.clear();
  int fd = Sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  bool ok = Sys().fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  while (ok) {
    ssize_t n = Sys().read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  Close(fd);
  return ok ? ReadResult::kRead : ReadResult::kFailed;
}

std::string ResolveLinks(std::string path) {
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat info {};
    if (Sys().lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 4096, '\0');
    ssize_t n = Sys().readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    path = target.front() == '/' ? target : FolderOf(path) + "/" + target;
  }
  return path;
}

bool ReplaceFile(const std::string& path, const std::string& bytes, const struct stat* old) {
  TempFile temp = CreateTempBeside(path, old != nullptr);
  if (temp.fd < 0) {
    return old != nullptr && NoRightToMakeFiles(errno) && RewriteInPlace(path, bytes);
  }
  bool keptMode = old == nullptr || Sys().fchmod(temp.fd, old->st_mode & 07777) == 0;
  bool written = keptMode && WriteAll(temp.fd, bytes) && Sys().fsync(temp.fd) == 0;
  written = Close(temp.fd) && written;
  if (written && Sys().rename(temp.path.c_str(), path.c_str()) == 0) {
    SyncFolder(FolderOf(path));
    return true;
  }
  int error = errno;
  Sys().unlink(temp.path.c_str());
  // A new file that cannot take the old one's bits or place: the old file
  // itself can still take the new contents.
  bool blocked = !keptMode || (written && NoRightToMakeFiles(error));
  return old != nullptr && blocked && RewriteInPlace(path, bytes);
}

}  // namespace tarvex::platform::posix
