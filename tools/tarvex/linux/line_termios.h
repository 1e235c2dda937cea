// SPDX-License-Identifier: Apache-2.0
// The line's speed and character size as termios spells them, one table
// each for the serial line and the simulated head's pseudo-terminal.
#ifndef TARVEX_TOOLS_LINUX_LINE_TERMIOS_H
#define TARVEX_TOOLS_LINUX_LINE_TERMIOS_H

#include <termios.h>

#include <cstdint>

namespace tarvex::cli::platform {

struct LineSpeed {
  uint32_t rate;  // bit/s
  speed_t constant;
};
inline constexpr LineSpeed kLineSpeeds[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                                            {9600, B9600},   {19200, B19200},   {38400, B38400},
                                            {57600, B57600}, {115200, B115200}, {230400, B230400}};

struct CharacterSize {
  int dataBits;
  tcflag_t flag;  // within CSIZE
};
inline constexpr CharacterSize kCharacterSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

// B0 when termios has no constant for the rate.
inline speed_t SpeedConstant(uint32_t rate) {
  for (const LineSpeed& speed : kLineSpeeds)
    if (speed.rate == rate) return speed.constant;
  return B0;
}

// 0 when the constant is none of the table's.
inline uint32_t SpeedRate(speed_t constant) {
  for (const LineSpeed& speed : kLineSpeeds)
    if (speed.constant == constant) return speed.rate;
  return 0;
}

// 0 when termios has no size of that many bits.
inline tcflag_t CharacterSizeFlag(int dataBits) {
  for (const CharacterSize& size : kCharacterSizes)
    if (size.dataBits == dataBits) return size.flag;
  return 0;
}

// The data bits of c_cflag's CSIZE field, which has a value for each size.
inline int CharacterSizeBits(tcflag_t cflag) {
  for (const CharacterSize& size : kCharacterSizes)
    if (size.flag == (cflag & CSIZE)) return size.dataBits;
  return 8;
}

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_LINUX_LINE_TERMIOS_H
