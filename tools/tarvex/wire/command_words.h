// SPDX-License-Identifier: Apache-2.0
// The words of a tarvex command line that CLI11 leaves to us: numbers,
// host commands (`1`, `25:42`, `stop`, `speed:50,100`), tour entries and
// hexadecimal frames. Pure; bad input throws UsageError with a message that
// names what was wrong.
#ifndef TARVEX_TOOLS_COMMAND_WORDS_H
#define TARVEX_TOOLS_COMMAND_WORDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "wire/errors.h"

namespace tarvex::cli {

// A decimal number, or hexadecimal with 0x, within [min, max]. `what` names
// the input in the message ("--address", "preset").
long long ParseNumber(const std::string& what, const std::string& text, long long min,
                      long long max);
// Like ParseNumber, unsigned 64-bit.
uint64_t ParseUnsigned64(const std::string& what, const std::string& text);

// One host command for CXDrv::Control: the code and the bytes its parameter
// points at (empty: a null parameter).
struct HostCommand {
  std::string word;  // as written
  int code = 0;
  std::vector<uint8_t> parameter;
  double holdSeconds = -1;  // a timed move (`up@500ms`): its stop after this long
};

// One host code as the tool knows it: the name a technician may type for
// it (empty when there is none), the frame's command byte, its data bytes
// and what the code needs from the host.
struct CodeWord {
  int code;
  std::string name;
  std::string command;
  std::string data;
  std::string needs;
};
// Every code the module acts on, in order, from the table of codes; the
// parser takes its names.
const std::vector<CodeWord>& CodeWords();

// `CODE`, `CODE:VALUE`, a movement name (`up`, `down`, `left`, `right`,
// `up-left`, `up-right`, `down-left`, `down-right`: codes 1 to 8), `stop`
// (16), `recall:N` (25), `speed:LO,HI` (160).
// Codes 25 to 27 need a value 0 to 255, passed as a 4-byte little-endian
// integer; 160 needs 0 to 65535 (two bytes, low first); other codes take
// none. 161 is refused: its list comes from `tarvex tour`. Names in any
// letter case; a number is a host code (0x10 is code 16), never negative.
// A move (codes 1 to 15) may end in @TIME (`up@500ms`, `10@2s`): the
// move, then its stop after that time.
HostCommand ParseHostCommand(const std::string& word);

// The candidate closest to `typed` (letter case aside) when it is a near
// miss (one or two letters wrong, missing or extra), else empty.
std::string NearMiss(const std::string& typed, const std::vector<std::string>& candidates);

// `PRESET:SPEED:DWELL` entries (preset 0-255, speed 0-65535, dwell seconds
// 0-255) packed as the block of code 161: a count byte, then per entry the
// preset, the speed low byte first and the dwell.
std::vector<uint8_t> BuildTourBlock(const std::vector<std::string>& entries);

// Hexadecimal frame text, in one or several arguments; blanks, ':', '-' and
// ',' between bytes are allowed, as is a leading 0x.
std::vector<uint8_t> ParseHexBytes(const std::vector<std::string>& words);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_COMMAND_WORDS_H
