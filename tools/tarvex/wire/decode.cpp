// SPDX-License-Identifier: Apache-2.0
#include "wire/decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tarvex::cli {

namespace {

std::string SpeedWords(int low, int high) {
  return "speed:" + std::to_string(low) + "," + std::to_string(high);
}

// "1 to 8": the codes of a command byte's group.
std::string GroupCodes(uint8_t command) {
  int first = 0;
  int last = 0;
  for (const CodeRow& row : kCodeRows) {
    if (!row.frame || row.command != command) continue;
    if (first == 0) first = row.code;
    last = row.code;
  }
  return first == last ? std::to_string(first)
                       : std::to_string(first) + " to " + std::to_string(last);
}

// The row of a group that sets these bits, or null.
const CodeRow* RowWithBits(uint8_t command, uint8_t bits) {
  for (const CodeRow& row : kCodeRows)
    if (row.frame && row.command == command && row.bits == bits) return &row;
  return nullptr;
}

// The row of a preset command byte (data 1 is the preset), or null.
const CodeRow* PresetRow(uint8_t command) {
  for (const CodeRow& row : kCodeRows)
    if (row.frame && row.command == command && row.data[0] == TARVEX_DATA_PRESET) return &row;
  return nullptr;
}

Reading Unknown(const char* group, const char* note) {
  Reading r;
  r.group = group;
  r.note = note;
  return r;
}

Reading Stop(const char* group, const std::string& note) {
  Reading r;
  r.group = group;
  r.code = TARVEX_CODE_STOP;
  r.hostCommand = std::to_string(TARVEX_CODE_STOP);
  r.note = note;
  return r;
}

// What the move and the lens groups share: data 1 is a set of bits, and
// no bits with no data is the stop after the group. The row that sets the
// bits of data 1, or null when `r` is already the whole reading; `r` has
// the group, and the bits when there are any.
const CodeRow* ReadBits(const FrameBytes& f, uint8_t command, const char* noBits,
                        const char* unknownBits, Reading* r) {
  const char* group = GroupNameOf(command);
  if (f[3] == 0) {
    *r = f[4] == 0 && f[5] == 0 ? Stop(group, "stop after " + GroupCodes(command))
                                : Unknown(group, noBits);
    return nullptr;
  }
  const CodeRow* row = RowWithBits(command, f[3]);
  *r = row == nullptr ? Unknown(group, unknownBits) : Reading();
  r->group = group;
  r->bits = f[3];
  return row;
}

Reading ReadMove(const FrameBytes& f) {
  Reading r;
  const CodeRow* row =
      ReadBits(f, kMoveCommand, "speeds without a direction", "no code sets these bits", &r);
  if (row == nullptr) return r;
  r.speedLow = f[4];
  r.speedHigh = f[5];
  const int low = SpeedByteForS(f[4]);
  const int high = SpeedByteForS(f[5]);
  if (low < 0 || high < 0) {
    r.note = "speed above S(255) = 160";
    return r;
  }
  r.code = row->code;
  r.hostCommand = SpeedWords(low, high) + " " + std::to_string(row->code);
  return r;
}

Reading ReadLens(const FrameBytes& f) {
  Reading r;
  const CodeRow* row =
      ReadBits(f, kLensCommand, "speed without a bit", "not a single known bit", &r);
  if (row == nullptr) return r;
  // Data 2 and 3 as the row has them: zero, or L(hi).
  int carried = -1;
  for (int i = 1; i < 3; ++i) {
    if (row->data[i] == TARVEX_DATA_L_HI) {
      carried = f[3 + i];
    } else if (f[3 + i] != 0) {
      r.note = "data in a byte that this bit leaves zero";
      return r;
    }
  }
  if (carried < 0) {
    r.code = row->code;
    r.hostCommand = std::to_string(row->code);
    return r;
  }
  r.speedHigh = carried;
  const int high = SpeedByteForL(carried);
  if (high < 0) {
    r.note = "speed above L(255) = 20";
    return r;
  }
  r.code = row->code;
  r.hostCommand = SpeedWords(0, high) + " " + std::to_string(row->code);
  return r;
}

Reading ReadPanSpeed(const FrameBytes& f) {
  const char* group = GroupNameOf(kPanSpeedCommand);
  if (f[4] != 0 || f[5] != 0) return Unknown(group, "data 2 or 3 set");
  Reading r;
  r.group = group;
  r.speedLow = f[3];
  const int low = SpeedByteForS(f[3]);
  if (low < 0) {
    r.note = "speed above S(255) = 160";
    return r;
  }
  r.code = TARVEX_CODE_PAN_SPEED;
  r.hostCommand = SpeedWords(low, 0) + " " + std::to_string(TARVEX_CODE_PAN_SPEED);
  if (f[3] == 0) {
    // A stop after this code sends the same bytes.
    r.otherCode = TARVEX_CODE_STOP;
    r.note = "or " + std::to_string(TARVEX_CODE_STOP) + " after " +
             std::to_string(TARVEX_CODE_PAN_SPEED);
  }
  return r;
}

Reading ReadPreset(const FrameBytes& f, const CodeRow& row) {
  const char* group = GroupNameOf(row.command);
  if (f[4] != 0 || f[5] != 0) return Unknown(group, "data 2 or 3 set");
  Reading r;
  r.group = group;
  r.code = row.code;
  r.preset = f[3];
  r.hostCommand = std::to_string(r.code) + ":" + std::to_string(f[3]);
  if (*row.word != '\0') r.note = row.word;
  return r;
}

Reading ReadCommand(const FrameBytes& f) {
  const uint8_t command = f[2];
  if (command == kMoveCommand) return ReadMove(f);
  if (command == kLensCommand) return ReadLens(f);
  if (command == kPanSpeedCommand) return ReadPanSpeed(f);
  if (const CodeRow* row = PresetRow(command)) return ReadPreset(f, *row);
  if (command == kStopCommand) {
    // The tool cannot know what the head does: it says what was sent.
    if (f[3] == 0 && f[4] == 0 && f[5] == 0)
      return Stop(GroupNameOf(kStopCommand),
                  "command byte 0x00: the module's stop when this driver has sent no move; it "
                  "stops a head that honours 0x00");
    return Unknown("unknown", "command 0x00 with data");
  }
  return Unknown("unknown", "command byte the module never sends");
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Stray runs of a noisy line make up most of the output: no printf per byte.
void AppendHex2(std::string& out, int v) {
  out += kHexDigits[(v >> 4) & 0xF];
  out += kHexDigits[v & 0xF];
}

std::string Hex2(int v) {
  std::string out;
  AppendHex2(out, v);
  return out;
}

size_t FirstInnerSync(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const void* sync = std::memchr(bytes + 1, kSync, size - 1);
  return sync != nullptr ? static_cast<const uint8_t*>(sync) - bytes : 0;
}

}  // namespace

int SpeedByteForS(int scaled) {
  for (int v = 0; v <= 255; ++v)
    if (ScaleS(v) == scaled) return v;
  return -1;
}

int SpeedByteForL(int scaled) {
  for (int v = 0; v <= 255; ++v)
    if (ScaleL(v) == scaled) return v;
  return -1;
}

DecodedFrame DecodeFrame(const FrameBytes& frame) {
  DecodedFrame d;
  d.bytes = frame;
  d.expectedChecksum = FrameChecksum(frame);
  d.checksumOk = frame[0] == kSync && d.expectedChecksum == frame[6];
  d.address = frame[1];
  d.command = frame[2];
  d.reading = ReadCommand(frame);
  return d;
}

StreamDecoder::StreamDecoder(Handler onEvent)
    : onEvent_(std::move(onEvent)), scanner_(ScanOptions{kMaxStrayPiece, false}) {}

void StreamDecoder::OnPiece(const ScanPiece& piece) {
  DecodeEvent event;
  switch (piece.kind) {
    case ScanPiece::Kind::kStray:
      event.kind = DecodeEvent::Kind::kStray;
      break;
    case ScanPiece::Kind::kCutOff:
      event.kind = DecodeEvent::Kind::kCutOff;
      break;
    case ScanPiece::Kind::kFrame:
    case ScanPiece::Kind::kInterleaved:  // not asked for: the decoder shows each piece as it is
      event.kind = DecodeEvent::Kind::kFrame;
      break;
  }
  event.bytes = piece.bytes;
  event.size = piece.size;
  event.firstSeconds = piece.firstSeconds;
  event.lastSeconds = piece.lastSeconds;
  event.longestGapSeconds = piece.longestGapSeconds;
  event.innerSync = FirstInnerSync(piece.bytes, piece.size);
  // Stray pieces, most of a noisy line, are not worth a DecodedFrame, nor
  // even the clearing of an empty one.
  if (event.kind != DecodeEvent::Kind::kFrame) {
    Count(event);
    onEvent_(event);
    return;
  }
  FrameBytes f;
  std::copy(piece.bytes, piece.bytes + kFrameLength, f.begin());
  const DecodedFrame frame = DecodeFrame(f);
  event.frame = &frame;
  Count(event);
  onEvent_(event);
}

void StreamDecoder::Count(const DecodeEvent& event) {
  switch (event.kind) {
    case DecodeEvent::Kind::kFrame:
      ++summary_.frames;
      if (event.frame->checksumOk) {
        ++summary_.goodByAddress[event.frame->address];
      } else {
        ++summary_.badChecksums;
      }
      break;
    case DecodeEvent::Kind::kStray:
      summary_.strayBytes += event.size;
      break;
    case DecodeEvent::Kind::kCutOff:
      ++summary_.cutOffFrames;
      break;
  }
}

std::string DescribeSummary(const DecodeSummary& s) {
  const auto plural = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string out = plural(s.frames, "frame", "frames") + " (" + std::to_string(s.GoodFrames()) +
                    " good, " + plural(s.badChecksums, "bad checksum", "bad checksums") + "), " +
                    plural(s.strayBytes, "stray byte", "stray bytes") + ", " +
                    plural(s.cutOffFrames, "cut-off frame", "cut-off frames");
  std::string byAddress;
  for (size_t address = 0; address < s.goodByAddress.size(); ++address) {
    if (s.goodByAddress[address] == 0) continue;
    byAddress += byAddress.empty() ? " 0x" : ", 0x";
    AppendHex2(byAddress, static_cast<int>(address));
    byAddress += " x" + std::to_string(s.goodByAddress[address]);
  }
  if (!byAddress.empty()) out += "; good frames by address:" + byAddress;
  return out;
}

void AddSummaryJson(const DecodeSummary& s, Json* record) {
  Json& out = *record;
  out["frames"] = s.frames;
  out["good"] = s.GoodFrames();
  out["bad_checksums"] = s.badChecksums;
  out["stray_bytes"] = s.strayBytes;
  out["cut_off_frames"] = s.cutOffFrames;
  Json byAddress = Json::object();
  for (size_t address = 0; address < s.goodByAddress.size(); ++address) {
    if (s.goodByAddress[address] != 0)
      byAddress[std::to_string(address)] = s.goodByAddress[address];
  }
  out["by_address"] = std::move(byAddress);
}

void AppendHexBytes(std::string& out, const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t start = out.size();
  out.resize(start + size * 3 - 1, ' ');
  char* p = &out[start];
  for (size_t i = 0; i < size; ++i, p += 3) {
    p[0] = kHexDigits[data[i] >> 4];
    p[1] = kHexDigits[data[i] & 0xF];
  }
}

std::string HexBytes(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size * 3);
  AppendHexBytes(out, data, size);
  return out;
}

FrameText DescribeFrameParts(const DecodedFrame& d) {
  const Reading& r = d.reading;
  FrameText text;
  text.bytes = HexBytes(d.bytes.data(), d.bytes.size());
  text.address = "addr 0x" + Hex2(d.address);
  std::string& out = text.reading;
  out = r.group;
  if (r.bits >= 0) out += " bits 0x" + Hex2(r.bits);
  // A lens bit in the words send takes for it: "zoom in".
  if (d.command == kLensCommand && r.code != 0) {
    std::string words = RowOf(r.code).word;
    std::replace(words.begin(), words.end(), '-', ' ');
    if (!words.empty()) out += " (" + words + ")";
  }
  if (r.preset >= 0) out += " " + std::to_string(r.preset);
  if (r.speedLow >= 0 && r.speedHigh >= 0) {
    out += " speed " + std::to_string(r.speedLow) + "," + std::to_string(r.speedHigh);
  } else if (r.speedLow >= 0) {
    out += " speed " + std::to_string(r.speedLow);
  } else if (r.speedHigh >= 0) {
    out += " speed " + std::to_string(r.speedHigh);
  }
  if (r.code != 0) {
    text.code = "= code " + std::to_string(r.code);
    if (r.hostCommand != std::to_string(r.code)) text.words = "(" + r.hostCommand + ")";
  }
  if (!r.note.empty()) text.note = "[" + r.note + "]";
  if (!d.checksumOk) text.checksum = "BAD CHECKSUM (want " + Hex2(d.expectedChecksum) + ")";
  return text;
}

std::string DescribeFrame(const DecodedFrame& d) {
  const FrameText t = DescribeFrameParts(d);
  std::string out = t.bytes + "  " + t.address + "  " + t.reading;
  if (!t.code.empty()) out += "  " + t.code;
  if (!t.words.empty()) out += " " + t.words;
  if (!t.note.empty()) out += "  " + t.note;
  if (!t.checksum.empty()) out += "  " + t.checksum;
  return out;
}

void AddFrameJson(const DecodedFrame& d, Json* record) {
  const Reading& r = d.reading;
  Json& out = *record;
  out["bytes"] = HexBytes(d.bytes.data(), d.bytes.size());
  out["checksum_ok"] = d.checksumOk;
  if (!d.checksumOk) out["expected_checksum"] = d.expectedChecksum;
  out["address"] = d.address;
  out["command"] = d.command;
  out["group"] = r.group;
  out["data"] = {d.bytes[3], d.bytes[4], d.bytes[5]};
  if (r.bits >= 0) out["bits"] = r.bits;
  if (r.speedLow >= 0) out["speed_low"] = r.speedLow;
  if (r.speedHigh >= 0) out["speed_high"] = r.speedHigh;
  if (r.preset >= 0) out["preset"] = r.preset;
  out["code"] = r.code != 0 ? Json(r.code) : Json(nullptr);
  if (r.otherCode != 0) out["other_code"] = r.otherCode;
  if (!r.hostCommand.empty()) out["send"] = r.hostCommand;
  if (!r.note.empty()) out["note"] = r.note;
}

}  // namespace tarvex::cli
