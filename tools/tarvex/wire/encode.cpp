// SPDX-License-Identifier: Apache-2.0
#include "wire/encode.h"

#include "wire/decode.h"

namespace tarvex::cli {

namespace {

uint8_t DataByte(TarvexData data, const CodeRow& row, uint16_t speedWord, uint8_t preset) {
  switch (data) {
    case TARVEX_DATA_BITS:
      return row.bits;
    case TARVEX_DATA_S_LO:
      return static_cast<uint8_t>(ScaleS(speedWord & 0xFF));
    case TARVEX_DATA_S_HI:
      return static_cast<uint8_t>(ScaleS(speedWord >> 8));
    case TARVEX_DATA_L_HI:
      return static_cast<uint8_t>(ScaleL(speedWord >> 8));
    case TARVEX_DATA_PRESET:
      return preset;
    case TARVEX_DATA_ZERO:
      break;
  }
  return 0;
}

}  // namespace

std::optional<FrameBytes> EncodeFrame(int code, uint8_t address, uint16_t speedWord,
                                      uint8_t preset) {
  const CodeRow* row = FindCode(code);
  if (row == nullptr || !row->frame || code == TARVEX_CODE_STOP) return std::nullopt;
  FrameBytes frame{kSync, address, row->command};
  for (int i = 0; i < 3; ++i) frame[3 + i] = DataByte(row->data[i], *row, speedWord, preset);
  frame[6] = FrameChecksum(frame);
  return frame;
}

}  // namespace tarvex::cli
