// SPDX-License-Identifier: Apache-2.0
// tarvex ports: the serial lines a technician can give --port here.
#include "commands/subcommand.h"
#include "host/session.h"
#include "line/serial_ports.h"

namespace tarvex::cli {

namespace {

void AddOptions(CLI::App& command) {
  command.footer(
      "On Linux: the USB adapters under /dev/serial/by-id (names that stay the same from one "
      "plug-in to the next) with their devices, every ttyUSB and ttyACM device, and the "
      "on-board ttyS ports that have a UART. On Windows: the COM ports the system lists.");
}

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + "  " : text + std::string(width - text.size(), ' ');
}

int Run(const GlobalOptions& global) {
  const std::vector<SerialPortEntry> ports = ListSerialPorts();
  if (ports.empty() && !global.json) Notice("no serial line found");
  size_t width = 4;
  for (const SerialPortEntry& port : ports) width = std::max(width, port.name.size() + 2);
  if (!ports.empty() && !global.json)
    PrintLine(Padded("port", width) + Padded("kind", 6) + "device");
  for (const SerialPortEntry& port : ports) {
    JsonRecord record("port");
    record.Text("name", port.name).Text("device", port.device).Text("kind", port.kind);
    PrintEither(global.json, record, Padded(port.name, width) + Padded(port.kind, 6) + port.device);
  }
  return kExitDone;
}

}  // namespace

extern const Subcommand kPortsCommand{
    "ports",          "the serial lines this machine has, to give --port",
    AddOptions,       Run,
    kExitInterrupted, kExitDone};

}  // namespace tarvex::cli
