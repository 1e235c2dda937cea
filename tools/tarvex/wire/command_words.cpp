// SPDX-License-Identifier: Apache-2.0
#include "wire/command_words.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "wire/code_table.h"
#include "wire/letter_case.h"
#include "wire/number_text.h"
#include "wire/printable.h"

namespace tarvex::cli {

namespace {

constexpr size_t kMaxTourEntries = TARVEX_TOUR_MAX_ENTRIES;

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
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
    return !*negative && ParseDigits(body.substr(2), 16, magnitude);
  return ParseDigits(body, 10, magnitude);
}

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

std::vector<uint8_t> LittleEndian(unsigned value, size_t bytes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

bool TakesPreset(int code) {
  const CodeRow* row = FindCode(code);
  return row != nullptr && Carries(*row, TARVEX_DATA_PRESET);
}

std::string Hex(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// What a data byte of a row carries, as `codes` says it.
std::string DataText(const CodeRow& row, TarvexData data) {
  switch (data) {
    case TARVEX_DATA_BITS:
      return "bits " + Hex(row.bits);
    case TARVEX_DATA_S_LO:
      return "S(lo)";
    case TARVEX_DATA_S_HI:
      return "S(hi)";
    case TARVEX_DATA_L_HI:
      return "L(hi)";
    case TARVEX_DATA_PRESET:
      return "N";
    case TARVEX_DATA_ZERO:
      break;
  }
  return "0";
}

// What a frame code needs from the host.
std::string Needs(const CodeRow& row) {
  if (Carries(row, TARVEX_DATA_PRESET))
    return "a preset N, 0 to 255 (" + std::to_string(row.code) + ":N)";
  if (Carries(row, TARVEX_DATA_S_LO) && Carries(row, TARVEX_DATA_S_HI))
    return "the speed word: pan S(lo), tilt S(hi)";
  if (Carries(row, TARVEX_DATA_S_LO)) return "the speed word: S(lo)";
  if (Carries(row, TARVEX_DATA_L_HI)) return "the speed word: L(hi)";
  if (row.code == TARVEX_CODE_STOP) return "nothing (0x00 when nothing moved)";
  return "nothing";
}

// A code's row as `codes` shows it; the words of the three codes that send
// no frame are the tool's own.
CodeWord WordOf(const CodeRow& row) {
  CodeWord word{row.code, row.word, "none", "", "nothing"};
  if (row.frame) {
    if (*row.word != '\0' && Carries(row, TARVEX_DATA_PRESET)) word.name += ":N";
    word.command = row.code == TARVEX_CODE_STOP ? "group of the last" : Hex(row.command);
    word.data = DataText(row, row.data[0]) + ", " + DataText(row, row.data[1]) + ", " +
                DataText(row, row.data[2]);
    word.needs = Needs(row);
    return word;
  }
  switch (row.code) {
    case TARVEX_CODE_SET_SPEED:
      word.name += ":LO,HI";
      word.data = "(re-sends a move in progress)";
      word.needs = "a speed word 0 to 65535 (" + std::to_string(row.code) + ":V)";
      break;
    case TARVEX_CODE_TOUR_START:
      word.data = "(starts a tour)";
      word.needs = "a tour list: use 'tarvex tour'";
      break;
    case TARVEX_CODE_TOUR_STOP:
      word.data = "(stops the tour)";
      break;
    default:
      break;
  }
  return word;
}

// The words a command may start with, for "did you mean".
std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const CodeWord& word : CodeWords()) {
    std::string name = word.name;
    const size_t colon = name.find(':');
    if (colon != std::string::npos) name.erase(colon);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// `500ms`, `2s`, `1.5s`: seconds above 0, at most an hour.
double ParseHold(const std::string& word, const std::string& text) {
  const bool ms = text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0;
  const bool s = !ms && text.size() > 1 && text.back() == 's';
  const std::string number = text.substr(0, text.size() - (ms ? 2 : s ? 1 : 0));
  double value = 0;
  if ((!ms && !s) || !ReadWholeNumber(number, &value) || !(value > 0))
    throw UsageError("command " + Quoted(word) + ": write the time as @500ms or @2s");
  const double seconds = ms ? value / 1000 : value;
  if (seconds > 3600)
    throw UsageError("command " + Quoted(word) + ": a timed move lasts at most an hour");
  return seconds;
}

// The row a name (in lower case) stands for, or null.
const CodeRow* RowNamed(const std::string& name) {
  for (const CodeRow& row : kCodeRows)
    if (*row.word != '\0' && name == row.word) return &row;
  return nullptr;
}

HostCommand WithValue(const std::string& word, int code, const std::string& value) {
  HostCommand command{word, code, {}};
  if (TakesPreset(code)) {
    const auto preset = ParseNumber("preset number in " + Quoted(word), value, 0, 255);
    command.parameter = LittleEndian(static_cast<unsigned>(preset), 4);
  } else if (code == TARVEX_CODE_SET_SPEED) {
    const auto speed = ParseNumber("speed in " + Quoted(word), value, 0, 0xFFFF);
    command.parameter = LittleEndian(static_cast<unsigned>(speed), 2);
  } else {
    throw UsageError("command " + Quoted(word) + ": code " + std::to_string(code) +
                     " takes no value");
  }
  return command;
}

// A speed as send and tour take it: one word (0x4E4E, 20046) or its two
// bytes LO,HI (78,78).
unsigned ParseSpeed(const std::string& where, const std::string& value) {
  const auto parts = Split(value, ',');
  if (parts.size() == 1)
    return static_cast<unsigned>(ParseNumber("speed in " + where, value, 0, 0xFFFF));
  if (parts.size() != 2)
    throw UsageError(where + ": write the speed as a word (0x4E4E) or two bytes LO,HI (78,78)");
  const auto low = ParseNumber("low speed byte in " + where, parts[0], 0, 255);
  const auto high = ParseNumber("high speed byte in " + where, parts[1], 0, 255);
  return static_cast<unsigned>(low | high << 8);
}

HostCommand SpeedWord(const std::string& word, const std::string& value) {
  return HostCommand{word, TARVEX_CODE_SET_SPEED, LittleEndian(ParseSpeed(Quoted(word), value), 2)};
}

}  // namespace

const std::vector<CodeWord>& CodeWords() {
  static const std::vector<CodeWord> words = [] {
    std::vector<CodeWord> all;
    for (const CodeRow& row : kCodeRows) all.push_back(WordOf(row));
    return all;
  }();
  return words;
}

long long ParseNumber(const std::string& what, const std::string& text, long long min,
                      long long max) {
  bool negative = false;
  unsigned long long magnitude = 0;
  if (!ParseMagnitude(text, &negative, &magnitude))
    throw UsageError(what + ": " + Quoted(text) + " is not a number");
  const auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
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
  if (!ParseMagnitude(text, &negative, &magnitude) || negative)
    throw UsageError(what + ": " + Quoted(text) + " is not an unsigned 64-bit number");
  return magnitude;
}

namespace {

HostCommand ParseUntimed(const std::string& word) {
  const size_t colon = word.find(':');
  const std::string head = Lower(word.substr(0, colon));
  const bool hasValue = colon != std::string::npos;
  const std::string value = hasValue ? word.substr(colon + 1) : std::string();
  if (const CodeRow* row = RowNamed(head)) {
    const std::string name = row->word;
    if (row->code == TARVEX_CODE_TOUR_START)
      throw UsageError("command " + Quoted(word) + ": " + name +
                       " starts a tour; use 'tarvex tour'");
    if (row->code == TARVEX_CODE_SET_SPEED) {
      if (!hasValue) throw UsageError("command '" + name + "': write " + name + ":LO,HI");
      return SpeedWord(word, value);
    }
    if (TakesPreset(row->code)) {
      if (!hasValue)
        throw UsageError("command '" + name + "': write " + name + ":N with a preset number");
      return WithValue(word, row->code, value);
    }
    if (hasValue) throw UsageError("command " + Quoted(word) + ": " + name + " takes no value");
    return HostCommand{word, row->code, {}};
  }
  bool negative = false;
  unsigned long long magnitude = 0;
  if (!ParseMagnitude(head, &negative, &magnitude)) {
    const std::string near = NearMiss(head, CommandNames());
    throw UsageError("unknown command " + Quoted(word) +
                     (near.empty() ? "" : ": did you mean " + Quoted(near) + "?") +
                     " (a code such as 1 or 25:3, or its name: up, down-left, zoom-in, stop, "
                     "recall:N, speed:LO,HI...; 'tarvex codes' lists them)");
  }
  if (negative)
    throw UsageError("command " + Quoted(word) +
                     ": a host code is not negative ('tarvex codes' lists them)");
  const int code = static_cast<int>(
      ParseNumber("code in " + Quoted(word), head, 0, std::numeric_limits<int>::max()));
  if (code == TARVEX_CODE_TOUR_START)
    throw UsageError("command " + Quoted(word) + ": code 161 starts a tour; use 'tarvex tour'");
  if (hasValue) return WithValue(word, code, value);
  if (TakesPreset(code))
    throw UsageError("command " + Quoted(word) + ": code " + std::to_string(code) +
                     " needs a preset number (" + std::to_string(code) + ":N)");
  if (code == TARVEX_CODE_SET_SPEED)
    throw UsageError("command " + Quoted(word) +
                     ": code 160 needs a speed (160:VALUE or speed:LO,HI)");
  return HostCommand{word, code, {}};
}

}  // namespace

HostCommand ParseHostCommand(const std::string& word) {
  const size_t at = word.rfind('@');
  if (at == std::string::npos) return ParseUntimed(word);
  HostCommand command = ParseUntimed(word.substr(0, at));
  command.word = word;
  if (command.code < 1 || command.code > 15)
    throw UsageError("command " + Quoted(word) + ": only a move (codes 1 to 15) takes @TIME");
  command.holdSeconds = ParseHold(word, word.substr(at + 1));
  return command;
}

std::string NearMiss(const std::string& typed, const std::vector<std::string>& candidates) {
  const std::string lower = Lower(typed);
  std::string best;
  size_t bestDistance = 3;
  for (const std::string& candidate : candidates) {
    const size_t distance = EditDistance(lower, Lower(candidate));
    // One letter wrong in a short word, two in a longer one.
    const size_t allowed = candidate.size() <= 4 ? 1 : 2;
    if (distance <= allowed && distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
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
      throw UsageError("tour entry " + Quoted(entry) +
                       ": write PRESET:SPEED:DWELL, e.g. 3:0x4E4E:5 or 3:78,78:5");
    const auto preset = ParseNumber("preset in tour entry " + Quoted(entry), parts[0], 0, 255);
    const auto speed = ParseSpeed("tour entry " + Quoted(entry), parts[1]);
    const auto dwell = ParseNumber("dwell in tour entry " + Quoted(entry), parts[2], 0, 255);
    const TarvexTourEntry packed{
        static_cast<unsigned char>(preset), static_cast<unsigned char>(speed & 0xFF),
        static_cast<unsigned char>(speed >> 8), static_cast<unsigned char>(dwell)};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&packed);
    block.insert(block.end(), bytes, bytes + sizeof packed);
  }
  return block;
}

std::vector<uint8_t> ParseHexBytes(const std::vector<std::string>& words) {
  std::vector<uint8_t> bytes;
  for (const std::string& word : words) {
    std::string digits;
    size_t start = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
    for (size_t i = start; i < word.size(); ++i) {
      const char c = word[i];
      if (c == ' ' || c == ':' || c == '-' || c == ',') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        throw UsageError("decode: " + Quoted(word) + " is not hexadecimal (bad character " +
                         Quoted(std::string(1, c)) + ")");
      digits += c;
    }
    if (digits.size() % 2 != 0)
      throw UsageError("decode: " + Quoted(word) + " has an odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace tarvex::cli
