// SPDX-License-Identifier: Apache-2.0
// A line behind a serial device server, as a LineDevice: a transport (a
// stream socket, bytes as they are, or datagrams, one a frame), with
// Telnet and RFC 2217's COM-PORT-OPTION as a layer over a stream. One Asio
// thread owns the socket; the callers' threads hand it bytes and wait on
// what it saw, so every wait has a time-out and a server that goes away
// ends every wait at once.
#ifndef TARVEX_TOOLS_NET_NET_LINE_H
#define TARVEX_TOOLS_NET_NET_LINE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line/line_address.h"
#include "line/serial_port.h"
#include "net/telnet_layer.h"

namespace tarvex::cli {

class Transport;

class NetLine : public LineDevice {
 public:
  // Connects to `address` (a stream, or a UDP socket that sends to it), or
  // for UDP with `bind` takes datagrams from anyone at it; rfc2217:// reads
  // Telnet from the first byte. `baudRate` is the far end's serial line,
  // which Drain() waits for. Throws RunError in plain words: nothing
  // listens, a name that does not resolve, no answer within
  // connectTimeoutMs.
  static std::unique_ptr<NetLine> Open(const LineAddress& address, int connectTimeoutMs, bool bind,
                                       uint32_t baudRate);
  ~NetLine() override;
  NetLine(const NetLine&) = delete;
  NetLine& operator=(const NetLine&) = delete;

  LineStep WriteSome(const uint8_t* data, size_t size) override;
  void WaitWritable(int timeoutMs) override;
  size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs) override;
  // Waits until what was written has had time to leave the far end's
  // serial port: the server has it (acknowledged, or over RFC 2217 it has
  // answered a query sent after it), then the line's time for the bytes
  // still on their way, so that a server that flushes its device when the
  // connection closes throws nothing away.
  LineStep Drain(int timeoutMs) override;
  std::string Restore() override;
  void Close() override;
  size_t Queued() override;
  void Discard() override;
  std::string Gone() override;

  // Telnet from here on: offers BINARY both ways and COM-PORT-OPTION, takes
  // commands out of what arrives and escapes what is written.
  void StartTelnet();
  // Waits up to timeoutMs for `done` on the Telnet state: false on the
  // time-out or when the server went.
  bool WaitFor(const std::function<bool(const TelnetState&)>& done, int timeoutMs);
  TelnetState telnet();
  // COM-PORT-OPTION commands sent as they are; Close() waits for their
  // answers.
  void SendComSettings(const std::vector<std::pair<uint8_t, uint32_t>>& settings);
  // What Restore() sends: the settings found.
  void SetRestore(const std::vector<std::pair<uint8_t, uint32_t>>& settings);

  const std::string& url() const { return url_; }

 private:
  struct Io;
  using Clock = std::chrono::steady_clock;
  // A piece of the outbox: the bytes of one write, and how many of them are
  // the line's own (Telnet commands and escapes are not).
  struct Piece {
    std::vector<uint8_t> bytes;
    size_t lineBytes = 0;
  };
  NetLine(std::string url, uint32_t baudRate);
  void Queue(std::vector<uint8_t> bytes, size_t lineBytes = 0, unsigned questions = 0);
  void StartWrite();
  void StartRead();
  void OnRead(const std::error_code& failure, size_t size);
  void OnWritten(const Piece& piece);
  void MarkGone(const std::string& reason);
  // When the server is known to hold every byte written: false when it
  // went or the time ran out first.
  bool ServerHasAll(Clock::time_point deadline, Clock::time_point* when);
  bool WaitUntil(Clock::time_point deadline, const std::function<bool()>& done);
  bool AllAnswered() const;

  const std::string url_;
  const uint32_t baudRate_;
  std::unique_ptr<Io> io_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Written but not yet taken by the system, the piece in flight included.
  std::deque<Piece> queue_;
  size_t queued_ = 0;
  bool writing_ = false;
  // The far end's line as the writes fill it: when it would be idle had
  // each piece arrived as it was written, and whether a line byte was
  // written since the last drain.
  Clock::time_point lineIdleAt_{};
  bool undrained_ = false;
  // COM-PORT-OPTION commands sent.
  uint64_t asked_ = 0;
  std::vector<uint8_t> inbox_;
  bool gone_ = false;
  std::string goneReason_;
  bool closed_ = false;
  // Over RFC 2217 (or once StartTelnet() was called); null on a bare line.
  std::unique_ptr<TelnetLayer> telnet_;
  std::vector<uint8_t> restore_;
  unsigned restoreCount_ = 0;
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_NET_NET_LINE_H
