#include "decode.h"

#include <cstdio>

namespace tarvex::cli {

namespace {

int ScaleS(int v) { return v * 63 / 100; }
int ScaleL(int v) { return v * 8 / 100; }

struct BitCode {
  uint8_t bits;
  int code;
};

// Data 1 of the move group: codes 1 to 4 set one bit, 5 to 8 two.
constexpr BitCode kMoveBits[] = {{0x04, 1}, {0x08, 2}, {0x02, 3}, {0x01, 4},
                                 {0x06, 5}, {0x05, 6}, {0x0A, 7}, {0x09, 8}};

enum class LensSpeed { kNone, kInData2, kInData3 };
struct LensBit {
  uint8_t bit;
  int code;
  LensSpeed speed;
};
constexpr LensBit kLensBits[] = {{0x10, 10, LensSpeed::kNone},    {0x20, 11, LensSpeed::kNone},
                                 {0x08, 12, LensSpeed::kInData3}, {0x04, 13, LensSpeed::kInData3},
                                 {0x01, 14, LensSpeed::kInData2}, {0x02, 15, LensSpeed::kInData2}};

constexpr int kPresetCodeBase = 25;  // 0x82 -> 25, 0x83 -> 26, 0x84 -> 27

std::string SpeedWords(int low, int high) {
  return "speed:" + std::to_string(low) + "," + std::to_string(high);
}

Reading Unknown(const char* group, const char* note) {
  Reading r;
  r.group = group;
  r.note = note;
  return r;
}

Reading Stop(const char* group, const char* note) {
  Reading r;
  r.group = group;
  r.code = 16;
  r.hostCommand = "16";
  r.note = note;
  return r;
}

Reading ReadMove(const FrameBytes& f) {
  if (f[3] == 0) {
    if (f[4] == 0 && f[5] == 0) return Stop("move", "stop after 1 to 8");
    return Unknown("move", "speeds without a direction");
  }
  const int low = SpeedByteForS(f[4]);
  const int high = SpeedByteForS(f[5]);
  for (const BitCode& entry : kMoveBits) {
    if (entry.bits != f[3]) continue;
    Reading r;
    r.group = "move";
    r.bits = f[3];
    r.speedLow = f[4];
    r.speedHigh = f[5];
    if (low < 0 || high < 0) {
      r.note = "speed above S(255) = 160";
      return r;
    }
    r.code = entry.code;
    r.hostCommand = SpeedWords(low, high) + " " + std::to_string(entry.code);
    return r;
  }
  Reading r = Unknown("move", "no code sets these bits");
  r.bits = f[3];
  return r;
}

Reading ReadLens(const FrameBytes& f) {
  if (f[3] == 0) {
    if (f[4] == 0 && f[5] == 0) return Stop("lens", "stop after 10 to 15");
    return Unknown("lens", "speed without a bit");
  }
  for (const LensBit& entry : kLensBits) {
    if (entry.bit != f[3]) continue;
    Reading r;
    r.group = "lens";
    r.bits = f[3];
    const int carried = entry.speed == LensSpeed::kInData2 ? f[4] : f[5];
    const int unused = entry.speed == LensSpeed::kInData2 ? f[5] : f[4];
    if (entry.speed == LensSpeed::kNone ? (f[4] != 0 || f[5] != 0) : unused != 0) {
      r.note = "data in a byte that this bit leaves zero";
      return r;
    }
    if (entry.speed == LensSpeed::kNone) {
      r.code = entry.code;
      r.hostCommand = std::to_string(entry.code);
      return r;
    }
    r.speedHigh = carried;
    const int high = SpeedByteForL(carried);
    if (high < 0) {
      r.note = "speed above L(255) = 20";
      return r;
    }
    r.code = entry.code;
    r.hostCommand = SpeedWords(0, high) + " " + std::to_string(entry.code);
    return r;
  }
  Reading r = Unknown("lens", "not a single known bit");
  r.bits = f[3];
  return r;
}

Reading ReadCode9(const FrameBytes& f) {
  if (f[4] != 0 || f[5] != 0) return Unknown("0x8E", "data 2 or 3 set");
  Reading r;
  r.group = "0x8E";
  r.speedLow = f[3];
  const int low = SpeedByteForS(f[3]);
  if (low < 0) {
    r.note = "speed above S(255) = 160";
    return r;
  }
  r.code = 9;
  r.hostCommand = SpeedWords(low, 0) + " 9";
  if (f[3] == 0) {
    r.otherCode = 16;
    r.note = "or 16 after 9";
  }
  return r;
}

Reading ReadPreset(const FrameBytes& f) {
  if (f[4] != 0 || f[5] != 0) return Unknown("preset", "data 2 or 3 set");
  Reading r;
  r.group = "preset";
  r.code = kPresetCodeBase + (f[2] - 0x82);
  r.preset = f[3];
  r.hostCommand = std::to_string(r.code) + ":" + std::to_string(f[3]);
  if (r.code == 25) r.note = "recall";
  return r;
}

Reading ReadCommand(const FrameBytes& f) {
  switch (f[2]) {
    case 0x80:
      return ReadMove(f);
    case 0x81:
      return ReadLens(f);
    case 0x8E:
      return ReadCode9(f);
    case 0x82:
    case 0x83:
    case 0x84:
      return ReadPreset(f);
    case 0x00:
      if (f[3] == 0 && f[4] == 0 && f[5] == 0) return Stop("stop", "nothing was moving");
      return Unknown("unknown", "command 0x00 with data");
    default:
      return Unknown("unknown", "command byte the module never sends");
  }
}

bool ChecksumHolds(const uint8_t* p) {
  FrameBytes f;
  for (size_t i = 0; i < kFrameSize; ++i) f[i] = p[i];
  return FrameChecksum(f) == f[6];
}

ScanEvent FrameEvent(const uint8_t* p) {
  FrameBytes f;
  for (size_t i = 0; i < kFrameSize; ++i) f[i] = p[i];
  ScanEvent e;
  e.kind = ScanEvent::Kind::kFrame;
  e.frame = DecodeFrame(f);
  return e;
}

ScanEvent StrayEvent(const uint8_t* p, size_t n, bool truncated) {
  ScanEvent e;
  e.kind = ScanEvent::Kind::kStray;
  e.stray.assign(p, p + n);
  e.truncated = truncated;
  return e;
}

std::string Hex2(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

uint8_t FrameChecksum(const FrameBytes& frame) {
  unsigned sum = 0;
  for (size_t i = 1; i <= 5; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum);
}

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
  d.checksumOk = frame[0] == kSyncByte && d.expectedChecksum == frame[6];
  d.address = frame[1];
  d.command = frame[2];
  d.reading = ReadCommand(frame);
  return d;
}

std::vector<ScanEvent> FrameScanner::Feed(const uint8_t* data, size_t size) {
  pending_.insert(pending_.end(), data, data + size);
  return Scan(false);
}

std::vector<ScanEvent> FrameScanner::Flush() { return Scan(true); }

std::vector<ScanEvent> FrameScanner::Scan(bool final) {
  std::vector<ScanEvent> events;
  const uint8_t* p = pending_.data();
  size_t at = 0;
  const size_t end = pending_.size();
  while (at < end) {
    if (p[at] != kSyncByte) {
      size_t next = at;
      while (next < end && p[next] != kSyncByte) ++next;
      // More of the same run may still come.
      if (next == end && !final) break;
      events.push_back(StrayEvent(p + at, next - at, false));
      at = next;
      continue;
    }
    if (end - at < kFrameSize) {
      if (!final) break;
      events.push_back(StrayEvent(p + at, end - at, true));
      at = end;
      break;
    }
    if (ChecksumHolds(p + at)) {
      events.push_back(FrameEvent(p + at));
      at += kFrameSize;
      continue;
    }
    // A bad candidate: does a good frame start inside it?
    size_t inner = 0;
    bool undecided = false;
    for (size_t k = 1; k < kFrameSize && inner == 0; ++k) {
      if (p[at + k] != kSyncByte) continue;
      if (end - (at + k) < kFrameSize) {
        undecided = !final;
        if (undecided) break;
        continue;
      }
      if (ChecksumHolds(p + at + k)) inner = k;
    }
    if (undecided) break;
    if (inner != 0) {
      events.push_back(StrayEvent(p + at, inner, false));
      at += inner;
      continue;
    }
    events.push_back(FrameEvent(p + at));
    at += kFrameSize;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  return events;
}

std::string HexBytes(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i != 0) out += ' ';
    out += Hex2(data[i]);
  }
  return out;
}

std::string DescribeFrame(const DecodedFrame& d) {
  const Reading& r = d.reading;
  std::string out = HexBytes(d.bytes.data(), d.bytes.size());
  out += "  addr 0x" + Hex2(d.address) + "  " + r.group;
  if (r.bits >= 0) out += " bits 0x" + Hex2(r.bits);
  if (r.preset >= 0) out += " " + std::to_string(r.preset);
  if (r.speedLow >= 0 && r.speedHigh >= 0) {
    out += " speed " + std::to_string(r.speedLow) + "," + std::to_string(r.speedHigh);
  } else if (r.speedLow >= 0) {
    out += " speed " + std::to_string(r.speedLow);
  } else if (r.speedHigh >= 0) {
    out += " speed " + std::to_string(r.speedHigh);
  }
  if (r.code != 0) {
    out += "  = code " + std::to_string(r.code);
    if (r.hostCommand != std::to_string(r.code)) out += " (" + r.hostCommand + ")";
  }
  if (!r.note.empty()) out += "  [" + r.note + "]";
  if (!d.checksumOk) out += "  BAD CHECKSUM (want " + Hex2(d.expectedChecksum) + ")";
  return out;
}

std::string FrameJsonMembers(const DecodedFrame& d) {
  const Reading& r = d.reading;
  std::string out = "\"bytes\":\"" + HexBytes(d.bytes.data(), d.bytes.size()) + "\"";
  out += ",\"checksum_ok\":" + std::string(d.checksumOk ? "true" : "false");
  out += ",\"address\":" + std::to_string(d.address);
  out += ",\"command\":" + std::to_string(d.command);
  out += ",\"group\":" + JsonString(r.group);
  out += ",\"data\":[" + std::to_string(d.bytes[3]) + "," + std::to_string(d.bytes[4]) + "," +
         std::to_string(d.bytes[5]) + "]";
  if (r.bits >= 0) out += ",\"bits\":" + std::to_string(r.bits);
  if (r.speedLow >= 0) out += ",\"speed_low\":" + std::to_string(r.speedLow);
  if (r.speedHigh >= 0) out += ",\"speed_high\":" + std::to_string(r.speedHigh);
  if (r.preset >= 0) out += ",\"preset\":" + std::to_string(r.preset);
  out += ",\"code\":" + (r.code != 0 ? std::to_string(r.code) : std::string("null"));
  if (r.otherCode != 0) out += ",\"other_code\":" + std::to_string(r.otherCode);
  if (!r.hostCommand.empty()) out += ",\"send\":" + JsonString(r.hostCommand);
  if (!r.note.empty()) out += ",\"note\":" + JsonString(r.note);
  return out;
}

}  // namespace tarvex::cli
