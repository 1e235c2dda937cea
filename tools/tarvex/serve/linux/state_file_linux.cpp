// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serve/state_file.h"

namespace tarvex::cli::serve {

namespace {

// Replaces and reads a state file as a whole. New text goes to a sibling ".new" file, is synced
// and then renamed over the old one, so whoever opens the path finds the old text or the new, not
// a half-written mix. Reading gathers the file block by block and tells a missing file from one
// that cannot be read. Failures that are reported leave through Fail as a StateFileError.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/state" the slash is at 0 and substr(0, 0) would be empty, so the root is named outright.
  return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void Fail(const std::string& path, int error) {
  throw StateFileError(path + ": " + std::strerror(error));
}

void WriteAll(int fd, const std::string& text, const std::string& path) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, errno);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void ReplaceStateFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(temporary, errno);
  try {
    WriteAll(fd, text, temporary);
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    if (::fsync(fd) != 0) Fail(temporary, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Kept at once, since unlink may change errno before Fail words it.
    const int error = errno;
    ::unlink(temporary.c_str());
    Fail(path, error);
  }
  // The rename itself is durable once the folder is.
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

std::optional<std::string> ReadStateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // No file gives no value; an empty file gives an empty string.
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) Fail(path, errno);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      Fail(path, error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace tarvex::cli::serve
