/* SPDX-License-Identifier: Apache-2.0 */
/* The host's command codes and the frames they make, as one table. A host
 * writes TARVEX_CODE_UP rather than 1; the module's encoder, the tarvex
 * tool's words, decoder and `codes`, its simulated head and the tests all
 * expand the same rows, so a code added here is added everywhere.
 *
 * Plain C (C99 and later) and C++11 and later; it needs no other header.
 *
 * A frame is TARVEX_FRAME_LENGTH bytes: sync (0xEB), the low byte of the
 * device address, the command byte, three data bytes, and the sum of bytes 1
 * to 5 modulo 256. lo and hi are the bytes of the camera's speed word,
 * S(v) = v*63/100 and L(v) = v*8/100.
 *
 * The table below is checked against this table by a test (and so are the
 * README's and the man page's):
 *
 * <codes>
 * Code | Name                       | Command | Data 1, 2, 3           | Stop after it
 * 1    | TARVEX_CODE_UP             | 0x80    | 0x04, S(lo), S(hi)     | 0x80
 * 2    | TARVEX_CODE_DOWN           | 0x80    | 0x08, S(lo), S(hi)     | 0x80
 * 3    | TARVEX_CODE_LEFT           | 0x80    | 0x02, S(lo), S(hi)     | 0x80
 * 4    | TARVEX_CODE_RIGHT          | 0x80    | 0x01, S(lo), S(hi)     | 0x80
 * 5    | TARVEX_CODE_UP_LEFT        | 0x80    | 0x06, S(lo), S(hi)     | 0x80
 * 6    | TARVEX_CODE_UP_RIGHT       | 0x80    | 0x05, S(lo), S(hi)     | 0x80
 * 7    | TARVEX_CODE_DOWN_LEFT      | 0x80    | 0x0A, S(lo), S(hi)     | 0x80
 * 8    | TARVEX_CODE_DOWN_RIGHT     | 0x80    | 0x09, S(lo), S(hi)     | 0x80
 * 9    | TARVEX_CODE_PAN_SPEED      | 0x8E    | S(lo), 0x00, 0x00      | 0x8E
 * 10   | TARVEX_CODE_ZOOM_IN        | 0x81    | 0x10, 0x00, 0x00       | 0x81
 * 11   | TARVEX_CODE_ZOOM_OUT       | 0x81    | 0x20, 0x00, 0x00       | 0x81
 * 12   | TARVEX_CODE_FOCUS_FAR      | 0x81    | 0x08, 0x00, L(hi)      | 0x81
 * 13   | TARVEX_CODE_FOCUS_NEAR     | 0x81    | 0x04, 0x00, L(hi)      | 0x81
 * 14   | TARVEX_CODE_IRIS_OPEN      | 0x81    | 0x01, L(hi), 0x00      | 0x81
 * 15   | TARVEX_CODE_IRIS_CLOSE     | 0x81    | 0x02, L(hi), 0x00      | 0x81
 * 16   | TARVEX_CODE_STOP           | (last)  | 0x00, 0x00, 0x00       | 0x00
 * 25   | TARVEX_CODE_PRESET_RECALL  | 0x82    | preset, 0x00, 0x00     | 0x00
 * 26   | TARVEX_CODE_PRESET_STORE   | 0x83    | preset, 0x00, 0x00     | 0x00
 * 27   | TARVEX_CODE_PRESET_CLEAR   | 0x84    | preset, 0x00, 0x00     | 0x00
 * 160  | TARVEX_CODE_SET_SPEED      | -       | (no frame)             | -
 * 161  | TARVEX_CODE_TOUR_START     | -       | (no frame)             | -
 * 162  | TARVEX_CODE_TOUR_STOP      | -       | (no frame)             | -
 * </codes>
 *
 * The stop (16) carries the command byte of the group the last code moved
 * ("(last)"): the last column. The names of codes 9 to 15 and 26, 27 are
 * what a usual head does with those frames; the module only sends them. */
#ifndef TARVEX_TARVEX_CODES_H
#define TARVEX_TARVEX_CODES_H

#define TARVEX_FRAME_LENGTH 7
#define TARVEX_FRAME_SYNC 0xEB

/* What a data byte of a frame carries (the DATA columns of the rows). */
enum TarvexData {
  TARVEX_DATA_ZERO = 0,  /* 0x00 */
  TARVEX_DATA_BITS = 1,  /* the row's bits */
  TARVEX_DATA_S_LO = 2,  /* S(lo), the pan speed */
  TARVEX_DATA_S_HI = 3,  /* S(hi), the tilt speed */
  TARVEX_DATA_L_HI = 4,  /* L(hi), the lens speed */
  TARVEX_DATA_PRESET = 5 /* the first byte at Control's parameter */
};

/* One row per code that sends a frame:
 *   ROW(code, NAME, word, command, bits, data1, data2, data3, stops, moves)
 * NAME makes TARVEX_CODE_NAME; word is the code's name in words (the tool's
 * name for it, "" when it has none); data1 to data3 are TarvexData names
 * without the prefix; stops is 1 when a stop right after the code sends this
 * row's command byte (0: 0x00); moves is 1 for the moves, which code 160
 * sends again with the new speed. */
#define TARVEX_FRAME_CODES(ROW)                                          \
  ROW(1, UP, "up", 0x80, 0x04, BITS, S_LO, S_HI, 1, 1)                   \
  ROW(2, DOWN, "down", 0x80, 0x08, BITS, S_LO, S_HI, 1, 1)               \
  ROW(3, LEFT, "left", 0x80, 0x02, BITS, S_LO, S_HI, 1, 1)               \
  ROW(4, RIGHT, "right", 0x80, 0x01, BITS, S_LO, S_HI, 1, 1)             \
  ROW(5, UP_LEFT, "up-left", 0x80, 0x06, BITS, S_LO, S_HI, 1, 1)         \
  ROW(6, UP_RIGHT, "up-right", 0x80, 0x05, BITS, S_LO, S_HI, 1, 1)       \
  ROW(7, DOWN_LEFT, "down-left", 0x80, 0x0A, BITS, S_LO, S_HI, 1, 1)     \
  ROW(8, DOWN_RIGHT, "down-right", 0x80, 0x09, BITS, S_LO, S_HI, 1, 1)   \
  ROW(9, PAN_SPEED, "pan-speed", 0x8E, 0x00, S_LO, ZERO, ZERO, 1, 0)     \
  ROW(10, ZOOM_IN, "zoom-in", 0x81, 0x10, BITS, ZERO, ZERO, 1, 0)        \
  ROW(11, ZOOM_OUT, "zoom-out", 0x81, 0x20, BITS, ZERO, ZERO, 1, 0)      \
  ROW(12, FOCUS_FAR, "focus-far", 0x81, 0x08, BITS, ZERO, L_HI, 1, 0)    \
  ROW(13, FOCUS_NEAR, "focus-near", 0x81, 0x04, BITS, ZERO, L_HI, 1, 0)  \
  ROW(14, IRIS_OPEN, "iris-open", 0x81, 0x01, BITS, L_HI, ZERO, 1, 0)    \
  ROW(15, IRIS_CLOSE, "iris-close", 0x81, 0x02, BITS, L_HI, ZERO, 1, 0)  \
  ROW(16, STOP, "stop", 0x00, 0x00, ZERO, ZERO, ZERO, 0, 0)              \
  ROW(25, PRESET_RECALL, "recall", 0x82, 0x00, PRESET, ZERO, ZERO, 0, 0) \
  ROW(26, PRESET_STORE, "store", 0x83, 0x00, PRESET, ZERO, ZERO, 0, 0)   \
  ROW(27, PRESET_CLEAR, "forget", 0x84, 0x00, PRESET, ZERO, ZERO, 0, 0)

/* The codes that send no frame of their own: ROW(code, NAME, word). */
#define TARVEX_OTHER_CODES(ROW)      \
  ROW(160, SET_SPEED, "speed")       \
  ROW(161, TOUR_START, "tour-start") \
  ROW(162, TOUR_STOP, "tour-stop")

/* What a group's frames set moving (bits), until the group is stopped. */
enum TarvexMoves {
  TARVEX_MOVES_NOTHING = 0,
  TARVEX_MOVES_PAN = 1,
  TARVEX_MOVES_TILT = 2,
  TARVEX_MOVES_PAN_TILT = 3,
  TARVEX_MOVES_LENS = 4 /* zoom, focus and iris */
};

/* One row per command byte of the frames above, its group:
 *   GROUP(command, NAME, name, words, moves, stop)
 * NAME makes TARVEX_GROUP_NAME; name is the group's short name (as the
 * tool's decoder shows it) and words what it drives; moves is a TarvexMoves
 * name without the prefix; stop is the command byte of the frame, with
 * data 0x00, 0x00, 0x00, that stops the group (0x00, the stop of
 * everything, for a group that moves nothing). The groups that move come
 * first, in the order a server stops them when any may move. */
#define TARVEX_GROUPS(GROUP)                                           \
  GROUP(0x80, MOVE, "move", "pan and tilt", PAN_TILT, 0x80)            \
  GROUP(0x81, LENS, "lens", "lens", LENS, 0x81)                        \
  GROUP(0x8E, PAN_SPEED, "0x8E", "pan speed", PAN, 0x8E)               \
  GROUP(0x82, PRESET_RECALL, "preset", "preset recall", NOTHING, 0x00) \
  GROUP(0x83, PRESET_STORE, "preset", "preset store", NOTHING, 0x00)   \
  GROUP(0x84, PRESET_CLEAR, "preset", "preset clear", NOTHING, 0x00)   \
  GROUP(0x00, STOP, "stop", "stop", NOTHING, 0x00)

#define TARVEX_CODE_ENUM_FRAME_(code, name, word, command, bits, d1, d2, d3, stops, moves) \
  TARVEX_CODE_##name = code,
#define TARVEX_CODE_ENUM_OTHER_(code, name, word) TARVEX_CODE_##name = code,

/* The host command codes, for CXDrv::Control. */
enum TarvexCode {
  TARVEX_FRAME_CODES(TARVEX_CODE_ENUM_FRAME_) TARVEX_OTHER_CODES(TARVEX_CODE_ENUM_OTHER_)
      TARVEX_CODE_NONE = 0 /* no code: every other value is unsupported too */
};

#undef TARVEX_CODE_ENUM_FRAME_
#undef TARVEX_CODE_ENUM_OTHER_

#define TARVEX_GROUP_ENUM_(command, name, short_name, words, moves, stop) \
  TARVEX_GROUP_##name = command,

/* The command bytes of the groups (a trailing comma is valid C99 and C++11). */
enum TarvexGroup { TARVEX_GROUPS(TARVEX_GROUP_ENUM_) };

#undef TARVEX_GROUP_ENUM_

/* The parameter of TARVEX_CODE_TOUR_START: a count byte (1 to
 * TARVEX_TOUR_MAX_ENTRIES), then that many entries laid out as this. */
#define TARVEX_TOUR_MAX_ENTRIES 255
struct TarvexTourEntry {
  unsigned char preset;
  unsigned char speed_low;  /* the speed word during the recall, low byte */
  unsigned char speed_high; /* and its high byte */
  unsigned char dwell;      /* seconds until the next entry's recall */
};

#endif /* TARVEX_TARVEX_CODES_H */
