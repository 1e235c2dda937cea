// SPDX-License-Identifier: Apache-2.0
// The far end of a network line in a test: a TCP server on loopback that
// takes one client and plays a serial device server by a script (raw, an
// RFC 2217 server that agrees or keeps another speed, a plain Telnet
// server, one that never answers or takes nothing, one that closes). A
// thread records the line's bytes, Telnet taken out. POSIX only.
#ifndef TARVEX_TESTS_TOOLS_NET_PEER_H
#define TARVEX_TESTS_TOOLS_NET_PEER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvex::testing {

struct PeerScript {
  enum class Kind { kRaw, kComPort, kPlainTelnet };
  Kind kind = Kind::kRaw;
  uint32_t keepSpeed = 0;      // kComPort: answer this speed whatever is asked
  bool answerSettings = true;  // kComPort: false leaves SET-... unanswered
  bool takeNothing = false;    // never reads (a small receive buffer)
  int closeAfterBytes = -1;    // closes once this many line bytes came
  bool binaryToClient = true;  // false answers DO BINARY with WONT
};

class NetPeer {
 public:
  explicit NetPeer(PeerScript script = {});
  ~NetPeer();
  NetPeer(const NetPeer&) = delete;
  NetPeer& operator=(const NetPeer&) = delete;

  uint16_t port() const { return port_; }
  std::string Url(const std::string& scheme) const;
  // The line's bytes so far (Telnet commands taken out, 0xFF undoubled).
  std::vector<uint8_t> Received();
  bool WaitForBytes(size_t count, int timeoutMs);
  // COM-PORT-OPTION settings the client sent, in order: (code, value).
  std::vector<std::pair<int, uint32_t>> Settings();
  // Whether the client has closed its end.
  bool WaitForClientClose(int timeoutMs);
  // How long the client kept the connection after its last line byte came.
  std::chrono::steady_clock::duration HeldAfterLastByte();

 private:
  void Serve();
  PeerScript script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> received_;
  std::vector<std::pair<int, uint32_t>> settings_;
  bool clientClosed_ = false;
  std::chrono::steady_clock::time_point lastByte_{};
  std::chrono::steady_clock::time_point closedAt_{};
  std::thread thread_;
};

// A listener that never accepts, with its queue full: a connect to it
// gets no answer. Linux drops the SYN of a full queue.
class DeafListener {
 public:
  DeafListener();
  ~DeafListener();
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};

// A TCP listener on 127.0.0.1 at a free port, set in *port; receiveBuffer
// above 0 is the accepted sockets' SO_RCVBUF.
int Listen(int backlog, int receiveBuffer, uint16_t* port);

// A free loopback port: bound, read and closed, so nothing listens there.
uint16_t FreePort();

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_NET_PEER_H
