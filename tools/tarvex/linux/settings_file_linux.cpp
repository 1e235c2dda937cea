// SPDX-License-Identifier: Apache-2.0
// What keeps a save out of the settings folder, by access(2) and by a look
// at the module's lock (flock on the folder).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/settings_file.h"

namespace tarvex::cli::platform {

namespace {

// "/home/tech/ini (mode 0700, root:root)"
std::string Described(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path.string();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const passwd* owner = ::getpwuid(st.st_uid);
  const group* members = ::getgrgid(st.st_gid);
  return path.string() + " (mode " + mode + ", " +
         (owner != nullptr ? owner->pw_name : std::to_string(st.st_uid)) + ":" +
         (members != nullptr ? members->gr_name : std::to_string(st.st_gid)) + ")";
}

bool LockHeldElsewhere(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

std::string WhyNoSave(const std::filesystem::path& folder, const std::filesystem::path& file) {
  // The module opens the folder for its lock, and saves nothing without it.
  if (::access(folder.c_str(), R_OK | X_OK) != 0)
    return "no permission to read " + Described(folder);
  const bool exists = ::access(file.c_str(), F_OK) == 0;
  if (::access(folder.c_str(), W_OK) != 0 && (!exists || ::access(file.c_str(), W_OK) != 0))
    return "no permission to write " + (exists ? Described(file) + " or " : std::string()) +
           "to make files in " + Described(folder);
  if (LockHeldElsewhere(folder))
    return "another process holds the settings file's lock (" + folder.string() + ")";
  return "";
}

}  // namespace tarvex::cli::platform
