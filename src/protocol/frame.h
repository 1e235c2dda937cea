// SPDX-License-Identifier: Apache-2.0
// The Tarvex wire format and how a frame is built from its code's row of
// the code table (frame_table.h).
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

constexpr int kFrameLength = TARVEX_FRAME_LENGTH;
constexpr uint8_t kSync = TARVEX_FRAME_SYNC;
using Frame = std::array<uint8_t, kFrameLength>;

// v*63/100 and v*8/100 as one multiply and a shift each: the same value for
// every byte (checked below), at half the instructions of a division by
// 100, on every frame that carries a speed.
constexpr uint8_t ScaleS(unsigned v) { return static_cast<uint8_t>(v * 5161u >> 13); }
constexpr uint8_t ScaleL(unsigned v) { return static_cast<uint8_t>(v * 41u >> 9); }

constexpr bool ScalingsMatchTheirDefinitions() {
  for (unsigned v = 0; v <= 0xFF; ++v) {
    if (ScaleS(v) != v * 63 / 100 || ScaleL(v) != v * 8 / 100) return false;
  }
  return true;
}
static_assert(ScalingsMatchTheirDefinitions(), "S(v) = v*63/100 and L(v) = v*8/100");

// Bytes 1 to 5 added modulo 256; the sync byte is not summed. Summed from
// the values rather than read back from the frame: bytes read back just
// after being written wait for the store.
constexpr uint8_t Checksum(uint8_t address, uint8_t command, uint8_t data1, uint8_t data2,
                           uint8_t data3) {
  return static_cast<uint8_t>(address + command + data1 + data2 + data3);
}

// What a frame is built from besides its code.
struct FrameInputs {
  uint16_t speed;     // the speed word at the time of the call
  uint8_t address;    // the low 8 bits of the device address
  uint8_t parameter;  // the first parameter byte, for the rows that carry it
  int lastCommand;    // the code of the previous frame (read by the stop)
};

// Which inputs a code's frame reads, so that a caller fetches no others.
constexpr bool ReadsSpeed(const CodeRow& row) {
  return Carries(row, Data::kSLo) || Carries(row, Data::kSHi) || Carries(row, Data::kLHi);
}
constexpr bool ReadsLastCommand(int code) { return code == TARVEX_CODE_STOP; }

constexpr uint8_t DataByte(Data data, const CodeRow& row, const FrameInputs& inputs) {
  // Split at full width: a 16-bit shift would need widening again.
  const unsigned speed = inputs.speed;
  const unsigned lo = speed & 0xFF;
  const unsigned hi = speed >> 8;
  switch (data) {
    case Data::kBits:
      return row.bits;
    case Data::kSLo:
      return ScaleS(lo);
    case Data::kSHi:
      return ScaleS(hi);
    case Data::kLHi:
      return ScaleL(hi);
    case Data::kParameter:
      return inputs.parameter;
    case Data::kZero:
      break;
  }
  return 0x00;
}

// Writes the 7 bytes of the frame of kCode, a frame code, to `frame`. Built
// for one code at a time, the row's facts are constants and only the inputs
// that the row uses cost anything. The bytes go straight to where the caller
// sends them from: a frame handed back by value and spilled again costs more
// than building it.
template <int kCode>
[[gnu::always_inline]] inline void WriteFrame(const FrameInputs& inputs, uint8_t* frame) {
  static_assert(IsFrameCode(kCode), "a code with a row of the table");
  constexpr const CodeRow& row = RowOf(kCode);
  uint8_t command = row.command;
  if constexpr (ReadsLastCommand(kCode)) command = StopCommandByte(inputs.lastCommand);
  const uint8_t data1 = DataByte(row.data1, row, inputs);
  const uint8_t data2 = DataByte(row.data2, row, inputs);
  const uint8_t data3 = DataByte(row.data3, row, inputs);
  frame[0] = kSync;
  frame[1] = inputs.address;
  frame[2] = command;
  frame[3] = data1;
  frame[4] = data2;
  frame[5] = data3;
  frame[6] = Checksum(inputs.address, command, data1, data2, data3);
}

// The frame of any frame code (IsFrameCode(code) must hold), by value: for
// callers that have a code at run time and no hurry.
Frame BuildFrame(int code, const FrameInputs& inputs);

}  // namespace tarvex::protocol

#endif  // TARVEX_PROTOCOL_FRAME_H
