// SPDX-License-Identifier: Apache-2.0
// Opening a line from what a --port says: a local serial device, or a line
// behind a serial device server (tcp://, rfc2217://, udp://). Every front
// end opens its line here, so that each takes every form.
#ifndef TARVEX_TOOLS_OPEN_LINE_H
#define TARVEX_TOOLS_OPEN_LINE_H

#include <memory>
#include <string>

#include "line/serial_port.h"
#include "tarvex/tarvex.h"

namespace tarvex::cli {

struct LineOptions {
  ComParam line{};              // the settings the line is given
  int connectTimeoutMs = 3000;  // --connect-timeout
  // udp:// only: take datagrams at the address (listen) instead of sending
  // to it.
  bool receiveUdp = false;
};

// Opens `text` (a path, COMn or a URL): a local line is taken exclusively
// and set to options.line; an RFC 2217 server is asked for its settings
// and set to options.line, and both are given back at Close(). Throws
// UsageError for a URL of no known form, RunError in plain words for the
// rest.
std::unique_ptr<SerialPort> OpenLine(const std::string& text, const LineOptions& options);

// --connect-timeout in seconds, as milliseconds. Throws UsageError.
int ParseConnectTimeout(const std::string& text);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_OPEN_LINE_H
