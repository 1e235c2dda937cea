// SPDX-License-Identifier: Apache-2.0
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "for_every_user.h"

extern char** environ;

namespace tarvex::testing {

namespace {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ReadInto(int fd, std::string* sink) {
  char buffer[65536];  // what a full pipe holds
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) sink->append(buffer, static_cast<size_t>(n));
  return n > 0;
}

}  // namespace

std::string ModulePath() {
  const char* path = std::getenv("TARVEX_MODULE");
  if (path == nullptr) throw std::runtime_error("TARVEX_MODULE is not set");
  return path;
}

std::string ToolPath() {
  return std::filesystem::path(ModulePath()).parent_path().append("tarvex").string();
}

pid_t StartToolOnTerminal(const std::vector<std::string>& args, int* terminal, int columns) {
  std::vector<std::string> command = {ToolPath()};
  command.insert(command.end(), args.begin(), args.end());
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  const pid_t pid = forkpty(terminal, nullptr, nullptr, columns > 0 ? &size : nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) fcntl(*terminal, F_SETFL, O_NONBLOCK);
  return pid;
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, int stdinFd,
                         const std::string& cwd) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const std::string tool = ToolPath();
  std::vector<std::string> storage{tool};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int failed = posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  if (failed != 0) throw std::runtime_error("cannot start " + tool);
}

ToolProcess::~ToolProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  close(errFd_);
}

void ToolProcess::Pump(int timeoutMs) {
  // A closed descriptor (-1) is skipped by poll.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  if (fds[0].revents != 0 && outFd_ >= 0) ReadInto(outFd_, &result_.out);
  if (fds[1].revents != 0) ReadInto(errFd_, &result_.err);
}

bool ToolProcess::WaitForOutput(const std::string& text, int timeoutMs, bool onStderr) {
  const long long deadline = NowMs() + timeoutMs;
  const std::string& sink = onStderr ? result_.err : result_.out;
  // Each pass searches only what came since the last one, and the bytes
  // before it that a match could start in: searched from its start every
  // time, a long output costs the square of its length.
  size_t from = 0;
  while (sink.find(text, from) == std::string::npos) {
    from = sink.size() >= text.size() ? sink.size() - text.size() + 1 : 0;
    const long long left = deadline - NowMs();
    if (left <= 0) return false;
    Pump(static_cast<int>(left < 50 ? left : 50));
  }
  return true;
}

void ToolProcess::Signal(int signal) { kill(pid_, signal); }

void ToolProcess::CloseOutput() {
  close(outFd_);
  outFd_ = -1;
}

ToolResult ToolProcess::Wait(int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  int status = 0;
  while (!reaped_) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    if (NowMs() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reaped_ = true;
      status = -1;
      break;
    }
    Pump(20);
  }
  // Collect what is left in the pipes.
  while (outFd_ >= 0 && ReadInto(outFd_, &result_.out)) {
  }
  while (ReadInto(errFd_, &result_.err)) {
  }
  result_.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result_;
}

ToolResult RunTool(const std::vector<std::string>& args, int timeoutMs, const std::string& cwd) {
  ToolProcess process(args, -1, cwd);
  return process.Wait(timeoutMs);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ToolResult RunToolCopy(bool asNobody, const std::string& folder, const std::string& args,
                       const std::string& cwd) {
  const std::string programs = folder + "/programs";
  const std::string tool = tarvex::test::CopyForEveryUser(ToolPath(), programs);
  const std::string module = tarvex::test::CopyForEveryUser(ModulePath(), programs);
  std::string command = cwd.empty() ? "" : "cd " + cwd + " && ";
  if (asNobody) command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  command += tool + " --module " + module + " " + args + " 2>&1";
  ToolResult result;
  FILE* run = popen(command.c_str(), "r");
  if (run == nullptr) return result;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, run) != nullptr) result.out += buffer;
  const int status = pclose(run);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tarvex::testing
