// SPDX-License-Identifier: Apache-2.0
// The least any driver could do for code 1, the baseline of frame_bench and
// frame_cost: fill sync, address, command, three data bytes and checksum on
// the stack from a speed and an address the compiler cannot know, and hand
// the frame to the host's SendProc through a pointer, as any driver holds it.
#ifndef TARVEX_BENCH_HAND_FILLED_FRAME_H
#define TARVEX_BENCH_HAND_FILLED_FRAME_H

#include <cstdint>

#include "tarvex/tarvex.h"
#include "tarvex/tarvex_codes.h"

namespace tarvex::bench {

constexpr uint8_t ScaleS(uint8_t v) { return static_cast<uint8_t>(v * 63 / 100); }

// Inlined into each caller's loop, so that the loop is the frame's cost.
[[gnu::always_inline]] inline void SendHandFilledFrame(SendProc send, CXDrv* driver, uint16_t speed,
                                                       uint32_t addressWord) {
  unsigned char frame[TARVEX_FRAME_LENGTH];
  frame[0] = TARVEX_FRAME_SYNC;
  frame[1] = static_cast<unsigned char>(addressWord & 0xFF);
  frame[2] = 0x80;
  frame[3] = 0x04;
  frame[4] = ScaleS(static_cast<uint8_t>(speed & 0xFF));
  frame[5] = ScaleS(static_cast<uint8_t>(speed >> 8));
  frame[6] = static_cast<unsigned char>(frame[1] + frame[2] + frame[3] + frame[4] + frame[5]);
  send(driver, static_cast<int>(addressWord >> 16), frame, TARVEX_FRAME_LENGTH, 100);
}

}  // namespace tarvex::bench

#endif  // TARVEX_BENCH_HAND_FILLED_FRAME_H
