// SPDX-License-Identifier: Apache-2.0
// A code's frame built from its row of the code table, as the module builds
// it, for a host that writes a frame itself (the server, for a move at a
// speed of its own that the driver's speed word must not take).
//
// Pure.
#ifndef TARVEX_TOOLS_WIRE_ENCODE_H
#define TARVEX_TOOLS_WIRE_ENCODE_H

#include <cstdint>
#include <optional>

#include "wire/frame_scanner.h"

namespace tarvex::cli {

// The frame of a frame code (1 to 15, 25 to 27) for the device address's
// low byte, with `speedWord` for the speeds its row carries and `preset`
// for its parameter. None for the stop (16, whose command byte is the last
// command's) and the codes that send no frame.
std::optional<FrameBytes> EncodeFrame(int code, uint8_t address, uint16_t speedWord,
                                      uint8_t preset = 0);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_WIRE_ENCODE_H
