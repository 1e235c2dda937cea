// SPDX-License-Identifier: Apache-2.0
// Whole-file reading and crash-safe replacement of small files, for the
// Linux settings store. Every system call goes through ActiveFileCalls().
// None of these throw except std::bad_alloc; none is thread-safe against a
// second writer of the same file: the store holds its lock (file_lock.h)
// around every save, and the replacement checks once more, just before it
// happens, that no program which honours no lock changed the file meanwhile.
#ifndef TARVEX_PLATFORM_LINUX_FILE_ACCESS_H
#define TARVEX_PLATFORM_LINUX_FILE_ACCESS_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::platform::posix {

// Nanoseconds on `clock`, through the system-call table.
int64_t NowOn(clockid_t clock);
// Sleeps for `nanoseconds`, through the system-call table.
void Pause(int64_t nanoseconds);
int64_t Nanoseconds(const timespec& t);

// True when the file could have changed within the file-time clock's tick
// before `readStarted` (realtime nanoseconds): a later change within that
// same tick could leave every time and the size as they were, so its status
// alone cannot tell that it is still what was read.
bool ChangedTooRecently(const struct stat& info, int64_t readStarted);

// The same regular file in the same state: device, inode, size,
// modification and change times.
bool SameFile(const struct stat& a, const struct stat& b);

enum class ReadResult { kRead, kMissing, kFailed };

// The whole regular file at `path` into `bytes`, and its status into `info`.
// kMissing when there is no such file; kFailed when it cannot be read or is
// not a regular file (a directory, or a FIFO, which is never waited on).
// A file caught while another program rewrites it the ordinary way
// (truncated, then written) is read again after a short pause: one whose
// bytes disagree with its size, or one found empty moments after a change.
ReadResult ReadWholeFile(const std::string& path, std::string& bytes, struct stat& info);

// Waits, at most kMaxQuietWait, until the file at `path` has kept its
// contents for kQuiet, when they were changed in place moments ago: another
// program that truncates the file and writes it in several writes may not
// be done. Not waited for: a file as a save left it (each save marks the
// file it writes with its modification time and size, in the extended
// attribute user.tarvex.written), and one whose status cannot be had. (A
// file's birth time cannot tell: a file a save renamed in moments ago may
// have been rewritten in place since.)
constexpr int64_t kQuiet = 100000000;         // nanoseconds
constexpr int64_t kMaxQuietWait = 500000000;  // nanoseconds
void WaitUntilQuiet(const std::string& path);
// How long WaitUntilQuiet would wait at least; 0 when not at all.
int64_t QuietTimeLeft(const std::string& path);
// Whether the file at `path`, found with status `info`, is one that
// WaitUntilQuiet would still wait for: read too early to build on.
bool ChangedInPlaceMomentsAgo(const std::string& path, const struct stat& info);

// `path` with symbolic links followed to the file they finally name, which
// need not exist. Relative link targets count from the link's folder.
// Empty when a link on the way is one the kernel would not follow for this
// process: one in a sticky world-writable folder whose owner is neither this
// process's effective user nor the folder's owner.
std::string ResolveLinks(std::string path);

// What a save read, to be compared with the file just before it is replaced.
struct FileAsRead {
  bool exists = false;
  struct stat info {};
  int64_t readStarted = 0;             // realtime nanoseconds
  const std::string* bytes = nullptr;  // what was read; lives through the call
};

// `length` bytes that may follow `bytes` in the file without changing what
// its readers find; fewer when there are none.
using Filler = std::string (*)(std::string_view bytes, size_t length);

enum class ReplaceResult {
  kReplaced,
  kFailed,   // nothing written, the file as it was
  kChanged,  // someone else changed the file since it was read; nothing written
};

// Makes the file at `path` hold exactly `bytes`, where `old` is what was
// read of it.
//
// A file this process may not write (no write permission bit at all, or
// none for this process) is refused. Otherwise the new contents go into a
// new file beside it, which takes the old file's owner, group, permission
// bits and extended attributes (POSIX ACLs among them), is flushed and is
// renamed over it, so that a crash or a full disk leaves the old file or
// the new one, never a mix. A file with more than one name (hard links), a
// new file that cannot take the old owner, group or attributes, and a
// folder that takes no new file (while the file itself is writable)
// have the file rewritten in place instead, after claiming the room it
// needs; one that gets shorter so is first written up to its old length
// with what `filler` gives for the difference. Never creates a folder.
ReplaceResult ReplaceFile(const std::string& path, const std::string& bytes, const FileAsRead& old,
                          Filler filler);

// Removes the temporary files that saves of `path` in processes of this
// host which no longer exist left behind (a crash mid-save), and nothing
// else. Run under the store's lock, so no save that could still finish
// owns one of them.
void RemoveStaleTemporaries(const std::string& path);

// The folder part of `path` ("." when none), and its last component.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace tarvex::platform::posix

#endif  // TARVEX_PLATFORM_LINUX_FILE_ACCESS_H
