// SPDX-License-Identifier: Apache-2.0
// The client's Telnet over a stream, as RFC 2217 needs it: what arrives is
// split into line bytes and commands, each command answered as a binary
// line needs (BINARY both ways, COM-PORT-OPTION towards the server), and
// what the server agreed kept. Pure: the line above owns the socket and the
// lock.
#ifndef TARVEX_TOOLS_NET_TELNET_LAYER_H
#define TARVEX_TOOLS_NET_TELNET_LAYER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/telnet.h"

namespace tarvex::cli {

// What the Telnet side of a connection has agreed so far.
struct TelnetState {
  enum class Answer { kNone, kAgreed, kRefused };
  bool sawTelnet = false;            // the server sent any Telnet command
  Answer comPort = Answer::kNone;    // DO or DONT COM-PORT-OPTION
  Answer binaryOut = Answer::kNone;  // DO or DONT BINARY (we send binary)
  Answer binaryIn = Answer::kNone;   // WILL or WONT BINARY (the server does)
  // How many COM-PORT-OPTION replies came, by the command's code, and the
  // values of the last few: a query and a setting sent together are
  // answered in turn.
  static constexpr size_t kCodes = telnet::kPurgeData + 1;
  static constexpr size_t kKept = 4;
  std::array<uint64_t, kCodes> replies{};
  std::array<std::array<int64_t, kKept>, kCodes> values{};
  uint64_t allReplies = 0;

  // The value of reply number `n` (from 0) to `code`, if it came and is
  // still kept.
  std::optional<int64_t> Reply(uint8_t code, uint64_t n) const {
    if (n >= replies[code] || n + kKept < replies[code]) return std::nullopt;
    return values[code][n % kKept];
  }
};

class TelnetLayer {
 public:
  // Appends the line bytes of `data` to *line and the answers its commands
  // need to *answers.
  void Feed(const uint8_t* data, size_t size, std::vector<uint8_t>* line,
            std::vector<uint8_t>* answers);
  // The client's offers (WILL BINARY, WILL COM-PORT-OPTION, DO BINARY),
  // less what the server already asked for and was granted.
  std::vector<uint8_t> Offers();
  const TelnetState& state() const { return state_; }

 private:
  void OnCommand(const telnet::Command& command, std::vector<uint8_t>* answers);
  void Negotiate(uint8_t option, bool local, bool asked, std::vector<uint8_t>* answers);
  void OnReply(const std::vector<uint8_t>& payload);

  telnet::Reader reader_;
  TelnetState state_;
  // Which options this end offered (WILL/DO sent) and which are in force,
  // this end's side (local) and the server's (remote).
  std::array<bool, 256> offeredLocal_{};
  std::array<bool, 256> offeredRemote_{};
  std::array<bool, 256> local_{};
  std::array<bool, 256> remote_{};
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_NET_TELNET_LAYER_H
