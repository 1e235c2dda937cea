// SPDX-License-Identifier: Apache-2.0
// The simulated head as a serial device server presents it: a TCP listener
// whose clients' bytes meet on one line, as on a real bus. The raw form
// takes the bytes as they are; the RFC 2217 form answers Telnet and the
// COM-PORT-OPTION and keeps the line settings the clients asked for, so
// that the head's line check can judge them.
#ifndef TARVEX_TOOLS_CAMERA_HEAD_LISTENER_H
#define TARVEX_TOOLS_CAMERA_HEAD_LISTENER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "camera/line_settings.h"
#include "line/line_address.h"
#include "tarvex/tarvex.h"

namespace tarvex::cli::camera {

class HeadListener {
 public:
  // Listens at `address` (tcp:// or rfc2217://; port 0 takes a free one)
  // with the line set to `line` until a client changes it. Throws RunError.
  static std::unique_ptr<HeadListener> Open(const LineAddress& address, const ComParam& line);
  ~HeadListener();
  HeadListener(const HeadListener&) = delete;
  HeadListener& operator=(const HeadListener&) = delete;

  // The address bound, the port chosen included: rfc2217://127.0.0.1:40123.
  const std::string& url() const;
  // Waits up to timeoutMs for bytes from any client: 0 on time-out.
  size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs);
  // The line's settings as the clients set them; true once, after a change.
  bool SettingsChanged(LineSettings* settings);

  struct State;  // the Asio side; its clients see it too

 private:
  HeadListener();
  std::unique_ptr<State> state_;
};

}  // namespace tarvex::cli::camera

#endif  // TARVEX_TOOLS_CAMERA_HEAD_LISTENER_H
