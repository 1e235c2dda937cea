// SPDX-License-Identifier: Apache-2.0
// Every line that every subcommand prints with --json, checked against the
// records documented in docs/json.md: each line one object with a known
// type, the keys its type always has, no key its type does not list, and
// each key's value of the one JSON type the key table gives it, nested
// objects included. The subcommands are those the tool's own table lists,
// so one added there without runs here fails. The documented examples are
// checked the same way, and every documented type and event must turn up
// in some run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_line.h"
#include "record_schema.h"
#include "serve_client.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

const RecordSchema& TheSchema() {
  static const RecordSchema schema(TARVEX_JSON_DOC);
  return schema;
}

// What is wrong with one printed line; empty when it follows the schema.
// `seen` gathers the record types and event names met.
std::vector<std::string> Check(const std::string& line, std::set<std::string>* seen) {
  return TheSchema().Check(line, seen);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(JsonSchema, TheDocumentIsWholeAndItsExamplesFollowIt) {
  const RecordSchema& schema = TheSchema();
  for (const std::string& problem : schema.problems()) ADD_FAILURE() << problem;
  ASSERT_FALSE(schema.keys().empty());
  ASSERT_FALSE(schema.records().empty());
  std::set<std::string> seen;
  for (const auto& [section, line] : schema.examples()) {
    SCOPED_TRACE(line);
    for (const std::string& problem : Check(line, &seen)) ADD_FAILURE() << problem;
    EXPECT_NE(line.find("{\"type\":\"" + section + "\""), std::string::npos)
        << "an example of " << section << " of another type";
  }
  for (const auto& [type, shape] : schema.records())
    EXPECT_EQ(seen.count(type), 1u) << type << " has no example";
  for (const auto& [name, keys] : schema.events())
    EXPECT_EQ(seen.count("event:" + name), 1u) << "event " << name << " has no example";
}

// Catches a fault the checker must see, so that a check that passes means
// something.
TEST(JsonSchema, TheCheckerFindsEachKindOfFault) {
  const struct {
    const char* line;
    const char* problem;
  } cases[] = {
      {R"({"type":"result","word":"99","code":99,"result":1})", "lacks meaning"},
      {R"({"type":"result","word":99,"code":99,"result":1,"meaning":""})", "word is integer"},
      {R"({"type":"frame","bytes":"EB","checksum_ok":true,"address":1,"command":"0x80",)"
       R"("group":"move","data":[],"code":null})",
       "command is string"},
      {R"({"type":"stray","bytes":"33","truncated":false,"speed":1})", "speed is not listed"},
      {R"({"type":"summary","frames":1,"unaddressed":{"count":1,"first_time":"x"}})",
       "first_time is string"},
      {R"({"type":"event","event":"spin"})", "undocumented event spin"},
      {R"({"type":"spin"})", "undocumented type spin"},
      {R"({"type":"stray","bytes":"33","truncated":false,"bytes":"44"})", "bytes twice"},
      {R"({"type":"stray","bytes":"33"} x)", "not JSON"},
      {R"({"type":"stray","time":0.7052619999999999,"bytes":"33","truncated":false})",
       "time is 0.7052619999999999, not seconds to six decimals"},
      {R"({"type":"summary","frames":1,"unaddressed":{"count":1,"first_time":1.5}})",
       "first_time is 1.5, not seconds"},
      {R"(["stray"])", "not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::set<std::string> seen;
    std::string all;
    for (const std::string& problem : Check(c.line, &seen)) all += problem + "\n";
    EXPECT_NE(all.find(c.problem), std::string::npos) << all;
  }
}

// The subcommands as `tarvex --help` lists them: main builds that list
// from the tool's table of subcommands, so a row added there shows here.
std::vector<std::string> ListedSubcommands() {
  const ToolResult help = RunTool({"--help"});
  std::vector<std::string> names;
  static const std::regex row("^  ([a-z][a-z0-9_-]*)( |$)");
  std::istringstream lines(help.out);
  bool inList = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Subcommands:") {
      inList = true;
      continue;
    }
    if (!inList) continue;
    if (line.empty()) break;
    std::smatch match;
    if (std::regex_search(line, match, row)) names.push_back(match[1]);
  }
  return names;
}

// One run of the tool that ends by itself.
struct ToolRun {
  const char* name;
  std::vector<std::string> args;
  int status;
  bool iniFolder = true;
};

const Bytes kHeard = {0x00, 0x11,                                 // stray bytes
                      0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD,   // code 1
                      0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFE,   // bad checksum
                      0xEB, 0x17, 0x82, 0x2A, 0x00, 0x00, 0xC3};  // code 25

// Each subcommand's runs, one member each; the test below finds them by
// the subcommand's name. Every run is bounded in time: it ends by itself,
// or the test ends it once it has shown its records.
class EveryRecord : public ::testing::Test {
 public:
  void Expect(const std::string& name, const ToolResult& result, int status) {
    SCOPED_TRACE(name);
    EXPECT_EQ(result.status, status) << result.err;
    for (const std::string& line : Lines(result.out)) {
      SCOPED_TRACE(line);
      for (const std::string& problem : Check(line, &seen_)) ADD_FAILURE() << problem;
    }
    // Standard error: notices in words ("tarvex: ...", "tarvex serve: ..."
    // and their indented lines), and at most one error record.
    static const std::regex words("^(tarvex( [a-z]+)?: |  )");
    int errors = 0;
    for (const std::string& line : Lines(result.err)) {
      if (std::regex_search(line, words)) continue;
      SCOPED_TRACE(line);
      ++errors;
      for (const std::string& problem : Check(line, &seen_)) ADD_FAILURE() << problem;
      EXPECT_EQ(line.rfind("{\"type\":\"error\",\"status\":" + std::to_string(status) + ",", 0),
                0u);
    }
    EXPECT_LE(errors, 1) << result.err;
    if (status == 2) {
      EXPECT_EQ(errors, 1) << result.err;
      EXPECT_EQ(result.out, "");
    }
  }

  void RunEach(const std::vector<ToolRun>& runs) {
    for (const ToolRun& run : runs) {
      TempDir dir;
      if (run.iniFolder) std::filesystem::create_directory(dir.path() + "/ini");
      std::vector<std::string> args = {"--workdir", dir.path()};
      args.insert(args.end(), run.args.begin(), run.args.end());
      Expect(run.name, RunTool(args), run.status);
    }
  }

  void Info() {
    RunEach({{"info", {"--json", "info", "--camera", "1"}, 0},
             {"info_no_module", {"--json", "--module", "/nonexistent/Tarvex.so", "info"}, 1}});
  }

  void Codes() { RunEach({{"codes", {"--json", "codes"}, 0}}); }

  void Ports() {
    const ToolResult result = RunTool({"--json", "ports"});
    portsListed_ = !Lines(result.out).empty();
    Expect("ports", result, 0);
  }

  void Send() {
    RunEach({{"send", {"--json", "send", "1", "99", "160:0x1111", "162"}, 1},
             {"send_unsaved", {"--json", "send", "160:0x1111"}, 0, false},
             {"send_usage_error", {"--json", "send", "--port", "", "1"}, 2}});
    // The stop sent on the way out, frames written.
    PtyLine line;
    line.StartRecording();
    ToolProcess send({"--json", "--workdir", dir_.path(), "send", "--port", line.device(), "--gap",
                      "20000", "up", "stop"});
    ASSERT_TRUE(send.WaitForOutput("\"written\":true", 5000)) << send.out();
    send.Signal(SIGINT);
    Expect("send_on_a_line", send.Wait(5000), 130);
  }

  void Tour() {
    RunEach({{"tour", {"--json", "tour", "--for", "0.3", "1:0x4E4E:0", "2:0x4E4E:1"}, 0}});
  }

  void Decode() {
    RunEach({{"decode",
              {"--json", "decode", "0011", "EB1780043131FE", "EB17900000", "00A7", "EB17"},
              1}});
  }

  // Ends when its line hangs up: the summary, then the error.
  void Listen() {
    for (const char* clock : {"start", "wall"}) {
      PtyLine line;
      ToolProcess listen({"--json", "listen", "--port", line.device(), "--clock", clock});
      ASSERT_TRUE(listen.WaitForOutput("listening on", 5000, true));
      line.Send(kHeard);
      ASSERT_TRUE(listen.WaitForOutput("\"code\":25", 5000)) << listen.out();
      line.HangUp();
      Expect(std::string("listen_") + clock, listen.Wait(5000), 1);
    }
  }

  // On a terminal of its own: a held key, then q.
  void Jog() {
    PtyLine line;
    line.StartRecording();
    int keys = -1;
    const pid_t pid = StartToolOnTerminal(
        {"--json", "--workdir", dir_.path(), "jog", "--port", line.device()}, &keys);
    ASSERT_GE(pid, 0);
    std::string screen;
    auto drain = [&] {
      char buffer[512];
      for (ssize_t n; (n = read(keys, buffer, sizeof buffer)) > 0;) screen.append(buffer, n);
    };
    const auto start = std::chrono::steady_clock::now();
    while (screen.find("speed_word") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      drain();
    }
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(write(keys, "w", 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      drain();
    }
    ASSERT_TRUE(line.WaitForBytes(7, 5000));
    ASSERT_EQ(write(keys, "q", 1), 1);
    int status = -1;
    for (int i = 0; i < 250 && status < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      drain();
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    drain();
    close(keys);
    if (status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // The terminal carries both streams: notices stay in words.
    ToolResult result{status, "", ""};
    for (const std::string& shown : Lines(screen))
      (shown.rfind("tarvex: ", 0) == 0 ? result.err : result.out) += shown + "\n";
    Expect("jog", result, 0);
  }

  // demo drives a head of its own in words only.
  void Demo() { RunEach({{"demo", {"--json", "demo"}, 2}}); }

  // The simulated head, with a host that makes it report every kind of
  // record, until --for ends it.
  void Camera() {
    ToolProcess camera({"--json", "camera", "--pty", "--address", "0x17", "--for", "2"});
    ASSERT_TRUE(camera.WaitForOutput("\"gap_limit_ms\"", 5000)) << camera.out();
    const std::smatch path = [&] {
      std::smatch m;
      static const std::regex line("\"line\":\"([^\"]+)\"");
      std::regex_search(camera.out(), m, line);
      return m;
    }();
    ASSERT_FALSE(path.empty());
    const int host = open(path[1].str().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    auto send = [&](const Bytes& bytes) {
      ASSERT_EQ(write(host, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    send({0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD});  // a move: the head changes
    send({0xEB, 0x17, 0x82, 0x05, 0x00, 0x00, 0x9E});  // preset 5, never stored
    send({0xEB, 0x01, 0x80, 0x04, 0x31, 0x31, 0xE7});  // not its address
    send({0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFE});  // a bad checksum
    termios t{};
    tcgetattr(host, &t);
    cfsetspeed(&t, B19200);
    tcsetattr(host, TCSANOW, &t);
    send({0xEB, 0x17, 0x80, 0x00, 0x00, 0x00, 0x97});  // at the wrong speed
    Expect("camera", camera.Wait(8000), 0);
    close(host);
  }

  // A client's move on a served line, then SIGTERM: what the server prints
  // beside its socket (its socket's own records follow docs/serve.md,
  // checked where the server is tested).
  void Serve() {
    RunEach({{"serve_usage_error", {"--json", "serve", "--port", "/dev/null"}, 2}});
    PtyLine line;
    line.StartRecording();
    const std::string socket = dir_.path() + "/serve.sock";
    ToolProcess serve({"--json", "--workdir", dir_.path(), "serve", "--port", line.device(),
                       "--socket", socket, "--camera", "a=1:0x17"});
    ASSERT_TRUE(serve.WaitForOutput("serving 1 camera", 10000, true)) << serve.err();
    {
      ServeClient client("unix:" + socket);
      ASSERT_TRUE(client.connected());
      const json answer = client.Call({{"op", "command"}, {"camera", "a"}, {"command", "up"}});
      EXPECT_TRUE(answer.is_object() && answer.value("type", "") == "answer") << answer.dump();
      ASSERT_TRUE(line.WaitForBytes(7, 5000));
    }
    serve.Signal(SIGTERM);
    Expect("serve", serve.Wait(10000), 0);
  }

  std::set<std::string> seen_;
  bool portsListed_ = false;

 private:
  TempDir dir_;
};

TEST_F(EveryRecord, EverySubcommandPrintsOnlyDocumentedRecords) {
  const std::map<std::string, void (EveryRecord::*)()> runs = {
      {"info", &EveryRecord::Info},     {"send", &EveryRecord::Send},
      {"tour", &EveryRecord::Tour},     {"decode", &EveryRecord::Decode},
      {"listen", &EveryRecord::Listen}, {"jog", &EveryRecord::Jog},
      {"demo", &EveryRecord::Demo},     {"camera", &EveryRecord::Camera},
      {"codes", &EveryRecord::Codes},   {"serve", &EveryRecord::Serve},
      {"ports", &EveryRecord::Ports},
  };
  const std::vector<std::string> listed = ListedSubcommands();
  ASSERT_FALSE(listed.empty()) << "tarvex --help lists no subcommand";
  for (const std::string& name : listed) {
    SCOPED_TRACE(name);
    const auto run = runs.find(name);
    if (run == runs.end()) {
      ADD_FAILURE() << "the subcommand " << name << " has no schema run here";
      continue;
    }
    (this->*run->second)();
  }
  for (const auto& [name, run] : runs)
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
        << "a schema run of " << name << ", which tarvex --help does not list";

  // Every documented record came out of some run; a machine without a
  // serial line prints no port record.
  for (const auto& [type, shape] : TheSchema().records())
    EXPECT_TRUE(seen_.count(type) == 1 || (type == "port" && !portsListed_))
        << "no run printed a " << type << " record";
  for (const auto& [name, keys] : TheSchema().events())
    EXPECT_EQ(seen_.count("event:" + name), 1u) << "no run printed the event " << name;
}

}  // namespace
}  // namespace tarvex::testing
