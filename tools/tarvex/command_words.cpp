/*
 * Turns the words of a command line into the bytes a camera command carries. ParseHostCommand maps
 * one word to a code plus its parameter block, BuildTourBlock packs tour entries, and
 * ParseHexBytes reads raw bytes for decoding. Numbers in commands and tour entries go through
 * ParseNumber, which checks the range before a value is narrowed to a byte, a 16-bit word or an
 * int. Whatever does not parse ends in a UsageError naming the offending word, so no partial
 * result reaches a caller. The functions keep no state between calls.
 */
#include "command_words.h"

#include <cctype>
#include <limits>

namespace tarvex::cli {

namespace {

// Refused by ParseHostCommand: a tour needs the block that BuildTourBlock makes, which a single
// word cannot express.
constexpr int kTourStartCode = 161;
// The block opens with its entry count in one byte, so 255 is the largest count it can state.
constexpr size_t kMaxTourEntries = 255;

// Writes *out on success only. No sign, blank or prefix is taken here; ParseMagnitude strips those
// it allows.
bool ParseDigits(const std::string& text, int base, unsigned long long* out) {
  if (text.empty()) return false;
  unsigned long long value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return false;
    }
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161 in base 10, a next digit 5 just fits 64 bits; a 6 lowers the quotient to
    // ...160 and is refused.
    if (value > (std::numeric_limits<unsigned long long>::max() - digit) / base) return false;
    value = value * base + digit;
  }
  *out = value;
  return true;
}

// Magnitude and sign of a decimal or 0x number; false when it is not one or
// does not fit in 64 bits.
bool ParseMagnitude(const std::string& text, bool* negative, unsigned long long* magnitude) {
  std::string body = text;
  *negative = !body.empty() && body[0] == '-';
  if (*negative) body.erase(0, 1);
  // A minus sign goes with decimal only, so -0x10 is refused. A bare "0x" is too short for this
  // branch and fails in the decimal one at the 'x'.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
    return !*negative && ParseDigits(body.substr(2), 16, magnitude);
  return ParseDigits(body, 10, magnitude);
}

// Keeps empty parts, so "1," gives two parts and an empty text gives one. Callers rely on that to
// count fields; the empty part then fails as a number.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Lowest byte first: 0x6432 in 2 bytes gives 32 64. `bytes` must not exceed the size of unsigned,
// or the shift would be undefined.
std::vector<uint8_t> LittleEndian(unsigned value, size_t bytes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

bool TakesPreset(int code) { return code >= 25 && code <= 27; }

// The code decides the width: 25 to 27 carry a preset in four bytes (25:3 gives 03 00 00 00), 160
// a speed in two. Other codes refuse a value rather than drop it.
HostCommand WithValue(const std::string& word, int code, const std::string& value) {
  HostCommand command{word, code, {}};
  if (TakesPreset(code)) {
    const auto preset = ParseNumber("preset number in '" + word + "'", value, 0, 255);
    command.parameter = LittleEndian(static_cast<unsigned>(preset), 4);
  } else if (code == 160) {
    const auto speed = ParseNumber("speed in '" + word + "'", value, 0, 0xFFFF);
    command.parameter = LittleEndian(static_cast<unsigned>(speed), 2);
  } else {
    throw UsageError("command '" + word + "': code " + std::to_string(code) + " takes no value");
  }
  return command;
}

HostCommand SpeedWord(const std::string& word, const std::string& value) {
  const auto parts = Split(value, ',');
  if (parts.size() != 2)
    throw UsageError("command '" + word + "': write the speed as speed:LO,HI (two bytes)");
  const auto low = ParseNumber("low speed byte in '" + word + "'", parts[0], 0, 255);
  const auto high = ParseNumber("high speed byte in '" + word + "'", parts[1], 0, 255);
  // The same block as 160:VALUE with the high byte on top: speed:50,100 and 160:0x6432 both give
  // 32 64.
  return HostCommand{word, 160, {static_cast<uint8_t>(low), static_cast<uint8_t>(high)}};
}

}  // namespace

long long ParseNumber(const std::string& what, const std::string& text, long long min,
                      long long max) {
  bool negative = false;
  unsigned long long magnitude = 0;
  if (!ParseMagnitude(text, &negative, &magnitude))
    throw UsageError(what + ": '" + text + "' is not a number");
  const auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
  // refused without one.
  bool inRange = negative ? magnitude <= limit + 1 : magnitude <= limit;
  long long value = 0;
  if (inRange) {
    value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    inRange = value >= min && value <= max;
  }
  if (!inRange)
    throw UsageError(what + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                     std::to_string(max) + ")");
  return value;
}

uint64_t ParseUnsigned64(const std::string& what, const std::string& text) {
  bool negative = false;
  unsigned long long magnitude = 0;
  // "-0" is refused as well: the sign counts, not the value.
  if (!ParseMagnitude(text, &negative, &magnitude) || negative)
    throw UsageError(what + ": '" + text + "' is not an unsigned 64-bit number");
  return magnitude;
}

HostCommand ParseHostCommand(const std::string& word) {
  // Only the first colon splits, so 25:3:4 has the value "3:4", which then fails as a number.
  // "25:" has a value, an empty one, and fails the same way.
  const size_t colon = word.find(':');
  const std::string head = word.substr(0, colon);
  const bool hasValue = colon != std::string::npos;
  const std::string value = hasValue ? word.substr(colon + 1) : std::string();
  // "stop:1" passes this test by and ends as an unknown command, because "stop" is not a number
  // either.
  if (head == "stop" && !hasValue) return HostCommand{word, 16, {}};
  if (head == "recall") {
    if (!hasValue) throw UsageError("command 'recall': write recall:N with a preset number");
    return WithValue(word, 25, value);
  }
  if (head == "speed") {
    if (!hasValue) throw UsageError("command 'speed': write speed:LO,HI");
    return SpeedWord(word, value);
  }
  bool negative = false;
  unsigned long long magnitude = 0;
  // Tried first only to tell the errors apart: a word that is no number is an unknown command,
  // while a number too large for an int is reported as out of range by ParseNumber.
  if (!ParseMagnitude(head, &negative, &magnitude))
    throw UsageError("unknown command '" + word +
                     "' (a code such as 1 or 25:3, or stop, recall:N, speed:LO,HI)");
  const int code =
      static_cast<int>(ParseNumber("code in '" + word + "'", head, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()));
  // Must come before the value check, so that 161:5 gets this hint too and not "takes no value".
  if (code == kTourStartCode)
    throw UsageError("command '" + word + "': code 161 starts a tour; use 'tarvex tour'");
  if (hasValue) return WithValue(word, code, value);
  if (TakesPreset(code))
    throw UsageError("command '" + word + "': code " + std::to_string(code) +
                     " needs a preset number (" + std::to_string(code) + ":N)");
  if (code == 160)
    throw UsageError("command '" + word + "': code 160 needs a speed (160:VALUE or speed:LO,HI)");
  return HostCommand{word, code, {}};
}

std::vector<uint8_t> BuildTourBlock(const std::vector<std::string>& entries) {
  if (entries.empty()) throw UsageError("tour: give at least one PRESET:SPEED:DWELL entry");
  if (entries.size() > kMaxTourEntries)
    throw UsageError("tour: " + std::to_string(entries.size()) +
                     " entries; a tour holds at most 255");
  std::vector<uint8_t> block{static_cast<uint8_t>(entries.size())};
  for (const std::string& entry : entries) {
    const auto parts = Split(entry, ':');
    if (parts.size() != 3)
      throw UsageError("tour entry '" + entry + "': write PRESET:SPEED:DWELL, e.g. 3:0x4E4E:5");
    const auto preset = ParseNumber("preset in tour entry '" + entry + "'", parts[0], 0, 255);
    const auto speed = ParseNumber("speed in tour entry '" + entry + "'", parts[1], 0, 0xFFFF);
    const auto dwell = ParseNumber("dwell in tour entry '" + entry + "'", parts[2], 0, 255);
    // Four bytes an entry: preset, speed low byte, speed high byte, dwell. 1:0x2010:1 becomes 01
    // 10 20 01.
    block.push_back(static_cast<uint8_t>(preset));
    block.push_back(static_cast<uint8_t>(speed & 0xFF));
    block.push_back(static_cast<uint8_t>(speed >> 8));
    block.push_back(static_cast<uint8_t>(dwell));
  }
  return block;
}

std::vector<uint8_t> ParseHexBytes(const std::vector<std::string>& words) {
  std::vector<uint8_t> bytes;
  for (const std::string& word : words) {
    std::string digits;
    // Only a prefix at the start of a word is skipped; an 'x' further on is a bad character, so
    // "0xA0 0x01" must come as two words.
    size_t start = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
    for (size_t i = start; i < word.size(); ++i) {
      const char c = word[i];
      if (c == ' ' || c == ':' || c == '-' || c == ',') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        throw UsageError("decode: '" + word + "' is not hexadecimal (bad character '" +
                         std::string(1, c) + "')");
      digits += c;
    }
    // Digits pair up within one word after separators are dropped: "A-0" is one byte, but "A" and
    // "0" as separate words are both refused.
    if (digits.size() % 2 != 0)
      throw UsageError("decode: '" + word + "' has an odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace tarvex::cli
