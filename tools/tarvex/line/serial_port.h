// SPDX-License-Identifier: Apache-2.0
// A serial line held by the tool: opened exclusively, set from the module's
// default parameters, and given back as it was found. This half is portable
// (the write loop, its time-out, the closed guard); the system calls are a
// LineDevice of the platform's own (linux/, win32/).
#ifndef TARVEX_TOOLS_LINE_SERIAL_PORT_H
#define TARVEX_TOOLS_LINE_SERIAL_PORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tarvex/tarvex.h"
#include "wire/errors.h"

namespace tarvex::cli {

// What one system call on the line did.
struct LineStep {
  enum class Outcome { kDone, kInterrupted, kWouldBlock, kHungUp, kFailed };
  Outcome outcome = Outcome::kDone;
  size_t count = 0;    // bytes taken, for kDone
  std::string reason;  // the system's words, for kFailed

  static LineStep Of(Outcome outcome) { return LineStep{outcome, 0, {}}; }
};

// The platform's system calls on an open line.
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // One write that does not block: some bytes taken, or why none were.
  virtual LineStep WriteSome(const uint8_t* data, size_t size) = 0;
  // Waits up to timeoutMs for room to write.
  virtual void WaitWritable(int timeoutMs) = 0;
  // Waits up to timeoutMs for input and reads what there is: 0 on time-out.
  // Throws RunError.
  virtual size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
  // Waits up to timeoutMs until everything written has gone out: kDone,
  // kWouldBlock when the time ran out, or a failure.
  virtual LineStep Drain(int timeoutMs) = 0;
  // Puts the settings found at open back: empty, or the system's reason.
  // Safe to call from another thread while a write waits.
  virtual std::string Restore() = 0;
  virtual void Close() = 0;
  // Bytes written but still held by the system; 0 when it cannot say.
  virtual size_t Queued() { return 0; }
  // Throws away what the system still holds, so that closing does not wait
  // for a line that takes nothing.
  virtual void Discard() {}
  // Why the far end is gone, seen without a write (a server that closed the
  // connection); empty while it is there or when the line cannot tell.
  virtual std::string Gone() { return {}; }
};

// A failure on the line, by kind, in a technician's words.
class LineError : public RunError {
 public:
  enum class Kind { kTimedOut, kHungUp, kFailed };
  LineError(Kind kind, const std::string& message) : RunError(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class SerialPort {
 public:
  // How long past what the bytes take at the line's speed a write or the
  // final drain may wait for the line.
  static constexpr int kGraceMs = 3000;

  // Opens `device`, takes exclusive access (a second tarvex on the same
  // line fails rather than interleave frames), remembers the line's settings
  // and sets it to `line` in raw mode without flow control. Throws RunError
  // with the system's reason. Platform code.
  static std::unique_ptr<SerialPort> Open(const std::string& device, const ComParam& line);

  SerialPort(std::string device, uint32_t baudRate, std::unique_ptr<LineDevice> line,
             int graceMs = kGraceMs);
  // Gives the settings back and closes, ignoring failures; call Close()
  // first to hear about them.
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Writes all bytes, going on from where a short or interrupted write
  // stopped. Throws LineError when the line hangs up, fails, or takes no
  // more bytes within the time they need plus the grace.
  void Write(const uint8_t* data, size_t size);
  // Waits up to timeoutMs for input and reads what there is: 0 on time-out.
  // Throws RunError.
  size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs);
  // Waits (with the same time-out) until everything written has gone out,
  // gives the settings back and closes. Throws LineError; the port is
  // closed either way.
  void Close();
  // Gives the settings back at once, from any thread (the second Ctrl-C).
  void RestoreNow();
  // Why the far end went away while nothing was written; empty while it is
  // there.
  std::string Gone();

  const std::string& device() const { return device_; }
  // Bytes written since the line was opened.
  uint64_t bytesWritten() const { return written_; }
  // What the system still held after the last whole write: lost if the
  // line hangs up.
  size_t queuedAfterLastWrite() const { return queued_; }

 private:
  int TransmitMs(size_t bytes) const;
  std::string device_;
  uint32_t baudRate_;
  std::unique_ptr<LineDevice> line_;
  int graceMs_;
  uint64_t written_ = 0;
  size_t queued_ = 0;
  // Close waits for a write in progress on another thread (the tour
  // worker's last frame); RestoreNow may run while either waits.
  std::mutex writing_;
  std::mutex closing_;
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_LINE_SERIAL_PORT_H
