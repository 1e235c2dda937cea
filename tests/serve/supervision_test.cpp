// SPDX-License-Identifier: Apache-2.0
// tarvex serve as a supervisor and a site see it: the notification socket
// a test binds in place of systemd (READY, STATUS, the watchdog's pings,
// which stop while the server is stopped), the exit statuses that
// `serve --help` tells, and the socket clients reach it on (its mode, its
// group, a second server refused).
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_line.h"
#include "serve_client.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

// The environment a supervisor gives the server, for the processes this
// test starts while it lives.
class SupervisorEnvironment {
 public:
  SupervisorEnvironment(const std::string& socket, const std::string& watchdogUsec) {
    ::setenv("NOTIFY_SOCKET", socket.c_str(), 1);
    ::setenv("WATCHDOG_USEC", watchdogUsec.c_str(), 1);
  }
  ~SupervisorEnvironment() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
  }
};

// One server on a pseudo-terminal line serving one camera; `extra` goes
// to its command line.
class Serve {
 public:
  explicit Serve(std::vector<std::string> extra = {}, const std::string& socket = "")
      : socket_(socket.empty() ? dir_.path() + "/serve.sock" : socket) {
    line_.StartRecording();
    std::vector<std::string> args{"serve", "--port",   line_.device(), "--socket",
                                  socket_, "--camera", "a=1:1"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ToolProcess>(args, -1, dir_.path());
  }
  bool Started() { return server_->WaitForOutput("serving 1 camera on ", 10000, true); }
  ToolProcess& process() { return *server_; }
  const std::string& socket() const { return socket_; }
  const std::string& dir() const { return dir_.path(); }
  const std::string& line() const { return line_.device(); }
  void HangUpLine() { line_.HangUp(); }
  PtyLine& Line() { return line_; }

 private:
  TempDir dir_;
  PtyLine line_;
  std::string socket_;
  std::unique_ptr<ToolProcess> server_;
};

struct NotifyCase {
  const char* name;
  bool abstract;  // an abstract socket name, else a path
};

// Named in test lists by its name, not its bytes.
void PrintTo(const NotifyCase& row, std::ostream* out) { *out << row.name; }

class ServeNotify : public ::testing::TestWithParam<NotifyCase> {};

// READY=1 once clients can connect, the line's state in STATUS=, a ping
// every quarter of WATCHDOG_USEC, none while the process is stopped, and
// STOPPING=1 at the end.
TEST_P(ServeNotify, ReadyStatusAndPingsThatStopWithTheProcess) {
  TempDir dir;
  const std::string name =
      GetParam().abstract ? "@tarvex-notify-" + std::to_string(::getpid()) : dir.path() + "/notify";
  NotifySocket notify(name);
  SupervisorEnvironment environment(name, "400000");  // 0.4 s: a ping at least every 0.1 s
  Serve serve;
  ASSERT_TRUE(notify.WaitFor("READY=1", 10000)) << serve.process().err();
  const std::string ready = notify.messages().back();
  EXPECT_NE(ready.find("STATUS=serving 1 camera on " + serve.line()), std::string::npos) << ready;
  // Ready means ready: a client gets in at once.
  ServeClient client("unix:" + serve.socket(), 100);
  EXPECT_TRUE(client.connected());

  std::vector<std::string> running = notify.During(1000);
  EXPECT_GE(std::count(running.begin(), running.end(), "WATCHDOG=1"), 4) << running.size();

  serve.process().Signal(SIGSTOP);
  notify.During(50);  // a ping already on its way
  const std::vector<std::string> stopped = notify.During(1200);
  serve.process().Signal(SIGCONT);
  EXPECT_TRUE(stopped.empty()) << stopped.size() << " messages, the first " << stopped[0];
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", 2000)) << "the pings come back with the process";

  serve.process().Signal(SIGTERM);
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", 5000));
  EXPECT_EQ(serve.process().Wait(10000).status, 0) << serve.process().err();
}

INSTANTIATE_TEST_SUITE_P(Socket, ServeNotify,
                         ::testing::Values(NotifyCase{"Path", false}, NotifyCase{"Abstract", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The status follows the line: lost (with the system's reason), and the
// pings go on while the server waits for it.
TEST(ServeNotifyLine, TheStatusSaysTheLineIsLostAndThePingsGoOn) {
  TempDir dir;
  NotifySocket notify(dir.path() + "/notify");
  SupervisorEnvironment environment(dir.path() + "/notify", "400000");
  Serve serve;
  ASSERT_TRUE(notify.WaitFor("READY=1", 10000)) << serve.process().err();
  serve.HangUpLine();
  ASSERT_TRUE(notify.WaitFor("STATUS=line lost", 5000)) << serve.process().err();
  EXPECT_NE(notify.messages().back().find("reopening it"), std::string::npos)
      << serve.process().err();
  const std::vector<std::string> waiting = notify.During(1000);
  EXPECT_GE(std::count(waiting.begin(), waiting.end(), "WATCHDOG=1"), 4) << waiting.size();
}

// A watchdog meant for another process (WATCHDOG_PID is not ours) gets no
// pings; READY=1 still comes.
TEST(ServeNotifyOthers, AWatchdogForAnotherProcessGetsNoPings) {
  TempDir dir;
  NotifySocket notify(dir.path() + "/notify");
  SupervisorEnvironment environment(dir.path() + "/notify", "400000");
  ::setenv("WATCHDOG_PID", "1", 1);
  Serve serve;
  ::unsetenv("WATCHDOG_PID");
  ASSERT_TRUE(notify.WaitFor("READY=1", 10000)) << serve.process().err();
  for (const std::string& message : notify.During(600)) EXPECT_NE(message, "WATCHDOG=1");
}

// A supervisor that stops reading (busy, or hung) lets the pings pile up
// in its socket until the system refuses more: the line goes on all the
// same, its frames and its stops written, the pings dropped.
TEST(ServeNotifyBusy, ASupervisorThatDoesNotReadHoldsUpNoFrame) {
  TempDir dir;
  NotifySocket notify(dir.path() + "/notify");
  SupervisorEnvironment environment(dir.path() + "/notify", "40000");  // a ping each 10 ms
  Serve serve;
  ASSERT_TRUE(notify.WaitFor("READY=1", 10000)) << serve.process().err();
  ASSERT_TRUE(serve.Started()) << serve.process().err();
  // Far more pings than the socket keeps unread.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  PtyLine& line = serve.Line();
  const size_t before = line.Received().size();
  ServeClient client("unix:" + serve.socket());
  const json held = client.Call({{"op", "hold"}, {"camera", "a"}, {"command", "up"}});
  EXPECT_EQ(held.value("type", ""), "answer") << held;
  // The move and, its hold run out, its stop reach the line.
  EXPECT_TRUE(line.WaitForBytes(before + 14, 5000)) << serve.process().err();
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1", 2000)) << "the pings come back once read";
}

// `serve --help`'s exit status whose words hold `words`.
int HelpStatus(const std::string& words) {
  std::istringstream help(RunTool({"serve", "--help"}).out);
  std::string line;
  int status = -1;
  bool inside = false;
  while (std::getline(help, line)) {
    if (line == "Exit status:") inside = true;
    if (!inside) continue;
    if (line.size() > 3 && line[0] == ' ' && line[2] != ' ') status = std::atoi(line.c_str());
    if (line.find(words) != std::string::npos) return status;
  }
  return -2;
}

struct EndCase {
  const char* name;
  const char* told;  // words of the help's line for this end
  int signal;        // sent once it runs; 0: it ends by itself
  const char* config;
};

void PrintTo(const EndCase& row, std::ostream* out) { *out << row.name; }

class ServeEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ServeEnds, WithTheStatusItsHelpTells) {
  const EndCase& end = GetParam();
  std::vector<std::string> extra;
  TempDir dir;
  if (*end.config != '\0') {
    std::ofstream(dir.path() + "/serve.ini") << end.config;
    extra = {"--config", dir.path() + "/serve.ini"};
  }
  Serve serve(extra);
  if (end.signal != 0) {
    ASSERT_TRUE(serve.Started()) << serve.process().err();
    serve.process().Signal(end.signal);
  }
  const ToolResult result = serve.process().Wait(10000);
  EXPECT_EQ(result.status, HelpStatus(end.told)) << result.err;
}

const EndCase kEnds[] = {
    {"Sigterm", "SIGTERM", SIGTERM, ""},
    {"Sigint", "SIGTERM", SIGINT, ""},
    // A closed terminal: the cameras are stopped, not left moving by a
    // server that died of the signal.
    {"Sighup", "SIGTERM", SIGHUP, ""},
    {"BadConfiguration", "configuration file", 0, "[serve]\ncolour = blue\n"},
    {"TokenFileMissing", "could not start", 0,
     "[serve]\nlisten = 127.0.0.1:0\ntoken_file = /nonexistent/token\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, ServeEnds, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// The socket is the group's and no one else's: 0660, given to
// --socket-group.
TEST(ServeSocket, IsTheGroupsAndNoOneElses) {
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "the machine has no dialout group";
  Serve serve({"--socket-group", "dialout"});
  ASSERT_TRUE(serve.Started()) << serve.process().err();
  struct stat status {};
  ASSERT_EQ(::stat(serve.socket().c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0660u);
  EXPECT_EQ(status.st_gid, dialout->gr_gid);
}

TEST(ServeSocket, AGroupThatIsNotThereIsRefused) {
  Serve serve({"--socket-group", "no-such-group-here"});
  const ToolResult result = serve.process().Wait(10000);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no-such-group-here: no such group"), std::string::npos) << result.err;
}

// A second server on a live server's socket is refused and leaves the
// first one its clients; a socket left by a server that died is taken.
TEST(ServeSocket, ASecondServerOnALiveSocketIsRefused) {
  Serve first;
  ASSERT_TRUE(first.Started()) << first.process().err();
  Serve second({}, first.socket());
  const ToolResult refused = second.process().Wait(10000);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("another server listens on " + first.socket()), std::string::npos)
      << refused.err;
  ServeClient client("unix:" + first.socket(), 1000);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Call({{"op", "cameras"}}).value("type", ""), "answer");
  client.Close();

  first.process().Signal(SIGKILL);
  first.process().Wait(10000);
  Serve third({}, first.socket());
  EXPECT_TRUE(third.Started()) << third.process().err();
}

// The environment variable a systemd unit with LoadCredential= gives.
class CredentialsEnvironment {
 public:
  explicit CredentialsEnvironment(const std::string& folder) {
    ::setenv("CREDENTIALS_DIRECTORY", folder.c_str(), 1);
  }
  ~CredentialsEnvironment() { ::unsetenv("CREDENTIALS_DIRECTORY"); }
};

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// What the options set, serve.ini sets: the socket's group, TCP with its
// token and ONVIF with its users, both read as systemd credentials; the
// users credential is taken with the mode systemd gives it (group bits of
// its access list), which a users file read directly may not have.
TEST(ServeSite, TheFileSetsWhatTheOptionsSetAndSecretsComeAsCredentials) {
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "the machine has no dialout group";
  TempDir credentials;
  WriteFile(credentials.path() + "/tarvex_token", "s3cret\n", 0440);
  WriteFile(credentials.path() + "/tarvex_onvif-users", "admin:pw\n", 0440);
  TempDir etc;
  WriteFile(etc.path() + "/serve.ini",
            "[serve]\nsocket_group = dialout\nlisten = 127.0.0.1:0\n"
            "token_file = credential:tarvex_token\n"
            "[onvif]\naddress = 127.0.0.1:0\nusers = credential:tarvex_onvif-users\n"
            "discovery = no\n",
            0644);
  CredentialsEnvironment environment(credentials.path());
  Serve serve({"--config", etc.path() + "/serve.ini"});
  ASSERT_TRUE(serve.Started()) << serve.process().err();
  struct stat status {};
  ASSERT_EQ(::stat(serve.socket().c_str(), &status), 0);
  EXPECT_EQ(status.st_gid, dialout->gr_gid);
  const std::string& log = serve.process().err();
  EXPECT_NE(log.find("(requests carry the token)"), std::string::npos) << log;
  EXPECT_NE(log.find("ONVIF on 127.0.0.1:0"), std::string::npos) << log;
  EXPECT_EQ(log.find("without --users"), std::string::npos) << log;
  EXPECT_EQ(log.find("WS-Discovery"), std::string::npos) << log;
}

TEST(ServeSite, AUsersFileReadDirectlyMustBeItsOwnersAlone) {
  TempDir etc;
  WriteFile(etc.path() + "/onvif-users", "admin:pw\n", 0640);
  Serve serve({"--onvif", "127.0.0.1:0", "--users", etc.path() + "/onvif-users"});
  const ToolResult result = serve.process().Wait(10000);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("lets others read the passwords"), std::string::npos) << result.err;
}

// A configuration that is missing or names no camera says how to start,
// which is what a service's log then shows.
TEST(ServeSite, AMissingOrEmptyConfigurationSaysHowToStart) {
  TempDir etc;
  WriteFile(etc.path() + "/empty.ini", "# nothing yet\n#[serve]\n#port = /dev/ttyUSB0\n", 0644);
  const struct {
    std::string file;
    const char* says;
  } cases[] = {
      {etc.path() + "/missing.ini", "no such file; write one"},
      {etc.path() + "/empty.ini", "names no camera: set port in [serve] and add a [camera NAME]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ToolResult result = RunTool({"serve", "--config", c.file});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// A speed answer says whether the word reached ini/PTZ.ini in the
// server's working folder (a service's state folder), and why not.
TEST(ServeSite, ASpeedAnswerSaysWhetherItWasSaved) {
  Serve serve;
  ASSERT_TRUE(serve.Started()) << serve.process().err();
  ServeClient client("unix:" + serve.socket());
  const json request = {{"op", "speed"}, {"camera", "a"}, {"speed", 0x3030}};
  const json unsaved = client.Call(request);
  EXPECT_EQ(unsaved.value("saved", true), false) << unsaved;
  EXPECT_NE(unsaved.value("reason", "").find("ini"), std::string::npos) << unsaved;
  std::filesystem::create_directory(serve.dir() + "/ini");
  const json saved = client.Call(request);
  EXPECT_EQ(saved.value("saved", false), true) << saved;
  EXPECT_FALSE(saved.contains("reason")) << saved;
  std::ifstream file(serve.dir() + "/ini/PTZ.ini");
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("12336"), std::string::npos) << text.str();
  for (const std::string& line : client.lines())
    for (const std::string& problem : CheckServeRecord(line)) ADD_FAILURE() << problem;
}

// ONVIF preset names are state: kept in the working folder (a service's
// state folder, which persists), not beside a configuration root owns.
TEST(ServeSite, OnvifPresetNamesAreKeptInTheWorkingFolder) {
  TempDir etc;
  TempDir state;
  WriteFile(etc.path() + "/serve.ini", "[onvif]\naddress = 127.0.0.1:0\ndiscovery = no\n", 0644);
  Serve serve({"--config", etc.path() + "/serve.ini", "--workdir", state.path()});
  ASSERT_TRUE(serve.Started()) << serve.process().err();  // the line is up
  ASSERT_TRUE(serve.process().WaitForOutput(" (port ", 10000, true)) << serve.process().err();
  const std::string& log = serve.process().err();
  const int port = std::atoi(log.c_str() + log.find(" (port ") + 7);
  const std::string reply =
      Soap(port,
           "<SetPreset xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"><ProfileToken>profile-a"
           "</ProfileToken><PresetName>door</PresetName></SetPreset>");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  std::ifstream names(state.path() + "/presets.json");
  std::ostringstream text;
  text << names.rdbuf();
  EXPECT_NE(text.str().find("door"), std::string::npos) << "in " << state.path();
  EXPECT_FALSE(std::filesystem::exists(etc.path() + "/presets.json"));
}

}  // namespace
}  // namespace tarvex::testing
