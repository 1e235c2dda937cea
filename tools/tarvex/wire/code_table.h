// SPDX-License-Identifier: Apache-2.0
// The rows of tarvex_codes.h as the tool reads them: the words the parser
// takes, what `codes` prints, what the decoder and the simulated head make
// of a frame all come from here, so that a code added to that table is
// added to the tool.
#ifndef TARVEX_TOOLS_WIRE_CODE_TABLE_H
#define TARVEX_TOOLS_WIRE_CODE_TABLE_H

#include <cstddef>
#include <cstdint>

#include "tarvex/tarvex_codes.h"

namespace tarvex::cli {

struct CodeRow {
  int code;
  const char* constant;  // "TARVEX_CODE_UP"
  const char* word;      // "up"; "" when the tool has no name for the code
  bool frame;            // the code sends a frame of its own
  uint8_t command;
  uint8_t bits;
  TarvexData data[3];
  bool stopsGroup;  // a stop right after it sends this command byte
  bool moves;       // code 160 sends it again
};

// clang-format off
#define TARVEX_TOOL_FRAME_ROW_(code, name, word, command, bits, d1, d2, d3, stops, moves) \
  {code, "TARVEX_CODE_" #name, word, true, command, bits,                                  \
   {TARVEX_DATA_##d1, TARVEX_DATA_##d2, TARVEX_DATA_##d3}, (stops) != 0, (moves) != 0},
#define TARVEX_TOOL_OTHER_ROW_(code, name, word) \
  {code, "TARVEX_CODE_" #name, word, false, 0, 0,  \
   {TARVEX_DATA_ZERO, TARVEX_DATA_ZERO, TARVEX_DATA_ZERO}, false, false},
// clang-format on
// Every code the module acts on, in order of code.
inline constexpr CodeRow kCodeRows[] = {TARVEX_FRAME_CODES(TARVEX_TOOL_FRAME_ROW_)
                                            TARVEX_OTHER_CODES(TARVEX_TOOL_OTHER_ROW_)};
#undef TARVEX_TOOL_FRAME_ROW_
#undef TARVEX_TOOL_OTHER_ROW_

// The row of `code`, or null.
constexpr const CodeRow* FindCode(int code) {
  for (const CodeRow& row : kCodeRows)
    if (row.code == code) return &row;
  return nullptr;
}

// The row of a code the table has (a compile-time error otherwise, where
// the caller is constexpr).
constexpr const CodeRow& RowOf(int code) { return *FindCode(code); }

constexpr bool Carries(const CodeRow& row, TarvexData data) {
  return row.data[0] == data || row.data[1] == data || row.data[2] == data;
}

// The command bytes of the groups, as the table's rows give them.
inline constexpr uint8_t kMoveCommand = RowOf(TARVEX_CODE_UP).command;
inline constexpr uint8_t kLensCommand = RowOf(TARVEX_CODE_ZOOM_IN).command;
inline constexpr uint8_t kPanSpeedCommand = RowOf(TARVEX_CODE_PAN_SPEED).command;
inline constexpr uint8_t kStopCommand = RowOf(TARVEX_CODE_STOP).command;
inline constexpr uint8_t kRecallCommand = RowOf(TARVEX_CODE_PRESET_RECALL).command;
inline constexpr uint8_t kStoreCommand = RowOf(TARVEX_CODE_PRESET_STORE).command;
inline constexpr uint8_t kClearCommand = RowOf(TARVEX_CODE_PRESET_CLEAR).command;

static_assert(sizeof(TarvexTourEntry) == 4, "a tour entry is 4 packed bytes");

inline constexpr size_t kFrameLength = TARVEX_FRAME_LENGTH;
inline constexpr uint8_t kSync = TARVEX_FRAME_SYNC;

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_WIRE_CODE_TABLE_H
