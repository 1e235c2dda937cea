// SPDX-License-Identifier: Apache-2.0
// Unix domain sockets for the server and its clients.
#include <grp.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "serve/endpoints.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {

bool HaveLocalSockets() { return true; }

Endpoint LocalEndpoint(const std::string& path) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    throw RunError("socket path too long for a Unix domain socket: " + path);
  return Endpoint(asio::local::stream_protocol::endpoint(path));
}

void PrepareLocalPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code failure;
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::exists(folder, failure)) {
    fs::create_directories(folder, failure);
    if (failure)
      throw RunError("cannot make the socket's folder " + folder.string() + ": " +
                     failure.message());
  }
  const fs::file_status status = fs::symlink_status(path, failure);
  if (!fs::exists(status)) return;
  if (!fs::is_socket(status))
    throw RunError("--socket " + path + ": something that is not a socket is there");
  asio::io_context io;
  asio::local::stream_protocol::socket probe(io);
  asio::error_code refused;
  probe.connect(asio::local::stream_protocol::endpoint(path), refused);
  if (!refused) throw RunError("another server listens on " + path);
  fs::remove(path, failure);
}

void RestrictLocalPath(const std::string& path, const std::string& group) {
  ::chmod(path.c_str(), 0660);
  if (group.empty()) return;
  const struct group* entry = ::getgrnam(group.c_str());
  if (entry == nullptr) throw RunError("--socket-group " + group + ": no such group");
  if (::chown(path.c_str(), static_cast<uid_t>(-1), entry->gr_gid) != 0)
    throw RunError("cannot give " + path + " to the group " + group + ": " +
                   std::error_code(errno, std::generic_category()).message());
}

void RemoveLocalPath(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// glibc keeps freed pages inside its heap until asked.
void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace tarvex::cli::serve
