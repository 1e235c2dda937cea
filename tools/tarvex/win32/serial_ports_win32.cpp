// SPDX-License-Identifier: Apache-2.0
// Serial lines on Windows: the COM ports among the system's DOS device
// names, with the device each stands for.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "line/serial_ports.h"
#include "windows_lean.h"

namespace tarvex::cli {

namespace {

// COM followed by digits only: COM3, never COMPUTER.
bool IsComName(const std::string& name) {
  return name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
         std::all_of(name.begin() + 3, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

int ComNumber(const std::string& name) { return std::atoi(name.c_str() + 3); }

}  // namespace

std::vector<SerialPortEntry> ListSerialPorts(const std::string&) {
  std::vector<char> names(65536);
  const DWORD length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
  std::vector<SerialPortEntry> ports;
  for (DWORD at = 0; at < length && names[at] != '\0';) {
    const std::string name(&names[at]);
    at += static_cast<DWORD>(name.size()) + 1;
    if (!IsComName(name)) continue;
    char target[1024] = "";
    QueryDosDeviceA(name.c_str(), target, sizeof target);
    ports.push_back({name, target, "com"});
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
    return ComNumber(a.name) < ComNumber(b.name);
  });
  return ports;
}

}  // namespace tarvex::cli
