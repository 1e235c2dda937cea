// SPDX-License-Identifier: Apache-2.0
// tarvex ports on Linux, on a tree made to look like /dev and /sys: named
// adapters first with their devices, no device twice, and no ttyS without
// a UART.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "line/serial_ports.h"

namespace tarvex::cli {
namespace {

namespace fs = std::filesystem;

TEST(SerialPorts, NamedAdaptersFirstThenTheRestWithAUart) {
  const fs::path root = fs::temp_directory_path() / ("tarvex-ports-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "dev/serial/by-id");
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "ttyS1", "tty1", "console"})
    std::ofstream(root / "dev" / name);
  fs::create_symlink("../../ttyUSB1", root / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
  for (const auto& [name, type] : {std::pair{"ttyS0", "4"}, std::pair{"ttyS1", "0"}}) {
    fs::create_directories(root / "sys/class/tty" / name);
    std::ofstream(root / "sys/class/tty" / name / "type") << type << "\n";
  }
  const std::vector<SerialPortEntry> ports = ListSerialPorts(root.string());
  std::vector<std::string> shown;
  for (const SerialPortEntry& p : ports) shown.push_back(p.name + " " + p.device + " " + p.kind);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0 /dev/ttyUSB1 usb",
                       "/dev/ttyACM0 /dev/ttyACM0 acm",
                       "/dev/ttyS0 /dev/ttyS0 uart",
                       "/dev/ttyUSB0 /dev/ttyUSB0 usb",
                   }));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarvex::cli
