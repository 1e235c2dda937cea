// SPDX-License-Identifier: Apache-2.0
// A test's client of `tarvex serve`: JSON lines over a Unix domain socket
// or TCP on loopback, every line it reads kept for the schema check. POSIX
// only.
#ifndef TARVEX_TESTS_TOOLS_SERVE_CLIENT_H
#define TARVEX_TESTS_TOOLS_SERVE_CLIENT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvex::testing {

using nlohmann::json;

class ServeClient {
 public:
  // "unix:PATH", "tcp:PORT" or "ws:PORT" (127.0.0.1; a WebSocket at /ws,
  // one message a line each way). Retries for up to timeoutMs while the
  // server is starting. `headers` go with a WebSocket's opening (a
  // browser's Cookie and Origin), each ending in CRLF.
  explicit ServeClient(const std::string& where, int timeoutMs = 10000,
                       const std::string& headers = "");
  ~ServeClient();
  ServeClient(const ServeClient&) = delete;
  ServeClient& operator=(const ServeClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes raw text as it is (several lines, a cut line, bad bytes); on a
  // WebSocket each line (and a last cut one) as one masked text message.
  void Write(const std::string& text);
  // Writes bytes to the socket as they are, whatever the transport.
  void WriteRaw(const std::string& bytes);
  // The close code the server's WebSocket close frame carried; 0: none yet.
  int closeCode() const { return closeCode_; }
  bool webSocket() const { return webSocket_; }
  // Whether a read found the connection ended by the server (or reset).
  bool closedByServer() const { return closedByServer_; }
  // The status of the WebSocket's opening answer (101 when it opened).
  int handshakeStatus() const { return handshakeStatus_; }
  // The payload of the last pong the server sent.
  const std::string& lastPong() const { return lastPong_; }
  // The next line (on a WebSocket: text message) as it is; false on
  // time-out or once the server has closed.
  bool ReadLine(std::string* line, int timeoutMs);
  // Writes `line` again and again without reading, until the server has
  // taken nothing for stallMs, the connection fails or untilMs passes.
  struct Flooded {
    size_t bytes = 0;     // what the system took
    bool failed = false;  // the server closed the connection
  };
  Flooded Flood(const std::string& line, int stallMs, int untilMs);
  // Sends a request with the next id and waits for its answer or error,
  // keeping the events that come before it. A null json on time-out.
  json Call(json request, int timeoutMs = 5000);
  // The next line that is not an event (an answer or an error).
  json NextReply(int timeoutMs = 5000);
  // The next event (of `name` when given), from those kept first.
  json NextEvent(const std::string& name = "", int timeoutMs = 5000);
  // Drops the events kept so far.
  void ForgetEvents() { events_.clear(); }
  // Every line read, for the schema check.
  const std::vector<std::string>& lines() const { return lines_; }
  void Close();

 private:
  bool Fill(const std::chrono::steady_clock::time_point& until);
  bool OpenWebSocket(int port, const std::string& headers);
  int fd_ = -1;
  bool webSocket_ = false;
  bool closedByServer_ = false;
  int handshakeStatus_ = 0;
  int closeCode_ = 0;
  std::string lastPong_;
  int nextId_ = 1;
  std::string buffer_;
  std::vector<json> events_;
  std::vector<std::string> lines_;
};

// The service manager's end of NOTIFY_SOCKET: a datagram socket the server
// writes its state and watchdog pings to, bound as systemd binds one: a
// path (removed at the end), or "@name" in the abstract namespace.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The next message, or "" after `ms`.
  std::string Next(int ms);
  // The messages that come within `ms`.
  std::vector<std::string> During(int ms);
  // Reads what comes within `ms`, until a message holding `part` (empty:
  // the whole time); true when one came, the last of messages().
  bool WaitFor(const std::string& part, int ms);
  // Every message read, in order.
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

// One SOAP request to the ONVIF device at 127.0.0.1:`port`, `body` in its
// envelope; the whole answer back (empty when none came within 5 s).
std::string Soap(int port, const std::string& body);

// What is wrong with one line the server sent, checked against
// docs/serve.md; empty when nothing is.
std::vector<std::string> CheckServeRecord(const std::string& line);
// What is wrong with docs/serve.md itself and its examples.
std::vector<std::string> CheckServeDocument();

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_SERVE_CLIENT_H
