// SPDX-License-Identifier: Apache-2.0
// The host's command codes: one row per code that sends a frame, with every
// fact about that code, and the names of the codes that send none. What
// Control asks of a code (is it a frame code, does it read a parameter, is
// it a move, what does a stop after it send) is derived from these rows at
// compile time, never written beside them.
#ifndef TARVEX_PROTOCOL_FRAME_TABLE_H
#define TARVEX_PROTOCOL_FRAME_TABLE_H

#include <cstdint>

#include "tarvex/tarvex_codes.h"

namespace tarvex::protocol {

// What a data byte of a frame carries. lo and hi are the bytes of the speed
// word; S and L are its two scalings (frame.h).
enum class Data : uint8_t {
  kZero = TARVEX_DATA_ZERO,
  kBits = TARVEX_DATA_BITS,         // the row's bits
  kSLo = TARVEX_DATA_S_LO,          // S(lo), the pan speed
  kSHi = TARVEX_DATA_S_HI,          // S(hi), the tilt speed
  kLHi = TARVEX_DATA_L_HI,          // L(hi), the lens speed
  kParameter = TARVEX_DATA_PRESET,  // the first byte at the host's parameter
};

// The command byte of a stop (code 16) sent right after the code.
enum class StopAfter : uint8_t {
  kZero,     // 0x00: nothing of this code is moving
  kCommand,  // this row's command byte: the group that moves is stopped
};

struct CodeRow {
  int code;
  const char* name;
  uint8_t command;
  uint8_t bits;
  Data data1, data2, data3;
  StopAfter stop;
  bool resentOnSpeed;  // code 160 sends it again with the new speed
};

// The rows of tarvex_codes.h, the one table of the codes.
#define TARVEX_CODE_ROW_(code, name, word, command, bits, d1, d2, d3, stops, moves) \
  {code,                                                                            \
   word,                                                                            \
   command,                                                                         \
   bits,                                                                            \
   static_cast<Data>(TARVEX_DATA_##d1),                                             \
   static_cast<Data>(TARVEX_DATA_##d2),                                             \
   static_cast<Data>(TARVEX_DATA_##d3),                                             \
   (stops) ? StopAfter::kCommand : StopAfter::kZero,                                \
   (moves) != 0},
inline constexpr CodeRow kCodeTable[] = {TARVEX_FRAME_CODES(TARVEX_CODE_ROW_)};
#undef TARVEX_CODE_ROW_

namespace table {

constexpr int HighestCode() {
  int highest = 0;
  for (const CodeRow& row : kCodeTable) highest = row.code > highest ? row.code : highest;
  return highest;
}

// Every code positive and in one row only, so that the rows can be indexed
// by code with index 0 as the row of every code outside the table.
constexpr bool CodesAreDistinctAndPositive() {
  for (const CodeRow& row : kCodeTable) {
    if (row.code <= 0) return false;
    int rows = 0;
    for (const CodeRow& other : kCodeTable) rows += other.code == row.code;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(CodesAreDistinctAndPositive(), "one row per code, codes from 1");

inline constexpr int kCodeLimit = HighestCode() + 1;

struct RowsByCode {
  CodeRow row[kCodeLimit];
};
constexpr RowsByCode IndexRows() {
  RowsByCode rows{};
  for (CodeRow& row : rows.row) {
    row = {0, "", 0x00, 0x00, Data::kZero, Data::kZero, Data::kZero, StopAfter::kZero, false};
  }
  for (const CodeRow& row : kCodeTable) rows.row[row.code] = row;
  return rows;
}
inline constexpr RowsByCode kRowsByCode = IndexRows();

}  // namespace table

// Codes 0 to kCodeLimit - 1 can be looked up by index; every frame code is
// one of them.
inline constexpr int kCodeLimit = table::kCodeLimit;

// The row of a code; for any code outside the table, a row of code 0 that
// sends nothing.
constexpr const CodeRow& RowOf(int code) {
  const bool inRange = code >= 0 && code < kCodeLimit;
  return table::kRowsByCode.row[inRange ? code : 0];
}

constexpr bool IsFrameCode(int code) { return RowOf(code).code != 0; }

constexpr bool Carries(const CodeRow& row, Data data) {
  return row.data1 == data || row.data2 == data || row.data3 == data;
}

// Codes whose frame carries the first byte of the host's parameter: Control
// needs one for them.
constexpr bool TakesParameterByte(int code) { return Carries(RowOf(code), Data::kParameter); }

// The moves: the codes that code 160 sends again.
constexpr bool IsMovementCode(int code) { return RowOf(code).resentOnSpeed; }

namespace table {
// The stop's command byte after each code, in a small array of its own: the
// stop reads it on every call.
struct StopCommands {
  uint8_t after[kCodeLimit];
};
constexpr StopCommands IndexStopCommands() {
  StopCommands stops{};
  for (const CodeRow& row : kCodeTable) {
    stops.after[row.code] = row.stop == StopAfter::kCommand ? row.command : 0x00;
  }
  return stops;
}
inline constexpr StopCommands kStopCommands = IndexStopCommands();
}  // namespace table

// The command byte of the stop frame that follows `lastCommand`.
constexpr uint8_t StopCommandByte(int lastCommand) {
  const auto index = static_cast<unsigned>(lastCommand);
  return index < kCodeLimit ? table::kStopCommands.after[index] : 0x00;
}

}  // namespace tarvex::protocol

#endif  // TARVEX_PROTOCOL_FRAME_TABLE_H
