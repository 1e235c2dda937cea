// A serial line held by the tool: opened exclusively, set from the module's
// default parameters, and given back as it was found.
#ifndef TARVEX_TOOLS_SERIAL_PORT_H
#define TARVEX_TOOLS_SERIAL_PORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tarvex/tarvex.h"

namespace tarvex::cli {

class SerialPort {
 public:
  // Opens `device`, takes exclusive access (a second tarvex on the same
  // line fails rather than interleave frames), remembers the line's settings
  // and sets it to `line` in raw mode without flow control. Throws RunError
  // with the system's reason.
  static std::unique_ptr<SerialPort> Open(const std::string& device, const ComParam& line);

  // Restores the previous settings and closes, ignoring failures; call
  // Close() first to hear about them.
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Writes all bytes; interrupted calls and short writes are continued.
  // Throws RunError.
  void Write(const uint8_t* data, size_t size);
  // Waits up to timeoutMs for input and reads what there is: 0 on time-out.
  // Throws RunError.
  size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs);
  // Waits until everything written has gone out, restores the previous
  // settings and closes. Throws RunError; the port is closed either way.
  void Close();

  const std::string& device() const { return device_; }

 private:
  struct Handle;
  SerialPort(std::string device, std::unique_ptr<Handle> handle);
  std::string device_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_SERIAL_PORT_H
