// SPDX-License-Identifier: Apache-2.0
// The serial lines a technician can give --port on this machine. Platform
// code: linux/serial_ports_linux.cpp, win32/serial_ports_win32.cpp.
#ifndef TARVEX_TOOLS_LINE_SERIAL_PORTS_H
#define TARVEX_TOOLS_LINE_SERIAL_PORTS_H

#include <string>
#include <vector>

namespace tarvex::cli {

struct SerialPortEntry {
  std::string name;    // what to give --port: /dev/serial/by-id/usb-..., /dev/ttyS0, COM3
  std::string device;  // the device it is, links followed
  std::string kind;    // "usb", "acm", "uart" (an on-board port with a UART), "com"
};

// In the order a technician looks for them: named adapters first. `root`
// is the file system's root ("" for the real one; a test's tree).
std::vector<SerialPortEntry> ListSerialPorts(const std::string& root = "");

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_LINE_SERIAL_PORTS_H
