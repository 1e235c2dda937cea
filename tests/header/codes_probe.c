/* SPDX-License-Identifier: Apache-2.0 */
/* Uses every name of tarvex_codes.h as a C host does, so that the C
 * compilers' warnings see all of it. Compiled, never run. */
#include "tarvex/tarvex_codes.h"

#define PROBE_ROW_(code, name, word, command, bits, d1, d2, d3, stops, moves) \
  {word, code, command, bits, {TARVEX_DATA_##d1, TARVEX_DATA_##d2, TARVEX_DATA_##d3}, stops, moves},

struct ProbeRow {
  const char* word;
  int code;
  int command;
  int bits;
  enum TarvexData data[3];
  int stops;
  int moves;
};

static const struct ProbeRow kRows[] = {TARVEX_FRAME_CODES(PROBE_ROW_)};

#define PROBE_GROUP_(command, name, short_name, words, moves, stop) \
  {short_name, words, TARVEX_GROUP_##name, TARVEX_MOVES_##moves, stop, command},

struct ProbeGroup {
  const char* name;
  const char* words;
  enum TarvexGroup command;
  enum TarvexMoves moves;
  int stop;
  int byte;
};

static const struct ProbeGroup kGroups[] = {TARVEX_GROUPS(PROBE_GROUP_)};

int ProbeCodes(void);
int ProbeCodes(void) {
  struct TarvexTourEntry entry = {1, 0x4E, 0x4E, 5};
  unsigned char block[1 + sizeof entry];
  enum TarvexCode code = TARVEX_CODE_TOUR_START;
  unsigned sum = 0;
  unsigned i;
  block[0] = 1;
  block[1] = entry.preset;
  block[2] = entry.speed_low;
  block[3] = entry.speed_high;
  block[4] = entry.dwell;
  for (i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) sum += (unsigned)kRows[i].code;
  for (i = 0; i < sizeof kGroups / sizeof kGroups[0]; ++i)
    sum += (unsigned)kGroups[i].command + (unsigned)kGroups[i].stop;
  return (int)sum + (int)code + TARVEX_CODE_UP + TARVEX_CODE_TOUR_STOP + TARVEX_FRAME_LENGTH +
         TARVEX_FRAME_SYNC + TARVEX_TOUR_MAX_ENTRIES + block[4];
}
