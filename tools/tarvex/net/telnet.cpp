// SPDX-License-Identifier: Apache-2.0
#include "net/telnet.h"

namespace tarvex::cli::telnet {

void Reader::Feed(const uint8_t* data, size_t size, std::vector<uint8_t>* line,
                  std::vector<Command>* commands) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          line->push_back(b);
        }
        break;
      case State::kIac:
        if (b == kIac) {
          line->push_back(b);
          state_ = State::kData;
        } else if (b == kSb || (b >= kWill && b <= kDont)) {
          verb_ = b;
          state_ = State::kOption;
        } else {
          // NOP, GA, BREAK and the other one-byte commands carry nothing
          // for a line of binary frames.
          state_ = State::kData;
        }
        break;
      case State::kOption:
        if (verb_ == kSb) {
          sub_.assign(1, b);
          state_ = State::kSub;
        } else {
          commands->push_back(Command{verb_, b, {}});
          state_ = State::kData;
        }
        break;
      case State::kSub:
        if (b == kIac) {
          state_ = State::kSubIac;
        } else {
          sub_.push_back(b);
        }
        break;
      case State::kSubIac:
        if (b == kIac) {
          sub_.push_back(b);
          state_ = State::kSub;
        } else {
          // IAC SE ends it; anything else after IAC is a broken sender's
          // end of it as well.
          Command command{kSb, sub_.front(), {}};
          command.payload.assign(sub_.begin() + 1, sub_.end());
          commands->push_back(std::move(command));
          sub_.clear();
          state_ = State::kData;
        }
        break;
    }
  }
}

void AppendEscaped(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  out->reserve(out->size() + size);
  for (size_t i = 0; i < size; ++i) {
    out->push_back(data[i]);
    if (data[i] == kIac) out->push_back(kIac);
  }
}

std::vector<uint8_t> Verb(uint8_t verb, uint8_t option) { return {kIac, verb, option}; }

std::vector<uint8_t> Subnegotiation(uint8_t option, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = {kIac, kSb, option};
  AppendEscaped(payload.data(), payload.size(), &out);
  out.push_back(kIac);
  out.push_back(kSe);
  return out;
}

std::vector<uint8_t> ComSetting(uint8_t code, uint32_t value) {
  if ((code % kServerReply) == kSetBaudRate)
    return {code, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return {code, static_cast<uint8_t>(value)};
}

int64_t ComValue(uint8_t code, const std::vector<uint8_t>& payload) {
  if ((code % kServerReply) == kSetBaudRate) {
    if (payload.size() != 5) return -1;
    return (int64_t{payload[1]} << 24) | (int64_t{payload[2]} << 16) | (int64_t{payload[3]} << 8) |
           payload[4];
  }
  if (payload.size() != 2) return -1;
  return payload[1];
}

uint8_t ParityCode(char parity) {
  switch (parity) {
    case 'N':
      return 1;
    case 'O':
      return 2;
    case 'E':
      return 3;
    case 'M':
      return 4;
    case 'S':
      return 5;
    default:
      return 0;
  }
}

char ParityLetter(uint8_t code) {
  static const char kLetters[] = {'?', 'N', 'O', 'E', 'M', 'S'};
  return code < sizeof kLetters ? kLetters[code] : '?';
}

uint8_t StopSizeCode(int stopBits) { return stopBits == 2 ? 2 : 1; }

std::string StopSizeText(uint8_t code) {
  switch (code) {
    case 1:
      return "1";
    case 2:
      return "2";
    case 3:
      return "1.5";
    default:
      return "code " + std::to_string(code);
  }
}

}  // namespace tarvex::cli::telnet
