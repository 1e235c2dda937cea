#include "wire/decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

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
      // The tool cannot know what the head does: it says what was sent.
      if (f[3] == 0 && f[4] == 0 && f[5] == 0)
        return Stop("stop",
                    "command byte 0x00: the module's stop when this driver has sent no move; it "
                    "stops a head that honours 0x00");
      return Unknown("unknown", "command 0x00 with data");
    default:
      return Unknown("unknown", "command byte the module never sends");
  }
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

double LongestGap(const double* times, size_t size) {
  double longest = 0;
  for (size_t i = 1; i < size; ++i)
    if (times[i] - times[i - 1] > longest) longest = times[i] - times[i - 1];
  return longest;
}

size_t FirstInnerSync(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const void* sync = std::memchr(bytes + 1, kSyncByte, size - 1);
  return sync != nullptr ? static_cast<const uint8_t*>(sync) - bytes : 0;
}

ScanEvent ToScanEvent(const DecodeEvent& event) {
  ScanEvent e;
  if (event.kind == DecodeEvent::Kind::kFrame) {
    e.kind = ScanEvent::Kind::kFrame;
    e.frame = *event.frame;
  } else {
    e.stray.assign(event.bytes, event.bytes + event.size);
    e.truncated = event.kind == DecodeEvent::Kind::kCutOff;
  }
  return e;
}

}  // namespace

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

StreamDecoder::StreamDecoder(Handler onEvent) : onEvent_(std::move(onEvent)) {}

void StreamDecoder::Feed(const uint8_t* data, size_t size, double seconds) {
  size_t at = 0;
  while (at < size) {
    if (size_ != 0 && bytes_[0] != kSyncByte) {
      // Inside a stray run, which holds no sync byte: take it up to the
      // next one in bulk, the most of a noisy line.
      const size_t room = std::min(kMaxStrayPiece - size_, size - at);
      const void* sync = std::memchr(data + at, kSyncByte, room);
      const size_t n = sync != nullptr ? static_cast<const uint8_t*>(sync) - (data + at) : room;
      std::memcpy(bytes_.data() + size_, data + at, n);
      std::fill_n(times_.begin() + static_cast<std::ptrdiff_t>(size_), n, seconds);
      size_ += n;
      at += n;
      if (sync != nullptr || size_ == kMaxStrayPiece) Emit(DecodeEvent::Kind::kStray, size_);
      continue;
    }
    bytes_[size_] = data[at];
    times_[size_] = seconds;
    ++size_;
    ++at;
    if (bytes_[0] == kSyncByte) Settle(false);
  }
}

void StreamDecoder::Flush() { Settle(true); }

bool StreamDecoder::GoodFrameAt(size_t offset) const {
  if (bytes_[offset] != kSyncByte) return false;
  unsigned sum = 0;
  for (size_t i = 1; i <= 5; ++i) sum += bytes_[offset + i];
  return static_cast<uint8_t>(sum) == bytes_[offset + kFrameSize - 1];
}

// The offset of the first good frame that starts inside the bad candidate
// at 0, or 0. Every byte after the first is a possible start, the last
// one included: a frame that lost one byte ends just before the next sync.
// `wait` is set when a start needs bytes that have not come yet.
size_t StreamDecoder::InnerGoodFrame(bool final, bool* wait) const {
  *wait = false;
  for (size_t k = 1; k < kFrameSize; ++k) {
    if (bytes_[k] != kSyncByte) continue;
    if (size_ - k < kFrameSize) {
      // At the end of the input it can be no more than a cut-off frame.
      if (final) continue;
      *wait = true;
      return 0;
    }
    if (GoodFrameAt(k)) return k;
  }
  return 0;
}

void StreamDecoder::Settle(bool final) {
  while (size_ > 0) {
    if (bytes_[0] != kSyncByte) {
      size_t next = 1;
      while (next < size_ && bytes_[next] != kSyncByte) ++next;
      // More of the same run may still come.
      if (next == size_ && !final && size_ < kMaxStrayPiece) return;
      Emit(DecodeEvent::Kind::kStray, next);
      continue;
    }
    if (size_ < kFrameSize) {
      if (final) Emit(DecodeEvent::Kind::kCutOff, size_);
      return;
    }
    if (GoodFrameAt(0)) {
      Emit(DecodeEvent::Kind::kFrame, kFrameSize);
      continue;
    }
    bool wait = false;
    const size_t inner = InnerGoodFrame(final, &wait);
    if (wait) return;
    if (inner != 0) {
      Emit(DecodeEvent::Kind::kStray, inner);
    } else {
      Emit(DecodeEvent::Kind::kFrame, kFrameSize);
    }
  }
}

void StreamDecoder::Emit(DecodeEvent::Kind kind, size_t size) {
  DecodeEvent event;
  event.kind = kind;
  event.bytes = bytes_.data();
  event.size = size;
  event.firstSeconds = times_[0];
  event.lastSeconds = times_[size - 1];
  event.longestGapSeconds = LongestGap(times_.data(), size);
  event.innerSync = FirstInnerSync(bytes_.data(), size);
  // Stray pieces, most of a noisy line, are not worth a DecodedFrame.
  std::optional<DecodedFrame> frame;
  if (kind == DecodeEvent::Kind::kFrame) {
    FrameBytes f;
    std::copy(bytes_.begin(), bytes_.begin() + kFrameSize, f.begin());
    frame = DecodeFrame(f);
    event.frame = &*frame;
  }
  Count(event);
  onEvent_(event);
  size_ -= size;
  std::memmove(bytes_.data(), bytes_.data() + size, size_);
  std::memmove(times_.data(), times_.data() + size, size_ * sizeof times_[0]);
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

FrameScanner::FrameScanner()
    : decoder_([this](const DecodeEvent& event) { events_.push_back(ToScanEvent(event)); }) {}

std::vector<ScanEvent> FrameScanner::Feed(const uint8_t* data, size_t size) {
  decoder_.Feed(data, size, 0);
  return Take();
}

std::vector<ScanEvent> FrameScanner::Flush() {
  decoder_.Flush();
  return Take();
}

std::vector<ScanEvent> FrameScanner::Take() {
  std::vector<ScanEvent> events;
  events.swap(events_);
  return events;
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
