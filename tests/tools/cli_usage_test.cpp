// The command line as a user meets it: each bad line gets its status and a
// message naming what was wrong; help and version exit 0; run-time failures
// exit 1 with the system's reason.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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
    {"SpeedNeedsTwoBytes", {"send", "speed:50"}, 2, "speed:LO,HI"},
    {"SpeedByteTooLarge", {"send", "speed:50,300"}, 2, "high speed byte in 'speed:50,300'"},
    {"TourCodeThroughSend", {"send", "161"}, 2, "use 'tarvex tour'"},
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

TEST(CommandLine, GlobalOptionsMayFollowTheCommand) {
  const ToolResult result = RunTool({"send", "--json", "1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("{\"type\":", 0), 0u) << result.out;
}

}  // namespace
}  // namespace tarvex::testing
