#include "protocol/frame.h"

namespace tarvex::protocol {
namespace {

// What one data byte of a frame carries.
enum class Data : uint8_t {
  kFixed,      // the row's constant
  kPanSpeed,   // S(lo)
  kTiltSpeed,  // S(hi)
  kLensSpeed,  // L(hi)
  kParameter,  // the first parameter byte
};

struct DataByte {
  Data source;
  uint8_t value = 0;
};

constexpr DataByte Bits(uint8_t value) { return {Data::kFixed, value}; }
constexpr DataByte kZero{Data::kFixed, 0};
constexpr DataByte kPan{Data::kPanSpeed};
constexpr DataByte kTilt{Data::kTiltSpeed};
constexpr DataByte kLens{Data::kLensSpeed};
constexpr DataByte kPreset{Data::kParameter};

struct CodeRow {
  int code;
  uint8_t command;
  DataByte data[3];
};

// Codes 1-8 move (0x80: up 04, down 08, left 02, right 01 and their pairs),
// 9 is the 0x8E speed command, 10-15 work the lens (0x81: one bit each), and
// 25-27 carry a preset number (0x82 recall, 0x83, 0x84). Code 16, the stop,
// has its own rule (StopCommandByte).
constexpr CodeRow kCodeTable[] = {
    {1, 0x80, {Bits(0x04), kPan, kTilt}},   {2, 0x80, {Bits(0x08), kPan, kTilt}},
    {3, 0x80, {Bits(0x02), kPan, kTilt}},   {4, 0x80, {Bits(0x01), kPan, kTilt}},
    {5, 0x80, {Bits(0x06), kPan, kTilt}},   {6, 0x80, {Bits(0x05), kPan, kTilt}},
    {7, 0x80, {Bits(0x0A), kPan, kTilt}},   {8, 0x80, {Bits(0x09), kPan, kTilt}},
    {9, 0x8E, {kPan, kZero, kZero}},        {10, 0x81, {Bits(0x10), kZero, kZero}},
    {11, 0x81, {Bits(0x20), kZero, kZero}}, {12, 0x81, {Bits(0x08), kZero, kLens}},
    {13, 0x81, {Bits(0x04), kZero, kLens}}, {14, 0x81, {Bits(0x01), kLens, kZero}},
    {15, 0x81, {Bits(0x02), kLens, kZero}}, {25, 0x82, {kPreset, kZero, kZero}},
    {26, 0x83, {kPreset, kZero, kZero}},    {27, 0x84, {kPreset, kZero, kZero}},
};

const CodeRow* FindRow(int code) {
  for (const CodeRow& row : kCodeTable) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

uint8_t DataValue(DataByte data, const FrameInputs& in) {
  const auto lo = static_cast<uint8_t>(in.speed & 0xFF);
  const auto hi = static_cast<uint8_t>(in.speed >> 8);
  switch (data.source) {
    case Data::kPanSpeed:
      return ScaleS(lo);
    case Data::kTiltSpeed:
      return ScaleS(hi);
    case Data::kLensSpeed:
      return ScaleL(hi);
    case Data::kParameter:
      return in.parameter;
    case Data::kFixed:
      break;
  }
  return data.value;
}

}  // namespace

uint8_t Checksum(const Frame& frame) {
  unsigned sum = 0;
  for (int i = 1; i <= 5; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

bool IsFrameCode(int code) { return code == kCodeStop || FindRow(code) != nullptr; }
bool TakesParameterByte(int code) { return code >= 25 && code <= 27; }
bool IsMovementCode(int code) { return code >= 1 && code <= 8; }

uint8_t StopCommandByte(int lastCommand) {
  if (lastCommand >= 1 && lastCommand <= 8) return 0x80;
  if (lastCommand == 9) return 0x8E;
  if (lastCommand >= 10 && lastCommand <= 15) return 0x81;
  return 0x00;
}

Frame BuildFrame(int code, const FrameInputs& inputs) {
  Frame frame{kSync, inputs.address, 0, 0, 0, 0, 0};
  if (code == kCodeStop) {
    frame[2] = StopCommandByte(inputs.lastCommand);
  } else if (const CodeRow* row = FindRow(code)) {
    frame[2] = row->command;
    for (int i = 0; i < 3; ++i) frame[3 + i] = DataValue(row->data[i], inputs);
  }
  frame[6] = Checksum(frame);
  return frame;
}

}  // namespace tarvex::protocol
