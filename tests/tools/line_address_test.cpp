// SPDX-License-Identifier: Apache-2.0
// What a --port names: every form it takes, and the usage error for each
// form it does not.
#include "line/line_address.h"

#include <gtest/gtest.h>

#include <string>

#include "wire/errors.h"

namespace tarvex::cli {
namespace {

using Kind = LineAddress::Kind;

struct FormCase {
  const char* name;
  const char* text;
  bool listener;
  Kind kind;
  const char* host;
  int port;
  const char* error;  // in the usage error; null when the form is good
};

// A failing row is named by its name, the same in every build.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

const FormCase kForms[] = {
    {"DevicePath", "/dev/ttyUSB0", false, Kind::kDevice, "", 0, nullptr},
    {"ComPort", "COM3", false, Kind::kDevice, "", 0, nullptr},
    {"HostColonPortWithoutSchemeIsAPath", "server:4001", false, Kind::kDevice, "", 0, nullptr},
    {"Tcp", "tcp://127.0.0.1:4001", false, Kind::kTcp, "127.0.0.1", 4001, nullptr},
    {"SchemeInCapitals", "TCP://127.0.0.1:4001", false, Kind::kTcp, "127.0.0.1", 4001, nullptr},
    {"Rfc2217", "rfc2217://localhost:2217", false, Kind::kRfc2217, "localhost", 2217, nullptr},
    {"Udp", "udp://10.0.0.7:5000", false, Kind::kUdp, "10.0.0.7", 5000, nullptr},
    {"HostName", "tcp://port-server.site.example:7001/", false, Kind::kTcp,
     "port-server.site.example", 7001, nullptr},
    {"Ipv6InBrackets", "tcp://[::1]:4001", false, Kind::kTcp, "::1", 4001, nullptr},
    {"Ipv6Full", "rfc2217://[fe80::1%eth0]:65535", false, Kind::kRfc2217, "fe80::1%eth0", 65535,
     nullptr},
    {"PortZeroForAListener", "tcp://127.0.0.1:0", true, Kind::kTcp, "127.0.0.1", 0, nullptr},
    {"ListenerWithoutHostStaysOnLoopback", "rfc2217://:0", true, Kind::kRfc2217, "127.0.0.1", 0,
     nullptr},
    {"UnixSocket", "unix:///run/ser2net/line.sock", false, Kind::kUnix, "", 0, nullptr},
    {"UnixWithoutPath", "unix://", false, Kind::kDevice, "", 0, "no socket path after unix://"},
    {"UnknownScheme", "ssh://host:22", false, Kind::kDevice, "", 0, "unknown scheme 'ssh://'"},
    {"NoPort", "tcp://127.0.0.1", false, Kind::kDevice, "", 0, "no port after the host"},
    {"EmptyPort", "tcp://127.0.0.1:", false, Kind::kDevice, "", 0, "no port after the host"},
    {"NoHost", "tcp://:4001", false, Kind::kDevice, "", 0, "no host before the port"},
    {"PortOutOfRange", "tcp://127.0.0.1:65536", false, Kind::kDevice, "", 0,
     "the port 65536 is out of range (1 to 65535)"},
    {"PortZeroForAClient", "udp://127.0.0.1:0", false, Kind::kDevice, "", 0,
     "the port 0 is out of range (1 to 65535)"},
    {"PortNotANumber", "tcp://127.0.0.1:http", false, Kind::kDevice, "", 0,
     "the port 'http' is not a number"},
    {"Ipv6WithoutBrackets", "tcp://::1:4001", false, Kind::kDevice, "", 0,
     "an IPv6 address goes in brackets"},
    {"Ipv6Unclosed", "tcp://[::1:4001", false, Kind::kDevice, "", 0, "no closing ']'"},
    {"Ipv6NoPort", "tcp://[::1]", false, Kind::kDevice, "", 0, "no port after the host"},
    {"NotAnIpv6InBrackets", "tcp://[host]:1", false, Kind::kDevice, "", 0,
     "'host' in brackets is not an IPv6 address"},
    {"PathAfterThePort", "tcp://host:1/x", false, Kind::kDevice, "", 0,
     "the port '1/x' is not a number"},
};

class LineForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(LineForms, ReadsTheFormOrNamesWhatIsWrong) {
  const FormCase& c = GetParam();
  if (c.error != nullptr) {
    try {
      ParseLineAddress("--port", c.text, c.listener);
      FAIL() << c.text << " was taken";
    } catch (const UsageError& error) {
      const std::string words = error.what();
      EXPECT_NE(words.find(c.error), std::string::npos) << words;
      // Every refusal names the forms that are taken.
      EXPECT_NE(words.find("tcp://HOST:PORT, rfc2217://HOST:PORT, udp://HOST:PORT or unix://PATH"),
                std::string::npos)
          << words;
      EXPECT_EQ(words.rfind(std::string("--port ") + c.text + ": ", 0), 0u) << words;
    }
    return;
  }
  const LineAddress address = ParseLineAddress("--port", c.text, c.listener);
  EXPECT_EQ(address.kind, c.kind);
  EXPECT_EQ(address.host, c.host);
  EXPECT_EQ(address.port, c.port);
  EXPECT_EQ(address.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Port, LineForms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineUrl, PutsAnIpv6AddressInBrackets) {
  EXPECT_EQ(LineUrl(Kind::kTcp, "::1", 4001), "tcp://[::1]:4001");
  EXPECT_EQ(LineUrl(Kind::kRfc2217, "127.0.0.1", 2217), "rfc2217://127.0.0.1:2217");
}

}  // namespace
}  // namespace tarvex::cli
