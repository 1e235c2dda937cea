// SPDX-License-Identifier: Apache-2.0
#include "host/open_line.h"

#include "line/line_address.h"
#include "net/com_port_client.h"
#include "net/net_line.h"
#include "wire/errors.h"
#include "wire/number_text.h"

namespace tarvex::cli {

std::unique_ptr<SerialPort> OpenLine(const std::string& text, const LineOptions& options) {
  const LineAddress address = ParseLineAddress("--port", text);
  if (!address.network()) return SerialPort::Open(text, options.line);
  std::unique_ptr<NetLine> line =
      NetLine::Open(address, options.connectTimeoutMs, options.receiveUdp, options.line.baudRate);
  if (address.kind == LineAddress::Kind::kRfc2217) {
    try {
      SetRemoteLine(*line, options.line);
    } catch (const RunError&) {
      line->Restore();
      line->Close();
      throw;
    }
  }
  return std::make_unique<SerialPort>(text, options.line.baudRate, std::move(line));
}

int ParseConnectTimeout(const std::string& text) {
  double seconds = 0;
  if (!ReadWholeNumber(text, &seconds) || !(seconds > 0) || seconds > 3600)
    throw UsageError("--connect-timeout: '" + text +
                     "' is not a time in seconds above 0 and at most 3600");
  return static_cast<int>(seconds * 1000 + 0.5);
}

}  // namespace tarvex::cli
