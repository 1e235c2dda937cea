// SPDX-License-Identifier: Apache-2.0
#include "net/telnet_layer.h"

namespace tarvex::cli {

namespace {

using Answer = TelnetState::Answer;

bool Wanted(uint8_t option) {
  return option == telnet::kBinary || option == telnet::kSuppressGoAhead ||
         option == telnet::kComPort;
}

void Append(std::vector<uint8_t>* out, uint8_t verb, uint8_t option) {
  const std::vector<uint8_t> bytes = telnet::Verb(verb, option);
  out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace

void TelnetLayer::Feed(const uint8_t* data, size_t size, std::vector<uint8_t>* line,
                       std::vector<uint8_t>* answers) {
  std::vector<telnet::Command> commands;
  reader_.Feed(data, size, line, &commands);
  for (const telnet::Command& command : commands) OnCommand(command, answers);
}

std::vector<uint8_t> TelnetLayer::Offers() {
  std::vector<uint8_t> offers;
  for (const uint8_t option : {telnet::kBinary, telnet::kComPort}) {
    if (local_[option]) continue;
    offeredLocal_[option] = true;
    Append(&offers, telnet::kWill, option);
  }
  if (!remote_[telnet::kBinary]) {
    offeredRemote_[telnet::kBinary] = true;
    Append(&offers, telnet::kDo, telnet::kBinary);
  }
  return offers;
}

void TelnetLayer::OnCommand(const telnet::Command& command, std::vector<uint8_t>* answers) {
  state_.sawTelnet = true;
  switch (command.verb) {
    // DO and DONT speak of this end's side of the option, WILL and WONT of
    // the server's.
    case telnet::kDo:
    case telnet::kDont:
      Negotiate(command.option, true, command.verb == telnet::kDo, answers);
      break;
    case telnet::kWill:
    case telnet::kWont:
      Negotiate(command.option, false, command.verb == telnet::kWill, answers);
      break;
    case telnet::kSb:
      if (command.option == telnet::kComPort) OnReply(command.payload);
      break;
    default:
      break;
  }
}

// Agrees to what a binary line needs and refuses the rest; answers only a
// change, so that two ends never loop on one option (RFC 854's rule). One
// rule serves both sides, each with its own verbs. The server's own
// COM-PORT-OPTION is refused: this end sets no line.
void TelnetLayer::Negotiate(uint8_t option, bool local, bool asked, std::vector<uint8_t>* answers) {
  bool& on = (local ? local_ : remote_)[option];
  bool& offered = (local ? offeredLocal_ : offeredRemote_)[option];
  const uint8_t refuse = local ? telnet::kWont : telnet::kDont;
  if (asked && !(Wanted(option) && (local || option != telnet::kComPort))) {
    Append(answers, refuse, option);
    return;
  }
  // Not the reply to an offer of this end's, nor a repeat.
  if (asked ? !on && !offered : on)
    Append(answers, asked ? (local ? telnet::kWill : telnet::kDo) : refuse, option);
  on = asked;
  offered = false;
  const Answer answer = asked ? Answer::kAgreed : Answer::kRefused;
  if (option == telnet::kComPort && local) state_.comPort = answer;
  if (option == telnet::kBinary) (local ? state_.binaryOut : state_.binaryIn) = answer;
}

void TelnetLayer::OnReply(const std::vector<uint8_t>& payload) {
  if (payload.empty() || payload[0] < telnet::kServerReply) return;
  const size_t index = payload[0] - telnet::kServerReply;
  if (index >= TelnetState::kCodes) return;
  state_.values[index][state_.replies[index]++ % TelnetState::kKept] =
      telnet::ComValue(payload[0], payload);
  ++state_.allReplies;
}

}  // namespace tarvex::cli
