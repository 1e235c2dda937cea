// SPDX-License-Identifier: Apache-2.0
// Serial lines on Linux: the USB adapters udev names under
// /dev/serial/by-id, every ttyUSB and ttyACM device, and the on-board ttyS
// ports whose UART the kernel found (sysfs type not 0: a ttyS without one
// is a placeholder that takes no bytes anywhere).
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "line/serial_ports.h"

namespace tarvex::cli {

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Resolved(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

std::string KindOf(const std::string& device) {
  const std::string name = device.substr(device.find_last_of('/') + 1);
  if (name.rfind("ttyACM", 0) == 0) return "acm";
  if (name.rfind("ttyS", 0) == 0) return "uart";
  return "usb";
}

bool HasUart(const std::string& root, const std::string& name) {
  std::ifstream type(root + "/sys/class/tty/" + name + "/type");
  int value = 0;
  return type >> value && value != 0;
}

}  // namespace

std::vector<SerialPortEntry> ListSerialPorts(const std::string& root) {
  std::vector<SerialPortEntry> ports;
  std::set<std::string> named;
  const std::string byId = root + "/dev/serial/by-id";
  for (const std::string& link : Names(byId)) {
    const std::string device = Resolved(byId + "/" + link);
    const std::string shown = device.rfind(root, 0) == 0 ? device.substr(root.size()) : device;
    named.insert(shown);
    ports.push_back({"/dev/serial/by-id/" + link, shown, KindOf(shown)});
  }
  for (const std::string& name : Names(root + "/dev")) {
    const bool adapter = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
    const bool onBoard = name.rfind("ttyS", 0) == 0 && HasUart(root, name);
    const std::string device = "/dev/" + name;
    if ((adapter || onBoard) && named.count(device) == 0)
      ports.push_back({device, device, KindOf(device)});
  }
  return ports;
}

}  // namespace tarvex::cli
