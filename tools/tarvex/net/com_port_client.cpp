// SPDX-License-Identifier: Apache-2.0
#include "net/com_port_client.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "net/transport.h"
#include "wire/errors.h"

namespace tarvex::cli {

namespace {

using Answer = TelnetState::Answer;
using Settings = std::vector<std::pair<uint8_t, uint32_t>>;

constexpr uint8_t kCodes[] = {telnet::kSetBaudRate, telnet::kSetDataSize, telnet::kSetParity,
                              telnet::kSetStopSize, telnet::kSetControl};

const char* CodeName(uint8_t code) {
  switch (code) {
    case telnet::kSetBaudRate:
      return "SET-BAUDRATE";
    case telnet::kSetDataSize:
      return "SET-DATASIZE";
    case telnet::kSetParity:
      return "SET-PARITY";
    case telnet::kSetStopSize:
      return "SET-STOPSIZE";
    default:
      return "SET-CONTROL";
  }
}

std::string RawHint(const std::string& url) {
  const size_t mark = url.find("://");
  return "for a raw TCP port use tcp://" + (mark == std::string::npos ? url : url.substr(mark + 3));
}

// Waits up to answerMs for `done`; a server that went ends the negotiation
// in its own words.
bool Await(NetLine& line, const std::function<bool(const TelnetState&)>& done, int answerMs) {
  const bool met = line.WaitFor(done, answerMs);
  const std::string gone = line.Gone();
  if (!gone.empty()) throw RunError(gone + " during the RFC 2217 negotiation");
  return met;
}

// What a server answered to settings sent together: each setting's value,
// std::nullopt for one it has not answered, and the codes left unanswered.
struct Answers {
  std::vector<std::optional<int64_t>> values;
  std::string missing;
};

// Sends `settings` in one write, without waiting for each answer in turn,
// and waits up to answerMs until each has had its own. A code may come
// twice (a query, then a setting): its answers come in that order.
Answers Ask(NetLine& line, const Settings& settings, int answerMs) {
  const TelnetState before = line.telnet();
  std::array<size_t, TelnetState::kCodes> wanted{};
  for (const auto& [code, value] : settings) ++wanted[code];
  line.SendComSettings(settings);
  const auto answered = [&](const TelnetState& now) {
    for (size_t code = 0; code < wanted.size(); ++code)
      if (now.replies[code] < before.replies[code] + wanted[code]) return false;
    return true;
  };
  Await(line, answered, answerMs);
  const TelnetState now = line.telnet();
  Answers answers;
  std::array<size_t, TelnetState::kCodes> taken{};
  std::array<bool, TelnetState::kCodes> named{};
  for (const auto& [code, value] : settings) {
    answers.values.push_back(now.Reply(code, before.replies[code] + taken[code]++));
    if (answers.values.back().has_value() || named[code]) continue;
    named[code] = true;
    answers.missing += std::string(answers.missing.empty() ? "" : ", ") + CodeName(code);
  }
  return answers;
}

std::string Framing(int64_t dataSize, int64_t parity, int64_t stopSize) {
  return std::to_string(dataSize) + telnet::ParityLetter(static_cast<uint8_t>(parity)) +
         telnet::StopSizeText(static_cast<uint8_t>(stopSize));
}

}  // namespace

void SetRemoteLine(NetLine& line, const ComParam& wanted, int answerMs) {
  const std::string& url = line.url();
  line.StartTelnet();
  const bool answered = Await(
      line, [](const TelnetState& s) { return s.comPort != Answer::kNone; }, answerMs);
  const TelnetState state = line.telnet();
  if (!answered) {
    if (state.sawTelnet)
      throw RunError(url +
                     ": the server speaks Telnet but did not answer COM-PORT-OPTION "
                     "(RFC 2217) within " +
                     SecondsText(answerMs) + "; " + RawHint(url));
    throw RunError(url + ": no Telnet answer within " + SecondsText(answerMs) +
                   ": the server does not speak RFC 2217; " + RawHint(url));
  }
  if (state.comPort == Answer::kRefused)
    throw RunError(url +
                   ": the server speaks Telnet but refuses COM-PORT-OPTION (RFC 2217), "
                   "so it cannot set the line; " +
                   RawHint(url));

  // A value of 0 asks for the setting in force; the settings follow in the
  // same write, so that the negotiation costs one round trip, not one a
  // setting.
  const Settings set = {
      {telnet::kSetBaudRate, wanted.baudRate},
      {telnet::kSetDataSize, wanted.dataBits},
      {telnet::kSetParity, telnet::ParityCode(wanted.parity)},
      {telnet::kSetStopSize, telnet::StopSizeCode(wanted.stopBits)},
      {telnet::kSetControl, telnet::kNoFlowControl},
  };
  Settings asked;
  for (const uint8_t code : kCodes) asked.emplace_back(code, 0);
  asked.insert(asked.end(), set.begin(), set.end());
  const Answers answers = Ask(line, asked, answerMs);
  const size_t count = set.size();
  Settings previous;
  for (size_t i = 0; i < count; ++i)
    if (answers.values[i].value_or(0) > 0)
      previous.emplace_back(kCodes[i], static_cast<uint32_t>(*answers.values[i]));
  // Given back even when a check below fails: the server may have taken
  // part of the settings.
  line.SetRestore(previous);
  if (!answers.missing.empty())
    throw RunError(url + ": the server did not answer " + answers.missing +
                   " (asked for the line's settings and set them) within " + SecondsText(answerMs));
  std::vector<int64_t> kept;
  for (size_t i = count; i < asked.size(); ++i) kept.push_back(*answers.values[i]);
  std::vector<std::string> differences;
  if (kept[0] != set[0].second)
    differences.push_back(std::to_string(kept[0]) + " bit/s (asked for " +
                          std::to_string(set[0].second) + ")");
  if (kept[1] != set[1].second || kept[2] != set[2].second || kept[3] != set[3].second)
    differences.push_back(Framing(kept[1], kept[2], kept[3]) + " (asked for " +
                          Framing(set[1].second, set[2].second, set[3].second) + ")");
  if (kept[4] != set[4].second)
    differences.push_back("flow control " + std::to_string(kept[4]) + " (asked for 1, none)");
  if (!differences.empty()) {
    std::string words;
    for (const std::string& d : differences) words += (words.empty() ? "" : " and ") + d;
    throw RunError(url + ": the server kept " + words + "; no frame was sent");
  }
  const TelnetState after = line.telnet();
  if (after.binaryOut != Answer::kAgreed || after.binaryIn != Answer::kAgreed)
    throw RunError(url + ": the server " +
                   (after.binaryOut == Answer::kRefused || after.binaryIn == Answer::kRefused
                        ? "refuses"
                        : "did not agree to") +
                   " Telnet BINARY (RFC 856) both ways: frame bytes could be changed on the "
                   "way; no frame was sent");
}

}  // namespace tarvex::cli
