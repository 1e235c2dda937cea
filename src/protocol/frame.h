// The Tarvex wire format and the table of host codes that produce frames.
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

// Codes 1 to 16 and 25 to 27.
bool IsFrameCode(int code);
// Codes 25 to 27, whose data 1 is the first parameter byte.
bool TakesParameterByte(int code);
// Codes 1 to 8: the pan and tilt moves that a speed change re-sends.
bool IsMovementCode(int code);

// What a frame is built from besides its code.
struct FrameInputs {
  uint16_t speed;     // the speed word at the time of the call
  uint8_t address;    // the low 8 bits of the device address
  uint8_t parameter;  // the first parameter byte (codes 25 to 27)
  int lastCommand;    // the code of the previous frame (read by the stop)
};

// The frame of a frame code (IsFrameCode(code) must hold).
Frame BuildFrame(int code, const FrameInputs& inputs);

// The command byte of the stop frame that follows `lastCommand`: the group of
// the last move, or 0x00 when there is none to stop.
uint8_t StopCommandByte(int lastCommand);

}  // namespace tarvex::protocol

#endif  // TARVEX_PROTOCOL_FRAME_H
