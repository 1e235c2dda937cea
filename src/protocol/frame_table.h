// The host's command codes: one row per code that sends a frame, with every
// fact about that code, and the names of the codes that send none. What
// Control asks of a code (is it a frame code, does it read a parameter, is
// it a move, what does a stop after it send) is derived from these rows at
// compile time, never written beside them.
#ifndef TARVEX_PROTOCOL_FRAME_TABLE_H
#define TARVEX_PROTOCOL_FRAME_TABLE_H

#include <cstdint>

namespace tarvex::protocol {

// What a data byte of a frame carries. lo and hi are the bytes of the speed
// word; S and L are its two scalings (frame.h).
enum class Data : uint8_t {
  kZero,
  kBits,       // the row's bits
  kSLo,        // S(lo), the pan speed
  kSHi,        // S(hi), the tilt speed
  kLHi,        // L(hi), the lens speed
  kParameter,  // the first byte at the host's parameter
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

inline constexpr int kCodeSetSpeed = 160;
inline constexpr int kCodeTourStart = 161;
inline constexpr int kCodeTourStop = 162;

// The stop's own command byte comes from the code before it (StopAfter);
// 0x00 here is what it sends when nothing moves.
// clang-format off
inline constexpr CodeRow kCodeTable[] = {
  // code name         command bits data 1            data 2       data 3       stop after           160 re-sends
  {  1, "up",          0x80,   0x04, Data::kBits,      Data::kSLo,  Data::kSHi,  StopAfter::kCommand, true},
  {  2, "down",        0x80,   0x08, Data::kBits,      Data::kSLo,  Data::kSHi,  StopAfter::kCommand, true},
  {  3, "left",        0x80,   0x02, Data::kBits,      Data::kSLo,  Data::kSHi,  StopAfter::kCommand, true},
  {  4, "right",       0x80,   0x01, Data::kBits,      Data::kSLo,  Data::kSHi,  StopAfter::kCommand, true},
  {  5, "up-left",     0x80,   0x06, Data::kBits,      Data::kSLo,  Data::kSHi,  StopAfter::kCommand, true},
  {  6, "up-right",    0x80,   0x05, Data::kBits,      Data::kSLo,  Data::kSHi,  StopAfter::kCommand, true},
  {  7, "down-left",   0x80,   0x0A, Data::kBits,      Data::kSLo,  Data::kSHi,  StopAfter::kCommand, true},
  {  8, "down-right",  0x80,   0x09, Data::kBits,      Data::kSLo,  Data::kSHi,  StopAfter::kCommand, true},
  {  9, "speed 0x8E",  0x8E,   0x00, Data::kSLo,       Data::kZero, Data::kZero, StopAfter::kCommand, false},
  { 10, "lens 0x10",   0x81,   0x10, Data::kBits,      Data::kZero, Data::kZero, StopAfter::kCommand, false},
  { 11, "lens 0x20",   0x81,   0x20, Data::kBits,      Data::kZero, Data::kZero, StopAfter::kCommand, false},
  { 12, "lens 0x08",   0x81,   0x08, Data::kBits,      Data::kZero, Data::kLHi,  StopAfter::kCommand, false},
  { 13, "lens 0x04",   0x81,   0x04, Data::kBits,      Data::kZero, Data::kLHi,  StopAfter::kCommand, false},
  { 14, "lens 0x01",   0x81,   0x01, Data::kBits,      Data::kLHi,  Data::kZero, StopAfter::kCommand, false},
  { 15, "lens 0x02",   0x81,   0x02, Data::kBits,      Data::kLHi,  Data::kZero, StopAfter::kCommand, false},
  { 16, "stop",        0x00,   0x00, Data::kZero,      Data::kZero, Data::kZero, StopAfter::kZero,    false},
  { 25, "recall",      0x82,   0x00, Data::kParameter, Data::kZero, Data::kZero, StopAfter::kZero,    false},
  { 26, "preset 0x83", 0x83,   0x00, Data::kParameter, Data::kZero, Data::kZero, StopAfter::kZero,    false},
  { 27, "preset 0x84", 0x84,   0x00, Data::kParameter, Data::kZero, Data::kZero, StopAfter::kZero,    false},
};
// clang-format on

namespace table {

constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// The code of the row with this name, or 0 when there is none.
constexpr int CodeNamed(const char* name) {
  for (const CodeRow& row : kCodeTable) {
    if (SameName(row.name, name)) return row.code;
  }
  return 0;
}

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

inline constexpr int kCodeStop = table::CodeNamed("stop");
inline constexpr int kCodePresetRecall = table::CodeNamed("recall");
static_assert(kCodeStop != 0 && kCodePresetRecall != 0, "the table names both");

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
