// The Tarvex wire format and how frames are built (the code table itself is
// frame_table.h).
//
// A frame is 7 bytes, sent in order, with no length, escaping or terminator:
//
//   0 sync 0xEB | 1 address | 2 command | 3 data 1 | 4 data 2 | 5 data 3 |
//   6 checksum = (bytes 1 to 5) mod 256
//
// Speeds come from the driver's 16-bit speed word, whose low byte (lo) and
// high byte (hi) are scaled separately: S(v) = v*63/100 for pan and tilt,
// L(v) = v*8/100 for zoom and focus, neither clamped (255 gives 160 and 20).
//
// Everything here is pure: no host, no file, no thread.
#ifndef TARVEX_PROTOCOL_FRAME_H
#define TARVEX_PROTOCOL_FRAME_H

#include <array>
#include <cstdint>

#include "protocol/frame_table.h"

namespace tarvex::protocol {

constexpr int kFrameLength = 7;
constexpr uint8_t kSync = 0xEB;
using Frame = std::array<uint8_t, kFrameLength>;

// Host codes with a meaning of their own beyond the frame table.
constexpr int kCodeStop = 16;
constexpr int kCodePresetRecall = 25;

constexpr uint8_t ScaleS(uint8_t v) { return static_cast<uint8_t>(v * 63 / 100); }
constexpr uint8_t ScaleL(uint8_t v) { return static_cast<uint8_t>(v * 8 / 100); }

// The sum of bytes 1 to 5, modulo 256; the sync byte is not summed.
uint8_t Checksum(const Frame& frame);

// Codes 1 to 16 and 25 to 27. Inline, with the two below: Control asks on
// every call, and a frame costs little more than the call itself.
constexpr uint32_t kFrameCodeBits = 0x0E01FFFEu;
constexpr bool IsFrameCode(int code) {
  return static_cast<unsigned>(code) < 32 && (kFrameCodeBits >> code & 1u) != 0;
}
// Codes 25 to 27, whose data 1 is the first parameter byte.
constexpr bool TakesParameterByte(int code) { return code >= 25 && code <= 27; }
// Codes 1 to 8: the pan and tilt moves that a speed change re-sends.
constexpr bool IsMovementCode(int code) { return code >= 1 && code <= 8; }

// What a frame is built from besides its code.
struct FrameInputs {
  uint16_t speed;     // the speed word at the time of the call
  uint8_t address;    // the low 8 bits of the device address
  uint8_t parameter;  // the first parameter byte (codes 25 to 27)
  int lastCommand;    // the code of the previous frame (read by the stop)
};

// The command byte of the stop frame that follows `lastCommand`: the group of
// the last move, or 0x00 when there is none to stop.
constexpr uint8_t StopCommandByte(int lastCommand) {
  if (lastCommand >= 1 && lastCommand <= 8) return 0x80;
  if (lastCommand == 9) return 0x8E;
  if (lastCommand >= 10 && lastCommand <= 15) return 0x81;
  return 0x00;
}

// The data bytes of every layout but kMove.
inline void WriteOtherLayout(const table::IndexedRow& row, const FrameInputs& inputs,
                             uint8_t& data1, uint8_t& data2, uint8_t& data3) {
  const auto lo = static_cast<uint8_t>(inputs.speed & 0xFF);
  const auto hi = static_cast<uint8_t>(inputs.speed >> 8);
  switch (row.layout) {
    case table::Layout::kPanSpeed:
      data1 = ScaleS(lo);
      break;
    case table::Layout::kBit:
      data1 = row.bits;
      break;
    case table::Layout::kBitLensIn3:
      data1 = row.bits;
      data3 = ScaleL(hi);
      break;
    case table::Layout::kBitLensIn2:
      data1 = row.bits;
      data2 = ScaleL(hi);
      break;
    case table::Layout::kPreset:
      data1 = inputs.parameter;
      break;
    case table::Layout::kMove:
    case table::Layout::kNone:
      break;
  }
}

// Writes the frame of a frame code (IsFrameCode(code) must hold) to `frame`,
// 7 bytes. The frame goes straight to where the caller sends it from: a
// frame handed back in a register and spilled again costs more than building
// it.
[[gnu::always_inline]] inline void WriteFrame(int code, const FrameInputs& inputs, uint8_t* frame) {
  uint8_t command = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  uint8_t data3 = 0;
  const auto lo = static_cast<uint8_t>(inputs.speed & 0xFF);
  const auto hi = static_cast<uint8_t>(inputs.speed >> 8);
  const table::IndexedRow row =
      code >= 0 && code < table::kTableCodes ? table::kRows.row[code] : table::IndexedRow{};
  // Moves are what hosts send most (a joystick streams them): tested first,
  // they skip the jump through the switch.
  if (row.layout == table::Layout::kMove) {
    data1 = row.bits;
    data2 = ScaleS(lo);
    data3 = ScaleS(hi);
  } else {
    WriteOtherLayout(row, inputs, data1, data2, data3);
  }
  command = code == kCodeStop ? StopCommandByte(inputs.lastCommand) : row.command;
  // Each byte is stored once and the checksum summed from the values: bytes
  // read back from memory just after being written wait for the store.
  frame[0] = kSync;
  frame[1] = inputs.address;
  frame[2] = command;
  frame[3] = data1;
  frame[4] = data2;
  frame[5] = data3;
  frame[6] = static_cast<uint8_t>(inputs.address + command + data1 + data2 + data3);
}

// The frame of a movement code (IsMovementCode(code) must hold): what
// WriteFrame writes for it, with nothing else to decide.
[[gnu::always_inline]] inline void WriteMoveFrame(int code, uint16_t speed, uint8_t address,
                                                  uint8_t* frame) {
  const table::IndexedRow& row = table::kRows.row[code];
  const uint8_t bits = row.bits;
  const uint8_t pan = ScaleS(static_cast<uint8_t>(speed & 0xFF));
  const uint8_t tilt = ScaleS(static_cast<uint8_t>(speed >> 8));
  frame[0] = kSync;
  frame[1] = address;
  frame[2] = row.command;
  frame[3] = bits;
  frame[4] = pan;
  frame[5] = tilt;
  frame[6] = static_cast<uint8_t>(address + row.command + bits + pan + tilt);
}

inline Frame BuildFrame(int code, const FrameInputs& inputs) {
  Frame frame;
  WriteFrame(code, inputs, frame.data());
  return frame;
}

}  // namespace tarvex::protocol

#endif  // TARVEX_PROTOCOL_FRAME_H
