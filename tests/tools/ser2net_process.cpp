// SPDX-License-Identifier: Apache-2.0
#include "ser2net_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "net_peer.h"
#include "text_search.h"

// Starts helper programs, ends them, and tells when a server is ready. The Ser2net constructor
// writes a configuration, hands it to Spawn and polls Listening until the child owns the listening
// port. Kill passes the pid to End, which resets it to -1, and that value marks "no process"
// throughout.
extern char** environ;

namespace tarvex::testing {

// The listening socket's inode from /proc/net/tcp among the process's
// descriptors, so that no probe connects to the server and another test's
// listener that took the port first does not count.
bool Listening(pid_t pid, uint16_t port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::string inode;
  while (std::getline(table, line)) {
    // State 0A is LISTEN; connections on the same port have other states.
    if (!Has(line, local) || !Has(line, " 0A ")) continue;
    std::istringstream fields(line);
    std::string field;
    // The inode is the tenth field, so the last one read is kept.
    for (int i = 0; i < 10 && fields >> field; ++i) inode = field;
  }
  if (inode.empty()) return false;
  const std::string want = "socket:[" + inode + "]";
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code gone;
  // With the error code, a process that is gone gives an empty listing instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, gone)) {
    std::error_code failure;
    if (std::filesystem::read_symlink(entry.path(), failure).string() == want) return true;
  }
  return false;
}

// config_ is built from dir_, which works because dir_ is declared first.
Ser2net::Ser2net(const std::string& accepter, const std::string& device,
                 const std::string& settings, uint16_t port)
    : port_(port != 0 ? port : FreePort()), config_(dir_.path() + "/ser2net.yaml") {
  std::ofstream(config_) << "connection: &head\n"
                         << "  accepter: " << accepter << ",127.0.0.1," << port_ << "\n"
                         << "  connector: serialdev," << device << "," << settings << ",local\n"
                         << "  options:\n"
                         << "    kickolduser: true\n";
  // The temporary stream above has closed by now, so the file is complete. -n keeps the server
  // from detaching, so pid_ stays the process that listens.
  pid_ = Spawn({"ser2net", "-n", "-u", "-c", config_}, dir_.path() + "/ser2net.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ends silently at the deadline; running() tells whether the server came up.
  while (pid_ > 0 && !Listening(pid_, port_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool Ser2net::running() const { return pid_ > 0 && Listening(pid_, port_); }

void Ser2net::Kill(int signal) { End(&pid_, signal); }

// `args` is a copy because argv needs writable pointers; they point into its strings, so it must
// not change once they are taken.
pid_t Spawn(std::vector<std::string> args, const std::string& log) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Follows the open of descriptor 1, which it duplicates, so both streams share one log.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The pid is unspecified after a failed start, hence the reset.
  if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

void End(pid_t* pid, int signal) {
  // Lets End run twice, as when a destructor follows Kill. It also keeps kill from getting 0 or
  // -1, which address whole groups of processes.
  if (*pid <= 0) return;
  ::kill(*pid, signal);
  // The wait has no time limit, so the signal must be one that ends the program.
  int status = 0;
  ::waitpid(*pid, &status, 0);
  *pid = -1;
}

}  // namespace tarvex::testing
