// SPDX-License-Identifier: Apache-2.0
// The rows of tarvex_codes.h as the tool reads them: the words the parser
// takes, what `codes` prints, what the decoder and the simulated head make
// of a frame all come from here, so that a code added to that table is
// added to the tool.
#ifndef TARVEX_TOOLS_WIRE_CODE_TABLE_H
#define TARVEX_TOOLS_WIRE_CODE_TABLE_H

#include <array>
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

// The groups, one per command byte, as tarvex_codes.h gives them.
struct GroupRow {
  uint8_t command;
  const char* name;   // "move", as the decoder shows the group
  const char* words;  // "pan and tilt", for messages
  unsigned moves;     // TarvexMoves bits: what its frames set moving, until stopped
  uint8_t stop;       // the command byte of its stop frame (zero data)
};

#define TARVEX_TOOL_GROUP_ROW_(command, NAME, name, words, moves, stop) \
  {command, name, words, TARVEX_MOVES_##moves, stop},
inline constexpr GroupRow kGroupRows[] = {TARVEX_GROUPS(TARVEX_TOOL_GROUP_ROW_)};
#undef TARVEX_TOOL_GROUP_ROW_

// The group of a frame's command byte, or null for a byte the module never
// sends.
constexpr const GroupRow* FindGroup(uint8_t command) {
  for (const GroupRow& row : kGroupRows)
    if (row.command == command) return &row;
  return nullptr;
}

// The group's short name, "unknown" for a byte the module never sends.
constexpr const char* GroupNameOf(uint8_t command) {
  const GroupRow* row = FindGroup(command);
  return row != nullptr ? row->name : "unknown";
}

constexpr bool GroupMoves(uint8_t command) {
  const GroupRow* row = FindGroup(command);
  return row != nullptr && row->moves != 0;
}

constexpr size_t CountMovingGroups() {
  size_t count = 0;
  for (const GroupRow& row : kGroupRows) count += row.moves != 0 ? 1 : 0;
  return count;
}
inline constexpr size_t kMovingGroupCount = CountMovingGroups();

// The command bytes of the groups that move, in the table's order (the
// order their stops go out when any may move).
inline constexpr std::array<uint8_t, kMovingGroupCount> kMovingGroups = [] {
  std::array<uint8_t, kMovingGroupCount> groups{};
  size_t at = 0;
  for (const GroupRow& row : kGroupRows)
    if (row.moves != 0) groups[at++] = row.command;
  return groups;
}();

// The first code of a group (by order of code), 0 for none.
constexpr int FirstCodeOf(uint8_t command) {
  for (const CodeRow& row : kCodeRows)
    if (row.frame && row.code != TARVEX_CODE_STOP && row.command == command) return row.code;
  return 0;
}

// Each code's row and its group's agree: the stop right after a code sends
// the code's own command byte exactly when its group moves.
constexpr bool CodesAgreeWithGroups() {
  // By value, not by pointer: a sanitizer's build keeps pointer tests out
  // of constant expressions.
  for (const CodeRow& code : kCodeRows) {
    if (!code.frame || code.code == TARVEX_CODE_STOP) continue;
    bool found = false;
    for (const GroupRow& group : kGroupRows) {
      if (group.command != code.command) continue;
      found = true;
      const bool moves = group.moves != 0;
      if (moves != code.stopsGroup || (moves && group.stop != code.command)) return false;
    }
    if (!found) return false;
  }
  return true;
}
static_assert(CodesAgreeWithGroups(), "every code's command byte is a group of the table");

static_assert(sizeof(TarvexTourEntry) == 4, "a tour entry is 4 packed bytes");

inline constexpr size_t kFrameLength = TARVEX_FRAME_LENGTH;
inline constexpr uint8_t kSync = TARVEX_FRAME_SYNC;

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_WIRE_CODE_TABLE_H
