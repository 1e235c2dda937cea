// Whole-file reading and crash-safe replacement of small files, for the
// POSIX settings store. Every system call goes through ActiveFileCalls().
// None of these throw except std::bad_alloc; none is thread-safe against a
// second writer of the same file (the store serialises its callers).
#ifndef TARVEX_PLATFORM_POSIX_FILE_ACCESS_H
#define TARVEX_PLATFORM_POSIX_FILE_ACCESS_H

#include <sys/stat.h>

#include <string>

namespace tarvex::platform::posix {

enum class ReadResult { kRead, kMissing, kFailed };

// The whole regular file at `path` into `bytes`, and its status into `info`.
// kMissing when there is no such file; kFailed when it cannot be read or is
// not a regular file (a directory, or a FIFO, which is never waited on).
ReadResult ReadWholeFile(const std::string& path, std::string& bytes, struct stat& info);

// `path` with symbolic links followed to the file they finally name, which
// need not exist. Relative link targets count from the link's folder.
std::string ResolveLinks(std::string path);

// Makes the file at `path` hold exactly `bytes`. The new contents go into a
// new file beside it, which is flushed and renamed over it, so that a crash
// or a full disk leaves the old file or the new one, never a mix. `old` is
// the status of the file being replaced (null when there is none): its
// permission bits are kept. Where no file can be made or renamed beside it
// (a folder that is not writable while the file is), an existing file is
// rewritten in place instead, after reserving the room it needs. Never
// creates a folder. False when the contents could not be written.
bool ReplaceFile(const std::string& path, const std::string& bytes, const struct stat* old);

}  // namespace tarvex::platform::posix

#endif  // TARVEX_PLATFORM_POSIX_FILE_ACCESS_H
