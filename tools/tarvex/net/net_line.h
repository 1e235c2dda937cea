// SPDX-License-Identifier: Apache-2.0
// A line behind a serial device server: a TCP connection (bytes as they
// are, or Telnet with RFC 2217's COM-PORT-OPTION) or a UDP socket (one
// datagram a frame), as a LineDevice. One Asio thread owns the socket; the
// callers' threads hand it bytes and wait on what it saw, so every wait has
// a time-out and a server that goes away ends every wait at once.
#ifndef TARVEX_TOOLS_NET_NET_LINE_H
#define TARVEX_TOOLS_NET_NET_LINE_H

#include <array>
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
#include "net/telnet.h"

namespace tarvex::cli {

// What the Telnet side of a connection has agreed so far.
struct TelnetState {
  enum class Answer { kNone, kAgreed, kRefused };
  bool sawTelnet = false;            // the server sent any Telnet command
  Answer comPort = Answer::kNone;    // DO or DONT COM-PORT-OPTION
  Answer binaryOut = Answer::kNone;  // DO or DONT BINARY (we send binary)
  Answer binaryIn = Answer::kNone;   // WILL or WONT BINARY (the server does)
  // The latest value each COM-PORT-OPTION reply carried, and how many came,
  // by the command's code.
  static constexpr size_t kCodes = telnet::kPurgeData + 1;
  std::array<int64_t, kCodes> reply{};
  std::array<unsigned, kCodes> replies{};
};

// A wait for messages: 3000 as "3 s", 1500 as "1500 ms".
std::string SecondsText(int ms);

class NetLine : public LineDevice {
 public:
  enum class Framing { kRaw, kTelnet };
  // Connects to `address` (TCP, or a UDP socket that sends to it), or for
  // UDP with `bind` takes datagrams from anyone at it. Throws RunError in
  // plain words: nothing listens, a name that does not resolve, no answer
  // within connectTimeoutMs.
  static std::unique_ptr<NetLine> Open(const LineAddress& address, int connectTimeoutMs, bool bind);
  ~NetLine() override;
  NetLine(const NetLine&) = delete;
  NetLine& operator=(const NetLine&) = delete;

  LineStep WriteSome(const uint8_t* data, size_t size) override;
  void WaitWritable(int timeoutMs) override;
  size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs) override;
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
  // COM-PORT-OPTION commands sent as they are.
  void SendComSettings(const std::vector<std::pair<uint8_t, uint32_t>>& settings);
  // What Restore() sends: the settings found.
  void SetRestore(const std::vector<std::pair<uint8_t, uint32_t>>& settings);

  const std::string& url() const { return url_; }

 private:
  struct Io;
  explicit NetLine(std::string url);
  void Queue(std::vector<uint8_t> bytes);
  void StartWrite();
  void StartRead();
  void OnRead(const std::error_code& failure, size_t size);
  void OnCommand(const telnet::Command& command, std::vector<uint8_t>* replies);
  void MarkGone(const std::string& reason);

  const std::string url_;
  std::unique_ptr<Io> io_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Written but not yet taken by the system, the piece in flight included.
  std::deque<std::vector<uint8_t>> queue_;
  size_t queued_ = 0;
  bool writing_ = false;
  std::vector<uint8_t> inbox_;
  bool gone_ = false;
  std::string goneReason_;
  bool closed_ = false;
  Framing framing_ = Framing::kRaw;
  telnet::Reader reader_;
  TelnetState telnet_;
  std::vector<uint8_t> restore_;
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_NET_NET_LINE_H
