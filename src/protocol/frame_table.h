// The table of host codes that produce frames, one row per code. It lives
// in a header so that Control builds its frame inline: a frame costs a few
// nanoseconds, and a call or two more would be most of it.
#ifndef TARVEX_PROTOCOL_FRAME_TABLE_H
#define TARVEX_PROTOCOL_FRAME_TABLE_H

#include <cstdint>

namespace tarvex::protocol::table {

// Which data bytes a row fills, and from what. `bits` is the row's constant
// for data 1; S and L are the two scalings of a speed byte (frame.h).
enum class Layout : uint8_t {
  kNone,        // not a frame code of this table
  kMove,        // bits, S(lo), S(hi)
  kPanSpeed,    // S(lo), 0, 0
  kBit,         // bits, 0, 0
  kBitLensIn3,  // bits, 0, L(hi)
  kBitLensIn2,  // bits, L(hi), 0
  kPreset,      // the first parameter byte, 0, 0
};

struct CodeRow {
  int code;
  uint8_t command;
  Layout layout;
  uint8_t bits;
};

// Codes 1-8 move (0x80: up 04, down 08, left 02, right 01 and their pairs),
// 9 is the 0x8E speed command, 10-15 work the lens (0x81: one bit each), and
// 25-27 carry a preset number (0x82 recall, 0x83, 0x84). Code 16, the stop,
// has its own rule (StopCommandByte).
inline constexpr CodeRow kCodeTable[] = {
    {1, 0x80, Layout::kMove, 0x04},        {2, 0x80, Layout::kMove, 0x08},
    {3, 0x80, Layout::kMove, 0x02},        {4, 0x80, Layout::kMove, 0x01},
    {5, 0x80, Layout::kMove, 0x06},        {6, 0x80, Layout::kMove, 0x05},
    {7, 0x80, Layout::kMove, 0x0A},        {8, 0x80, Layout::kMove, 0x09},
    {9, 0x8E, Layout::kPanSpeed, 0x00},    {10, 0x81, Layout::kBit, 0x10},
    {11, 0x81, Layout::kBit, 0x20},        {12, 0x81, Layout::kBitLensIn3, 0x08},
    {13, 0x81, Layout::kBitLensIn3, 0x04}, {14, 0x81, Layout::kBitLensIn2, 0x01},
    {15, 0x81, Layout::kBitLensIn2, 0x02}, {25, 0x82, Layout::kPreset, 0x00},
    {26, 0x83, Layout::kPreset, 0x00},     {27, 0x84, Layout::kPreset, 0x00},
};

inline constexpr int kTableCodes = 28;

// The same rows indexed by code, so that a frame is built from one lookup.
struct IndexedRow {
  uint8_t command;
  Layout layout;
  uint8_t bits;
};
struct IndexedTable {
  IndexedRow row[kTableCodes];
};
constexpr IndexedTable IndexByCode() {
  IndexedTable table{};
  for (const CodeRow& row : kCodeTable) table.row[row.code] = {row.command, row.layout, row.bits};
  return table;
}
inline constexpr IndexedTable kRows = IndexByCode();

}  // namespace tarvex::protocol::table

#endif  // TARVEX_PROTOCOL_FRAME_TABLE_H
