// SPDX-License-Identifier: Apache-2.0
// Runs the built tarvex as a child process, the way a user does, and
// collects its exit status and output. POSIX only.
#ifndef TARVEX_TESTS_TOOLS_TOOL_PROCESS_H
#define TARVEX_TESTS_TOOLS_TOOL_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvex::testing {

struct ToolResult {
  int status = -1;  // the exit status; -1 when it did not exit on its own
  std::string out;
  std::string err;
};

// A running tarvex; reads its output as it comes.
class ToolProcess {
 public:
  // Starts tarvex with `args` (the program name excluded), its standard
  // input `stdinFd` when given, else /dev/null, in the folder `cwd` when
  // given. Make the other end of a pipe close-on-exec, or the tool never
  // sees the end of its input.
  explicit ToolProcess(const std::vector<std::string>& args, int stdinFd = -1,
                       const std::string& cwd = "");
  ~ToolProcess();  // kills it if still running
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Reads output until `text` has appeared on stdout (or stderr when
  // `onStderr`) or timeoutMs has passed; true when it appeared.
  bool WaitForOutput(const std::string& text, int timeoutMs, bool onStderr = false);
  // What it has printed on stdout so far.
  const std::string& out() const { return result_.out; }
  // What it has printed on stderr so far.
  const std::string& err() const { return result_.err; }
  void Signal(int signal);
  // Closes the reading end of the tool's standard output, as `| head` does
  // when it has read enough.
  void CloseOutput();
  // Waits up to timeoutMs for the exit; kills it when it overruns.
  ToolResult Wait(int timeoutMs);
  pid_t pid() const { return pid_; }

 private:
  void Pump(int timeoutMs);
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  ToolResult result_;
  bool reaped_ = false;
};

// Starts tarvex with `args` (the program name excluded) on a terminal of its
// own, as a user at a keyboard runs it; `*terminal` becomes the terminal's
// other end, non-blocking: what is written there are keys, what is read
// there is the screen. Returns the child's pid, or -1.
pid_t StartToolOnTerminal(const std::vector<std::string>& args, int* terminal, int columns = 0);

// Runs tarvex to its end, in the folder `cwd` when given.
ToolResult RunTool(const std::vector<std::string>& args, int timeoutMs = 10000,
                   const std::string& cwd = "");

// Runs a copy of tarvex and of the module (made in `folder`/programs, where
// every user can reach them) with `args`, a shell's words, as user and group
// 65534 when `asNobody`, in `cwd`; standard error joins standard output.
ToolResult RunToolCopy(bool asNobody, const std::string& folder, const std::string& args,
                       const std::string& cwd = "");

// The module under test (TARVEX_MODULE) and the tool beside it.
std::string ModulePath();
std::string ToolPath();

// A fresh empty directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_TOOL_PROCESS_H
