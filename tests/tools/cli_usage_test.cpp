// SPDX-License-Identifier: Apache-2.0
// The command line as a user meets it: each bad line gets its status and a
// message naming what was wrong; help and version exit 0; run-time failures
// exit 1 with the system's reason.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text_search.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

// A shared library that is not a Tarvex module: the C library's maths.
std::string LibraryPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &info);
  return info.dli_fname != nullptr ? info.dli_fname : "libm.so.6";
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;  // expected on stderr
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class BadCommandLine : public ::testing::TestWithParam<UsageCase> {};

TEST_P(BadCommandLine, ExitsWithStatusAndNamesTheFault) {
  const UsageCase& c = GetParam();
  const ToolResult result = RunTool(c.args);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << "stderr: " << result.err;
  EXPECT_EQ(result.out, "") << "nothing is sent or printed for a rejected line";
  for (const char c : result.err)
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "a raw byte in: " << result.err;
}

const UsageCase kUsageCases[] = {
    {"NoCommand", {}, 2, "a command is required (commands: info, send, tour, decode, listen, jog"},
    {"UnknownCommand", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
    {"UnknownOption", {"send", "--speedy", "1"}, 2, "--speedy"},
    {"SendWithoutCommands", {"send"}, 2, "COMMAND is required"},
    {"UnknownHostWord", {"send", "spin"}, 2, "unknown command 'spin'"},
    {"CodeTooLarge", {"send", "4294967296"}, 2, "out of range"},
    {"PresetOutOfRange", {"send", "25:256"}, 2, "preset number in '25:256': 256 is out of range"},
    {"PresetMissing", {"send", "25"}, 2, "code 25 needs a preset number"},
    {"ValueOnPlainCode", {"send", "1:5"}, 2, "code 1 takes no value"},
    {"SpeedOutOfRange", {"send", "160:65536"}, 2, "65536 is out of range (0 to 65535)"},
    {"SpeedInThreeParts", {"send", "speed:50,1,2"}, 2, "a word (0x4E4E) or two bytes LO,HI"},
    {"SpeedByteTooLarge", {"send", "speed:50,300"}, 2, "high speed byte in 'speed:50,300'"},
    {"TourCodeThroughSend", {"send", "161"}, 2, "use 'tarvex tour'"},
    {"NegativeCode", {"send", "-1"}, 2, "command '-1': a host code is not negative"},
    {"NearMissName", {"send", "up-lef"}, 2, "unknown command 'up-lef': did you mean 'up-left'?"},
    {"NearMissOption",
     {"send", "--adress", "3", "up"},
     2,
     "unknown option --adress: did you mean --address?"},
    {"StoreWithoutPreset", {"send", "store"}, 2, "write store:N with a preset number"},
    {"TourStartByName", {"send", "tour-start"}, 2, "use 'tarvex tour'"},
    {"NearMissLensName", {"send", "zoom-inn"}, 2, "did you mean 'zoom-in'?"},
    {"TimedMoveWithoutUnit", {"send", "up@5"}, 2, "write the time as @500ms or @2s"},
    {"TimedNonMove", {"send", "recall:3@1s"}, 2, "only a move (codes 1 to 15) takes @TIME"},
    {"ChannelOutOfRange",
     {"send", "--channel", "65536", "1"},
     2,
     "--channel: 65536 is out of range"},
    {"AddressNotANumber",
     {"send", "--address", "0xZZ", "1"},
     2,
     "--address: '0xZZ' is not a number"},
    {"CameraNegative", {"send", "--camera", "-1", "1"}, 2, "--camera"},
    {"GapNotANumber", {"send", "--gap", "soon", "1"}, 2, "--gap: 'soon' is not a number"},
    {"TourWithoutEntries", {"tour"}, 2, "ENTRY is required"},
    {"TourEntryMalformed",
     {"tour", "1:0x4E4E"},
     2,
     "tour entry '1:0x4E4E': write PRESET:SPEED:DWELL"},
    {"TourDwellOutOfRange", {"tour", "1:0x4E4E:256"}, 2, "dwell in tour entry '1:0x4E4E:256'"},
    {"TourForNotATime", {"tour", "--for", "-3", "1:2:3"}, 2, "--for"},
    {"DecodeNotHex", {"decode", "EB17ZZ"}, 2, "'EB17ZZ' is not hexadecimal"},
    {"DecodeOddDigits", {"decode", "EB1"}, 2, "odd number of hex digits"},
    {"ListenWithoutPort", {"listen"}, 2, "--port is required"},
    // An unset variable in a script must not quietly mean "no line".
    {"EmptyPortOnSend", {"send", "--port", "", "1"}, 2, "--port: an empty value is not a path"},
    {"EmptyPortOnTour", {"tour", "--port", "", "1:0:1"}, 2, "--port: an empty value is not a path"},
    {"EmptyModule", {"--module", "", "info"}, 2, "--module: an empty value is not a path"},
    // CLI11 alone would take "up" for the path.
    {"EmptyPortWithEquals", {"send", "--port=", "up"}, 2, "--port: an empty value is not a path"},
    {"EmptyWorkdirWithEquals",
     {"--workdir=", "send", "1"},
     2,
     "--workdir: an empty value is not a folder"},
    {"EmptyWorkdir",
     {"--workdir", "", "send", "1"},
     2,
     "--workdir: an empty value is not a folder"},
    // The wire has one byte for it: 256 would go out as address 0.
    {"AddressTooLarge",
     {"send", "--address", "256", "1"},
     2,
     "--address: 256 is out of range (0 to 255)"},
    {"OptionWithoutValue",
     {"send", "1", "--address"},
     2,
     "--address needs a value: NUMBER (device address"},
    {"OptionTwice",
     {"send", "--address", "1", "--address", "2", "1"},
     2,
     "--address was given more than once: give it once"},
    {"RawBytesShownEscaped", {"send", "\x01up\xC3"}, 2, "unknown command '\\x01up\\xC3'"},
    {"DemoRefusesJson", {"--json", "demo"}, 2, "demo: --json is not offered"},
    // Failures at run time: status 1 and the system's reason.
    {"ModuleMissing",
     {"--module", "/nonexistent/Tarvex.so", "info"},
     1,
     "tried:\n  /nonexistent/Tarvex.so: cannot open shared object file"},
    {"ModuleLacksExports", {"--module", LibraryPath(), "info"}, 1, "lacks the export FactroyCXDrv"},
    {"PortMissing",
     {"send", "--port", "/dev/nonexistent-tty", "1"},
     1,
     "cannot open /dev/nonexistent-tty: No such file or directory"},
    {"PortNotASerialLine",
     {"send", "--port", "/dev/null", "1"},
     1,
     "/dev/null is not a serial line"},
    {"WorkdirMissing",
     {"--workdir", "/nonexistent/dir", "send", "1"},
     1,
     "cannot enter --workdir /nonexistent/dir"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadCommandLine, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpAndVersionExitZero) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"--version"},
                                               {"send", "--help"},
                                               {"tour", "--help"},
                                               {"decode", "--help"},
                                               {"listen", "--help"},
                                               {"info", "--help"},
                                               {"demo", "--help"}}) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.out.empty());
  }
  EXPECT_EQ(RunTool({"--version"}).out, "tarvex 1.0.0\n");
}

TEST(CommandLine, NonZeroResultsAreShownAndFailTheRunAfterTheRest) {
  const ToolResult result = RunTool({"send", "17", "162", "1"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.out.find("code 1 (speed:78,78 1)"), std::string::npos) << "the rest still ran";
  EXPECT_NE(result.out.find("> 17\n  result 1: unsupported code\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("result 0"), std::string::npos) << "a result of 0 is not shown";
}

// Runs that succeed, or fail at run time, and must say what really
// happened: in a fresh folder, with an ini/PTZ.ini given by the case.
struct HonestCase {
  const char* name;
  const char* ini;  // the settings file's text; nullptr: no ini folder at all
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out = {};  // each in standard output; {dir} is the folder
  std::vector<std::string> err = {};  // each in standard error
  const char* errOnce = "";           // said exactly once on standard error
  const char* notOnErr = "";          // never on standard error
  const char* iniAfter = "";          // "": the file as the case gave it
  const char* notOnOut = "";          // never on standard output
};

void PrintTo(const HonestCase& c, std::ostream* os) { *os << c.name; }

std::string WithDir(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

class HonestOutput : public ::testing::TestWithParam<HonestCase> {};

TEST_P(HonestOutput, SaysWhatHappened) {
  const HonestCase& c = GetParam();
  TempDir dir;
  const std::string ini = dir.path() + "/ini/PTZ.ini";
  if (c.ini != nullptr) {
    std::filesystem::create_directory(dir.path() + "/ini");
    std::ofstream(ini, std::ios::binary) << c.ini;
  }
  std::filesystem::copy_file(ModulePath(), dir.path() + "/Tarvex.so");
  const ToolResult result = RunTool(c.args, 10000, dir.path());
  EXPECT_EQ(result.status, c.status) << result.err;
  for (const std::string& text : c.out)
    EXPECT_NE(result.out.find(WithDir(text, dir.path())), std::string::npos)
        << "want: " << text << "\nstdout: " << result.out;
  for (const std::string& text : c.err)
    EXPECT_NE(result.err.find(WithDir(text, dir.path())), std::string::npos)
        << "want: " << text << "\nstderr: " << result.err;
  if (*c.errOnce) {
    EXPECT_EQ(Count(result.err, WithDir(c.errOnce, dir.path())), 1u) << result.err;
  }
  if (*c.notOnErr) {
    EXPECT_EQ(result.err.find(c.notOnErr), std::string::npos) << result.err;
  }
  if (*c.notOnOut) {
    EXPECT_EQ(result.out.find(c.notOnOut), std::string::npos) << result.out;
  }
  if (c.ini != nullptr) {
    EXPECT_EQ(FileText(ini), *c.iniAfter ? c.iniAfter : c.ini);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/ini"));
  }
}

const char* const kNoLine = "no --port given: frames are only shown, nothing is written to a line";

const HonestCase kHonestCases[] = {
    {"WithoutPortFramesAreShownAndNothingIsSaidWritten",
     nullptr,
     {"send", "1"},
     0,
     {"EB 01 80 04 31 31 E7  addr 0x01  move bits 0x04 speed 49,49  = code 1 (speed:78,78 1)\n"},
     {},
     kNoLine,
     "[NOT WRITTEN]"},
    {"WithoutPortJsonFramesAreNotWritten",
     nullptr,
     {"--json", "send", "1"},
     0,
     {"\"code\":1,\"send\":\"speed:78,78 1\",\"written\":false}"},
     {},
     kNoLine},
    {"TourCodeGivenToSendIsAnEventInJson",
     nullptr,
     {"--json", "send", "162"},
     0,
     {"{\"type\":\"event\",\"event\":\"tour_stop\",\"code\":162,\"why\":\"command\"}\n"}},
    // The speed word the module will use, shown before anything moves.
    {"UnreadableSpeedWordIsZeroAndWarned",
     "[Tarvex]\n6=abc\n",
     {"info", "--camera", "6"},
     0,
     {"speed word   0x0000 (0) for camera 6: pan 0, tilt 0, lens 0"},
     {"warning: camera 6 has speed word 0: the camera will not move"}},
    {"OversizedSpeedWordIsShownAsReadBeforeTheFirstCommand",
     "[Tarvex]\n5=70000\n",
     {"send", "--camera", "5", "stop"},
     0,
     {"speed word   0x1170 (4464) for camera 5: pan 70, tilt 10, lens 1\n> stop\n"},
     {},
     "warning: camera 5 has speed word 0x1170 (bytes 112,17): a byte above 100",
     "will not move"},
    {"SpeedWordWithoutTiltIsWarned",
     "[Tarvex]\n7=100\n",
     {"info", "--camera", "7"},
     0,
     {"speed word   0x0064 (100) for camera 7: pan 63, tilt 0, lens 0"},
     {"warning: camera 7 has speed word 0x0064: its tilt speed is 0"}},
    // Read back through a second driver: what the module reads next time.
    {"KeptSpeedIsSaidSaved",
     "[Tarvex]\n",
     {"send", "160:0x1111"},
     0,
     {"> 160:0x1111\n  saved in ini/PTZ.ini\n"},
     {},
     "",
     "not saved",
     "[Tarvex]\n1=4369\n"},
    // Said once, on standard error, with its cause.
    {"SpeedWithoutIniFolderIsSaidNotSaved",
     nullptr,
     {"send", "160:0x1111"},
     0,
     {"> 160:0x1111\n"},
     {},
     "warning: speed 0x1111 not saved: {dir}/ini does not exist",
     "",
     "",
     "saved"},
    // The module reads the default for a camera it has no file for: the
    // read-back alone would call it saved.
    {"TheDefaultSpeedWithoutIniFolderIsNotSaved",
     nullptr,
     {"send", "speed:78,78"},
     0,
     {},
     {},
     "warning: speed 0x4E4E not saved: {dir}/ini does not exist",
     "",
     "",
     "saved"},
    {"TheDefaultSpeedOfACameraTheFileLacksIsSaved",
     "[Tarvex]\n2=4369\n",
     {"send", "speed:78,78"},
     0,
     {"  saved in ini/PTZ.ini\n"},
     {},
     "",
     "not saved",
     "[Tarvex]\n2=4369\n1=20046\n"},
    {"ASpeedTheFileHeldAlreadyIsSaidSo",
     "[Tarvex]\n1=4369\n",
     {"send", "160:0x1111"},
     0,
     {"  saved in ini/PTZ.ini (it held that speed already)\n"},
     {},
     "",
     "not saved"},
    {"ASpeedByteAboveTheFastestIsWarned",
     "[Tarvex]\n",
     {"send", "speed:200,255"},
     0,
     {},
     {},
     "warning: camera 1 has speed word 0xFFC8 (bytes 200,255): a byte above 100 gives a speed "
     "above 63 (here pan 126, tilt 160), which the heads do not take",
     "",
     "[Tarvex]\n1=65480\n"},
    {"AZeroSpeedSetDuringARunIsWarned",
     "[Tarvex]\n",
     {"send", "speed:0,0"},
     0,
     {},
     {},
     "warning: camera 1 has speed word 0: the camera will not move",
     "",
     "[Tarvex]\n1=0\n"},
    {"AFastestSpeedByteIsNotWarned",
     "[Tarvex]\n",
     {"send", "speed:100,100"},
     0,
     {},
     {},
     "",
     "warning",
     "[Tarvex]\n1=25700\n"},
    {"DemoLeavesTheUsersSettingsAlone",
     "[Tarvex]\n5=20046\n",
     {"demo"},
     0,
     {"> 162 (tour stopped)"}},
    {"BareModuleNameIsTheFileInTheWorkingDirectory",
     nullptr,
     {"--module", "Tarvex.so", "info"},
     0,
     {"module       {dir}/Tarvex.so\n"}},
    {"MissingModuleIsNamedOnce",
     nullptr,
     {"--module", "Nowhere.so", "info"},
     1,
     {},
     {"tried:\n  {dir}/Nowhere.so: cannot open shared object file"},
     "Nowhere.so"},
    {"TourWithEveryDwellZeroIsWarned",
     nullptr,
     {"tour", "--for", "0.1", "1:0x4E4E:0", "2:0x4E4E:0"},
     0,
     {"> 162 (tour stopped)"},
     {"warning: every dwell is 0: the module then sends the recalls back to back"}},
    {"TourWithOneDwellIsNotWarned",
     nullptr,
     {"tour", "--for", "0.1", "1:0x4E4E:0", "2:0x4E4E:1"},
     0,
     {"> 162 (tour stopped)"},
     {},
     "",
     "every dwell"},
};

INSTANTIATE_TEST_SUITE_P(Table, HonestOutput, ::testing::ValuesIn(kHonestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A save that did not happen, with each cause in words: run as an ordinary
// user where the settings folder is root's, and with another process
// holding the folder's lock.
struct UnsavedCase {
  const char* name;
  unsigned folderMode;
  bool asNobody;
  bool lockHeld;
  const char* cause;  // after "not saved: "; {dir} is the folder
};

void PrintTo(const UnsavedCase& c, std::ostream* os) { *os << c.name; }

class UnsavedSpeed : public ::testing::TestWithParam<UnsavedCase> {};

TEST_P(UnsavedSpeed, SaysWhyOnce) {
  const UnsavedCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string folder = dir.path() + "/ini";
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/PTZ.ini") << "[Tarvex]\n1=1234\n";
  std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(c.folderMode));
  const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  if (c.lockHeld) {
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
  }
  const ToolResult result = RunToolCopy(c.asNobody, dir.path(), "send speed:1,1", dir.path());
  close(lock);
  const std::string& out = result.out;
  EXPECT_EQ(result.status, 0) << out;
  EXPECT_EQ(Count(out, "not saved"), 1u) << out;
  EXPECT_NE(out.find("warning: speed 0x0101 not saved: " + WithDir(c.cause, dir.path())),
            std::string::npos)
      << out;
}

const UnsavedCase kUnsavedCases[] = {
    {"AFolderOnlyItsOwnerMayWriteIn", 0755, true, false,
     "no permission to write {dir}/ini/PTZ.ini (mode 0644, root:root) or to make files in "
     "{dir}/ini (mode 0755, root:root)"},
    {"AFolderOnlyItsOwnerMayRead", 0700, true, false,
     "no permission to read {dir}/ini (mode 0700, root:root)"},
    {"ALockHeldByAnotherProcess", 0755, false, true,
     "another process holds the settings file's lock ({dir}/ini)"},
};

INSTANTIATE_TEST_SUITE_P(Causes, UnsavedSpeed, ::testing::ValuesIn(kUnsavedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool says where the module saved when TARVEX_SETTINGS_DIR fixed the
// folder, and judges the save by that file, not by its --workdir's.
TEST(CommandLine, TheSettingsFolderFixedByTheEnvironmentIsWhereTheSaveIsJudged) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/fixed/ini");
  std::filesystem::create_directories(dir.path() + "/work");
  std::filesystem::copy_file(ModulePath(), dir.path() + "/Tarvex.so");
  setenv("TARVEX_SETTINGS_DIR", "fixed", 1);
  const ToolResult result = RunTool(
      {"--module", "Tarvex.so", "--workdir", "work", "send", "speed:20,20"}, 10000, dir.path());
  unsetenv("TARVEX_SETTINGS_DIR");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("  saved in " + dir.path() + "/fixed/ini/PTZ.ini\n"), std::string::npos)
      << result.out << result.err;
  EXPECT_EQ(FileText(dir.path() + "/fixed/ini/PTZ.ini"), "[Tarvex]\r\n1=5140\r\n");
}

TEST(CommandLine, HelpNamesWhatOptionsTakeAndTheExitStatuses) {
  const ToolResult top = RunTool({"--help"});
  EXPECT_NE(top.out.find("  130  ended by Ctrl-C, SIGTERM or SIGHUP"), std::string::npos)
      << top.out;
  const ToolResult send = RunTool({"send", "--help"});
  EXPECT_EQ(send.out.find(" TEXT"), std::string::npos) << send.out;
  for (const char* shown : {"--port PATH", "--address NUMBER", "COMMAND CODE", "'tarvex codes'"})
    EXPECT_NE(send.out.find(shown), std::string::npos) << shown << " in " << send.out;
}

// An 80-column terminal shows the help, the code list and the demo whole:
// no line wraps or is cut.
TEST(CommandLine, HelpCodesAndTheDemoFitEightyColumns) {
  std::vector<std::vector<std::string>> runs = {{"--help"}, {"codes"}, {"demo"}};
  for (const char* command : {"info", "send", "tour", "decode", "listen", "jog", "demo", "camera",
                              "codes", "serve", "ports"})
    runs.push_back({command, "--help"});
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.front());
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST(CommandLine, GlobalOptionsMayFollowTheCommand) {
  const ToolResult result = RunTool({"send", "--json", "1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("{\"type\":", 0), 0u) << result.out;
}

// The exit-status table of --help, one row per subcommand, against what
// each command does when a stop signal or a closed standard output ends it.
struct EndingRow {
  int signal = -1;
  int closedOutput = -1;
};

std::map<std::string, EndingRow> HelpTable() {
  const ToolResult help = RunTool({"--help"});
  std::map<std::string, EndingRow> rows;
  std::istringstream lines(help.out);
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.find("command  signal  closed output") != std::string::npos) {
      inTable = true;
      continue;
    }
    std::istringstream words(line);
    std::string name;
    EndingRow row;
    if (!inTable || !(words >> name >> row.signal >> row.closedOutput)) {
      inTable = inTable && line.rfind("  ", 0) == 0;
      continue;
    }
    rows[name] = row;
  }
  return rows;
}

// A command kept running: its arguments, and what it prints once running.
struct Running {
  const char* name;
  std::vector<std::string> args;
  const char* shown;
  bool onStderr;
  bool closedHere;  // its closed output is tried here
};

TEST(ExitTable, EveryCommandEndsWithTheStatusItsRowGives) {
  const std::map<std::string, EndingRow> table = HelpTable();
  int master = -1;
  int slave = -1;
  char line[256];
  ASSERT_EQ(openpty(&master, &slave, line, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  TempDir dir;
  const Running runs[] = {
      {"send",
       {"--workdir", dir.path(), "send", "--gap", "20000", "up", "stop"},
       "> up",
       false,
       false},
      {"tour", {"--workdir", dir.path(), "tour", "1:0x4E4E:5"}, "tour started", false, false},
      {"listen", {"listen", "--port", line}, "listening on", true, true},
      {"camera", {"camera", "--pty"}, "camera head answering", false, false},
      {"decode", {"decode"}, "", false, true},
      // The demo's session is instant; its tour is followed in real time.
      {"demo", {"demo"}, "> tour 1:0x2010:1", false, false},
  };
  // Commands that end by themselves (info, codes, ports), and those a test
  // of their own ends (jog on a terminal, serve with its clients).
  const std::set<std::string> elsewhere = {"info", "codes", "jog", "serve", "ports"};
  std::set<std::string> seen;
  for (const Running& run : runs) {
    SCOPED_TRACE(run.name);
    seen.insert(run.name);
    ASSERT_EQ(table.count(run.name), 1u) << "no row in the table";
    for (const bool closeOutput : {false, true}) {
      // send and tour print nothing until their next step, camera until a
      // host writes to it: their pty tests close the output there.
      if (closeOutput && !run.closedHere) continue;
      int input[2];
      ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
      ToolProcess tool(run.args, input[0]);
      close(input[0]);
      if (*run.shown != '\0') {
        ASSERT_TRUE(tool.WaitForOutput(run.shown, 10000, run.onStderr)) << tool.out();
      } else {
        tool.WaitForOutput("\n\n", 300);
      }
      int want = table.at(run.name).signal;
      if (closeOutput) {
        tool.CloseOutput();
        // Something to print: a frame on the line, or on standard input.
        const std::string frame("\xEB\x01\x80\x04\x31\x31\xB6", 7);
        if (write(master, frame.data(), frame.size()) < 0) ADD_FAILURE() << "line";
        if (write(input[1], frame.data(), frame.size()) < 0) ADD_FAILURE() << "input";
        want = table.at(run.name).closedOutput;
      } else {
        tool.Signal(SIGINT);
      }
      const ToolResult result = tool.Wait(10000);
      close(input[1]);
      // A command that does not catch the signal dies of it; a shell
      // shows that as 128 + 2.
      EXPECT_EQ(result.status == -1 && !closeOutput ? 130 : result.status, want)
          << (closeOutput ? "closed output" : "SIGINT") << ": " << result.err;
    }
  }
  for (const auto& [name, row] : table)
    EXPECT_TRUE(seen.count(name) == 1 || elsewhere.count(name) == 1) << name << " is not run";
  EXPECT_EQ(table.size(), seen.size() + elsewhere.size()) << "a command without a row";
  close(master);
  close(slave);
}

}  // namespace
}  // namespace tarvex::testing
