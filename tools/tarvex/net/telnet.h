// SPDX-License-Identifier: Apache-2.0
// Telnet as serial device servers speak it (RFC 854, BINARY of RFC 856)
// and the COM-PORT-OPTION of RFC 2217: the byte codes, a reader that takes
// commands out of the data, and the writers of commands and escaped data.
// Pure: no sockets here.
#ifndef TARVEX_TOOLS_NET_TELNET_H
#define TARVEX_TOOLS_NET_TELNET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::cli::telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

// COM-PORT-OPTION commands, client to server; the server answers each with
// the same code plus kServerReply.
enum ComCode : uint8_t {
  kSignature = 0,
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
constexpr uint8_t kServerReply = 100;
// SET-CONTROL 1: no flow control on output.
constexpr uint8_t kNoFlowControl = 1;

// One command taken out of the stream: a verb (kDo, kWill, ...) on an
// option, or kSb with the subnegotiation's bytes after the option.
struct Command {
  uint8_t verb = 0;
  uint8_t option = 0;
  std::vector<uint8_t> payload;
};

class Reader {
 public:
  // Appends the data bytes of `data` to *line (IAC IAC as one 0xFF) and the
  // commands to *commands; a command cut between two reads is kept for the
  // next.
  void Feed(const uint8_t* data, size_t size, std::vector<uint8_t>* line,
            std::vector<Command>* commands);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  State state_ = State::kData;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;
};

// Data bytes with every 0xFF doubled.
void AppendEscaped(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
std::vector<uint8_t> Verb(uint8_t verb, uint8_t option);
// IAC SB option payload IAC SE, the payload escaped.
std::vector<uint8_t> Subnegotiation(uint8_t option, const std::vector<uint8_t>& payload);

// A COM-PORT-OPTION setting: the code and its value (the speed in four
// bytes, network order, the others in one).
std::vector<uint8_t> ComSetting(uint8_t code, uint32_t value);
// The value a reply carries, or -1 when its length is not the code's.
int64_t ComValue(uint8_t code, const std::vector<uint8_t>& payload);

// RFC 2217's codes for parity and stop bits, and back ('N', 'O', 'E',
// 'M', 'S'; '?' for a code it does not define, as messages show it).
uint8_t ParityCode(char parity);
char ParityLetter(uint8_t code);
uint8_t StopSizeCode(int stopBits);
// "1", "2", "1.5", or the code itself.
std::string StopSizeText(uint8_t code);

}  // namespace tarvex::cli::telnet

#endif  // TARVEX_TOOLS_NET_TELNET_H
