// SPDX-License-Identifier: Apache-2.0
#include "platform/linux/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/linux/file_calls.h"

namespace tarvex::platform::posix {
namespace {

FileCalls& Sys() { return ActiveFileCalls(); }

// Links nested deeper than this are a loop, as for the kernel.
constexpr int kMaxLinkDepth = 40;

// A file caught mid-rewrite is read again, pauses of growing length apart,
// for this long at most before what is there counts.
constexpr int64_t kMaxRereadTime = 500000000;
constexpr int64_t kFirstRereadPause = 500000;
constexpr int64_t kLongestRereadPause = 8000000;
// An empty file changed less than this long ago is most likely truncated by
// a writer that is about to write. That writer's truncation and its write
// are microseconds apart, but on a busy journaled file system the write can
// wait tens of milliseconds for the journal.
constexpr int64_t kEmptyGrace = 500000000;

// File times come from the kernel's coarse clock.
int64_t FileClockTick() {
  static const int64_t tick = [] {
    timespec res{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return int64_t{10000000};
    return Nanoseconds(res) > 0 ? Nanoseconds(res) : int64_t{10000000};
  }();
  return tick;
}

// A file system that keeps whole seconds only (times with no nanoseconds)
// has a tick of up to two seconds (FAT).
int64_t TickOf(const struct stat& info) {
  if (info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0) return int64_t{2000000000};
  return FileClockTick();
}

int64_t LastChange(const struct stat& info) {
  return std::max(Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim));
}

// How many of `bytes` went down before the end or an error.
size_t WriteOut(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = Sys().write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool WriteAll(int fd, const std::string& bytes) { return WriteOut(fd, bytes) == bytes.size(); }

// Closes in every case; false when the close reported an error, which on
// some file systems is the first report of a failed write.
bool Close(int fd) { return Sys().close(fd) == 0; }

// One pass over the file. `settled` is false when the file changed while it
// was read, or its bytes disagree with its size.
ReadResult ReadOnce(const std::string& path, std::string& bytes, struct stat& info, bool& settled) {
  bytes.clear();
  settled = false;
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
  struct stat after {};
  settled = ok && Sys().fstat(fd, &after) == 0 && SameFile(info, after) &&
            bytes.size() == static_cast<size_t>(after.st_size);
  Close(fd);
  return ok ? ReadResult::kRead : ReadResult::kFailed;
}

struct TempFile {
  int fd = -1;
  std::string path;
};

// This host's name as it appears in temporary file names: a process number
// means something only on the host that gave it.
std::string ThisHost() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  std::string host = name;
  std::replace(host.begin(), host.end(), '/', '_');
  return host;
}

// ".PTZ.ini.<host>." for ini/PTZ.ini: every temporary of its saves on this
// host starts so, followed by "<pid>.<n>.tmp".
std::string TemporaryStem(const std::string& path) {
  return "." + NameOf(path) + "." + ThisHost() + ".";
}

// A new file beside `path` under a name no one else uses. The mode is what
// a plain creation would give (umask applied) for a new file; an existing
// file's owner and bits are set afterwards.
TempFile CreateTempBeside(const std::string& path, bool replacing) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = FolderOf(path) + "/" + TemporaryStem(path);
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

void Discard(const TempFile& temp) {
  Sys().close(temp.fd);
  Sys().unlink(temp.path.c_str());
}

// The new file takes the old one's owner, group and permission bits (in
// that order: a change of owner clears the set-id bits). False when the
// process may not give them to it.
bool TakeOwnerAndMode(int fd, const struct stat& old) {
  struct stat made {};
  if (Sys().fstat(fd, &made) != 0) return false;
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      Sys().fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  return Sys().fchmod(fd, old.st_mode & 07777) == 0;
}

// The file's state as a save left it, kept with it so that the next saver,
// in any process, can tell a save's change from another program's: the
// modification time and the size.
constexpr char kWrittenMark[] = "user.tarvex.written";

std::string WrittenState(int64_t modified, int64_t size) {
  return std::to_string(modified) + " " + std::to_string(size);
}

// Marks the file as a save has just written it whole. Where the mark cannot
// be set (no user attributes here), the next save only waits a little.
void MarkWritten(int fd) {
  struct stat info {};
  if (Sys().fstat(fd, &info) != 0) return;
  const std::string mark = WrittenState(Nanoseconds(info.st_mtim), info.st_size);
  Sys().fsetxattr(fd, kWrittenMark, mark.data(), mark.size(), 0);
}

bool MarkedAsWritten(const std::string& path, int64_t modified, int64_t size) {
  char mark[64];
  const ssize_t n = Sys().getxattr(path.c_str(), kWrittenMark, mark, sizeof mark);
  return n > 0 && std::string(mark, static_cast<size_t>(n)) == WrittenState(modified, size);
}

// The old file's extended attributes onto the new one, POSIX ACLs among
// them: a rename would drop them, and a user given the right to write by
// an ACL would lose it at the next save by anyone else. False when one
// cannot be read or given (a namespace this process may not set, a file
// system that takes none): the file is then rewritten in place instead.
bool TakeExtendedAttributes(int fd, const std::string& path) {
  std::string names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = Sys().listxattr(path.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // none to keep where there are none
    if (size == 0) return true;
    names.resize(static_cast<size_t>(size));
    const ssize_t got = Sys().listxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;
    names.clear();  // grew meanwhile
  }
  std::string value;
  for (size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;  // each name ends with a NUL
    at += name.size() + 1;
    if (name.empty()) continue;
    ssize_t size = Sys().getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    size = Sys().getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0 ||
        Sys().fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(size), 0) != 0) {
      return false;
    }
  }
  return true;
}

// A file without any write permission bit is read-only for every process,
// root's included, as the read-only attribute is on Windows; otherwise the
// permission bits decide for this process's effective user and groups.
bool MayWrite(const std::string& path, const struct stat& info) {
  return (info.st_mode & 0222) != 0 && Sys().access(path.c_str(), W_OK) == 0;
}

// Where the status cannot tell (a change within the file clock's tick), the
// bytes are compared too.
bool BytesStillAsRead(const std::string& path, const FileAsRead& old) {
  if (!ChangedTooRecently(old.info, old.readStarted)) return true;
  std::string now;
  struct stat info {};
  return old.bytes != nullptr && ReadWholeFile(path, now, info) == ReadResult::kRead &&
         SameFile(old.info, info) && now == *old.bytes;
}

// Whether the file at `path` is still the one that was read: checked just
// before it is replaced, against programs that honour no lock.
bool StillAsRead(const std::string& path, const FileAsRead& old) {
  struct stat now {};
  if (Sys().lstat(path.c_str(), &now) != 0) return errno == ENOENT && !old.exists;
  return old.exists && SameFile(old.info, now) && BytesStillAsRead(path, old);
}

// Makes the rename itself survive a crash. The new contents are already
// safe either way, so a failure here is not a failed save.
void SyncFolder(const std::string& folder) {
  int fd = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  Sys().fsync(fd);
  Sys().close(fd);
}

bool NoWayToReserve(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

// The room is claimed first, without changing the size: running out of it
// half-way would leave a mix, and a size grown before the data is there
// would leave NUL bytes after a crash. The whole contents then go down in
// one write, and a shorter file is cut to its new end.
//
// A shorter file is written to its old length, the contents followed by
// filler that readers skip, and only then cut: a crash before the cut
// would otherwise leave the old file's last bytes after the new contents,
// joined to the last value when the last line has no line end. That write
// overwrites blocks the file has, so it claims no room. Where no filler
// can be made, or it does not go down, the cut still follows the contents.
ReplaceResult RewriteInPlace(const std::string& path, const std::string& bytes,
                             const FileAsRead& old, Filler filler) {
  int fd = Sys().open(path.c_str(), O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0) return ReplaceResult::kFailed;
  struct stat info {};
  if (Sys().fstat(fd, &info) != 0) {
    Close(fd);
    return ReplaceResult::kFailed;
  }
  if (!SameFile(old.info, info) || !BytesStillAsRead(path, old)) {
    Close(fd);
    return ReplaceResult::kChanged;
  }
  auto size = static_cast<off_t>(bytes.size());
  bool ok = true;
  if (size > info.st_size && Sys().reserve(fd, info.st_size, size - info.st_size) != 0) {
    ok = NoWayToReserve(errno);  // no way to claim it here; write anyway
  }
  const bool shorter = size < info.st_size;
  std::string padded;
  if (shorter) {
    const auto gap = static_cast<size_t>(info.st_size - size);
    const std::string fill = filler(bytes, gap);
    if (fill.size() == gap) padded = bytes + fill;
  }
  const std::string& written = padded.empty() ? bytes : padded;
  ok = ok && WriteOut(fd, written) >= bytes.size() &&
       (!shorter || Sys().ftruncate(fd, size) == 0) && Sys().fsync(fd) == 0;
  if (ok) MarkWritten(fd);
  return Close(fd) && ok ? ReplaceResult::kReplaced : ReplaceResult::kFailed;
}

bool NoRightToMakeFiles(int error) { return error == EACCES || error == EPERM; }

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process number in `name` when it is "<stem><pid>.<n>.tmp"; 0 otherwise.
pid_t TemporaryOwner(const std::string& name, const std::string& stem) {
  const std::string tail = ".tmp";
  if (name.size() <= stem.size() + tail.size() || name.compare(0, stem.size(), stem) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return 0;
  }
  const std::string middle = name.substr(stem.size(), name.size() - stem.size() - tail.size());
  const size_t dot = middle.find('.');
  if (dot == std::string::npos) return 0;
  const std::string pid = middle.substr(0, dot);
  if (!AllDigits(pid) || !AllDigits(middle.substr(dot + 1)) || pid.size() > 9) return 0;
  return static_cast<pid_t>(std::stol(pid));
}

bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The kernel's rule for links in sticky world-writable folders (/tmp, a
// shared ini/): such a link is followed only by its owner, or when the
// folder's owner made it. Anyone else may have planted it there to make
// this process (root's, say) write a file of its choosing. The module
// resolves links itself, so it applies the rule itself.
bool MayFollow(const std::string& link, const struct stat& info) {
  struct stat folder {};
  if (Sys().lstat(FolderOf(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || info.st_uid == ::geteuid() || info.st_uid == folder.st_uid;
}

}  // namespace

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

int64_t NowOn(clockid_t clock) {
  timespec now{};
  Sys().clock_gettime(clock, &now);
  return Nanoseconds(now);
}

void Pause(int64_t nanoseconds) {
  timespec duration{static_cast<time_t>(nanoseconds / 1000000000),
                    static_cast<long>(nanoseconds % 1000000000)};
  Sys().nanosleep(&duration, nullptr);
}

bool ChangedTooRecently(const struct stat& info, int64_t readStarted) {
  return LastChange(info) + 2 * TickOf(info) > readStarted;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         Nanoseconds(a.st_mtim) == Nanoseconds(b.st_mtim) &&
         Nanoseconds(a.st_ctim) == Nanoseconds(b.st_ctim) && S_ISREG(b.st_mode);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ReadResult ReadWholeFile(const std::string& path, std::string& bytes, struct stat& info) {
  const int64_t firstTry = NowOn(CLOCK_MONOTONIC);
  int64_t pause = kFirstRereadPause;
  for (;;) {
    const int64_t started = NowOn(CLOCK_REALTIME);
    bool settled = false;
    ReadResult result = ReadOnce(path, bytes, info, settled);
    if (result != ReadResult::kRead) return result;
    const bool midRewrite = !settled || (bytes.empty() && LastChange(info) + kEmptyGrace > started);
    if (!midRewrite || NowOn(CLOCK_MONOTONIC) - firstTry >= kMaxRereadTime) return result;
    Pause(pause);
    pause = std::min(pause * 2, kLongestRereadPause);
  }
}

namespace {

// How long the file, last modified at `modified` with `size` bytes, has
// yet to keep its contents; 0 when it was quiet long enough, or the change
// was a save's own, whole.
int64_t QuietLeft(const std::string& path, int64_t modified, int64_t size) {
  const int64_t quietFor = NowOn(CLOCK_REALTIME) - modified;
  if (quietFor >= kQuiet || MarkedAsWritten(path, modified, size)) return 0;
  return kQuiet - quietFor;
}

}  // namespace

int64_t QuietTimeLeft(const std::string& path) {
  struct statx info {};
  if (Sys().statx(path.c_str(), STATX_MTIME | STATX_SIZE, &info) != 0 ||
      (info.stx_mask & STATX_MTIME) == 0) {
    return 0;
  }
  const int64_t modified = int64_t{info.stx_mtime.tv_sec} * 1000000000 + info.stx_mtime.tv_nsec;
  return QuietLeft(path, modified, static_cast<int64_t>(info.stx_size));
}

bool ChangedInPlaceMomentsAgo(const std::string& path, const struct stat& info) {
  return QuietLeft(path, Nanoseconds(info.st_mtim), static_cast<int64_t>(info.st_size)) > 0;
}

void WaitUntilQuiet(const std::string& path) {
  const int64_t giveUp = NowOn(CLOCK_MONOTONIC) + kMaxQuietWait;
  for (int64_t left = QuietTimeLeft(path); left > 0; left = QuietTimeLeft(path)) {
    const int64_t allowed = giveUp - NowOn(CLOCK_MONOTONIC);
    if (allowed <= 0) return;
    Pause(std::min(left, allowed));
  }
}

std::string ResolveLinks(std::string path) {
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat info {};
    if (Sys().lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (!MayFollow(path, info)) return {};
    std::string target(info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 4096, '\0');
    ssize_t n = Sys().readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    path = target.front() == '/' ? target : FolderOf(path) + "/" + target;
  }
  return path;
}

ReplaceResult ReplaceFile(const std::string& path, const std::string& bytes, const FileAsRead& old,
                          Filler filler) {
  if (old.exists) {
    if (!MayWrite(path, old.info)) return ReplaceResult::kFailed;
    // A new file would take this name from the other links.
    if (old.info.st_nlink > 1) return RewriteInPlace(path, bytes, old, filler);
  }
  TempFile temp = CreateTempBeside(path, old.exists);
  if (temp.fd < 0) {
    return old.exists && NoRightToMakeFiles(errno) ? RewriteInPlace(path, bytes, old, filler)
                                                   : ReplaceResult::kFailed;
  }
  if (old.exists &&
      !(TakeOwnerAndMode(temp.fd, old.info) && TakeExtendedAttributes(temp.fd, path))) {
    Discard(temp);
    return RewriteInPlace(path, bytes, old, filler);
  }
  bool written = WriteAll(temp.fd, bytes) && Sys().fsync(temp.fd) == 0;
  if (written) MarkWritten(temp.fd);
  written = Close(temp.fd) && written;
  if (written && !StillAsRead(path, old)) {
    Sys().unlink(temp.path.c_str());
    return ReplaceResult::kChanged;
  }
  if (written && Sys().rename(temp.path.c_str(), path.c_str()) == 0) {
    SyncFolder(FolderOf(path));
    return ReplaceResult::kReplaced;
  }
  int error = errno;
  Sys().unlink(temp.path.c_str());
  // A folder that takes no new name over the old one (a sticky folder): the
  // old file itself can still take the new contents.
  return old.exists && written && NoRightToMakeFiles(error)
             ? RewriteInPlace(path, bytes, old, filler)
             : ReplaceResult::kFailed;
}

void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string stem = TemporaryStem(path);
  std::vector<std::string> stale;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const pid_t owner = TemporaryOwner(entry->d_name, stem);
      if (owner > 0 && owner != ::getpid() && ProcessIsGone(owner)) {
        stale.push_back(folder + "/" + entry->d_name);
      }
    }
    ::closedir(dir);
  }
  for (const std::string& name : stale) {
    struct stat info {};
    if (Sys().lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) Sys().unlink(name.c_str());
  }
}

}  // namespace tarvex::platform::posix
