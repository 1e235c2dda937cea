// SPDX-License-Identifier: Apache-2.0
// The frame encoder under arbitrary host calls. The input is a run of 8-byte
// steps; each may set the address and the speed word, then calls Control:
//
//   0 code (0 to 239 as it stands; 240 and above: bytes 1-4 as a 32-bit code)
//   1 parameter byte 0 | 2 parameter byte 1 | 3 device address
//   4 channel | 5 speed low | 6 speed high
//   7 bit 0: SetAddress(channel | byte 2 << 8, address | byte 1 << 8) first;
//     bit 1: the speed word written through GetParam(1) first
//
// Every frame must have sync 0xEB, the right checksum, the address byte and
// channel of the driver, the command of its code, and go out once per frame
// code; a code that builds no frame sends nothing; an unsupported code
// changes nothing and reads no parameter (it is given none). Code 161 starts
// a tour, which the tour target covers: here it stands for a plain stop.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/ptz_drv.h"
#include "fuzz_check.h"
#include "protocol/frame.h"
#include "tarvex/tarvex.h"
#include "tarvex/tarvex_codes.h"

namespace {

struct Sent {
  CXDrv* driver;
  int channel;
  uint8_t bytes[7];
  int length;
  int value;
};

Sent sent[4];
int sentCount = 0;

int TARVEX_CDECL Record(CXDrv* driver, int channel, const unsigned char* frame, int length,
                        int value) {
  FUZZ_CHECK(sentCount < 4);
  Sent& s = sent[sentCount++];
  s = {driver, channel, {}, length, value};
  FUZZ_CHECK(length == 7);
  std::memcpy(s.bytes, frame, 7);
  return sentCount;  // ignored by the driver, whatever it is
}

// The frame each code must make, from the rows of tarvex_codes.h read
// here on their own rather than through the encoder's compile-time index.
struct ModelRow {
  int code;
  int command;
  int bits;
  int data[3];
  bool stops;
  bool moves;
};
#define TARVEX_MODEL_ROW_(code, name, word, command, bits, d1, d2, d3, stops, moves)        \
  {code,         command,     bits, {TARVEX_DATA_##d1, TARVEX_DATA_##d2, TARVEX_DATA_##d3}, \
   (stops) != 0, (moves) != 0},
constexpr ModelRow kModelRows[] = {TARVEX_FRAME_CODES(TARVEX_MODEL_ROW_)};
#undef TARVEX_MODEL_ROW_

const ModelRow* ModelRowOf(int code) {
  for (const ModelRow& row : kModelRows)
    if (row.code == code) return &row;
  return nullptr;
}

bool IsFrameCode(int code) { return ModelRowOf(code) != nullptr; }
bool IsMove(int code) { return IsFrameCode(code) && ModelRowOf(code)->moves; }
bool TakesPreset(int code) {
  const ModelRow* row = ModelRowOf(code);
  return row != nullptr && row->data[0] == TARVEX_DATA_PRESET;
}

// The stop takes the group of the last frame, or 0x00 after a stop or a
// preset command.
int ExpectedCommand(int code, int lastCommand) {
  const ModelRow& row = *ModelRowOf(code);
  if (code != TARVEX_CODE_STOP) return row.command;
  const ModelRow* last = ModelRowOf(lastCommand);
  return last != nullptr && last->stops ? last->command : 0x00;
}

int ExpectedData(const ModelRow& row, int data, uint16_t speed, uint8_t p0) {
  const int lo = speed & 0xFF;
  const int hi = speed >> 8;
  switch (data) {
    case TARVEX_DATA_BITS:
      return row.bits;
    case TARVEX_DATA_S_LO:
      return lo * 63 / 100;
    case TARVEX_DATA_S_HI:
      return hi * 63 / 100;
    case TARVEX_DATA_L_HI:
      return hi * 8 / 100;
    case TARVEX_DATA_PRESET:
      return p0;
    default:
      return 0;
  }
}

void CheckFrame(const Sent& s, CXDrv* driver, uint32_t addressWord, int code, int lastBefore,
                uint16_t speed, uint8_t p0) {
  FUZZ_CHECK(s.driver == driver);
  FUZZ_CHECK(s.channel == static_cast<int>(addressWord >> 16));
  FUZZ_CHECK(s.length == TARVEX_FRAME_LENGTH && s.value == 100);
  FUZZ_CHECK(s.bytes[0] == TARVEX_FRAME_SYNC);
  FUZZ_CHECK(s.bytes[1] == (addressWord & 0xFF));
  FUZZ_CHECK(s.bytes[6] ==
             static_cast<uint8_t>(s.bytes[1] + s.bytes[2] + s.bytes[3] + s.bytes[4] + s.bytes[5]));
  FUZZ_CHECK(s.bytes[2] == ExpectedCommand(code, lastBefore));
  const ModelRow& row = *ModelRowOf(code);
  for (int i = 0; i < 3; ++i)
    FUZZ_CHECK(s.bytes[3 + i] == ExpectedData(row, row.data[i], speed, p0));
}

void RunStep(CXDrv* driver, tarvex::PtzDrv& drv, const uint8_t* step) {
  int code = step[0];
  if (code >= 0xF0) {
    code = static_cast<int>(static_cast<uint32_t>(step[1]) | step[2] << 8 | step[3] << 16 |
                            static_cast<uint32_t>(step[4]) << 24);
  }
  if (code == TARVEX_CODE_TOUR_START) code = TARVEX_CODE_TOUR_STOP;
  if (step[7] & 1) {
    FUZZ_CHECK(driver->SetAddress(step[4] | step[2] << 8, step[3] | step[1] << 8, -1) == 0);
    FUZZ_CHECK(drv.AddressWord() == (static_cast<uint32_t>(step[4] | step[2] << 8) << 16 |
                                     static_cast<uint32_t>(step[3] | step[1] << 8)));
  }
  if (step[7] & 2) {
    *static_cast<uint16_t*>(driver->GetParam(1, 0)) = static_cast<uint16_t>(step[5] | step[6] << 8);
  }

  const uint32_t address = drv.AddressWord();
  const uint16_t speed = drv.Speed();
  const int last = drv.LastCommand();
  // Exactly the bytes the code may read, so that a read past them is caught.
  uint8_t* parameter = nullptr;
  if (TakesPreset(code)) parameter = new uint8_t[1]{step[1]};
  if (code == TARVEX_CODE_SET_SPEED) parameter = new uint8_t[2]{step[1], step[2]};

  sentCount = 0;
  const int result = driver->Control(code, parameter, step[6]);
  delete[] parameter;

  if (IsFrameCode(code)) {
    FUZZ_CHECK(result == 0 && sentCount == 1 && drv.LastCommand() == code);
    FUZZ_CHECK(drv.Speed() == speed && drv.AddressWord() == address);
    CheckFrame(sent[0], driver, address, code, last, speed, step[1]);
  } else if (code == TARVEX_CODE_SET_SPEED) {
    const auto newSpeed = static_cast<uint16_t>(step[1] | step[2] << 8);
    FUZZ_CHECK(result == 0 && drv.Speed() == newSpeed && drv.LastCommand() == last);
    const bool resends = IsMove(last);
    FUZZ_CHECK(sentCount == (resends ? 1 : 0));
    if (resends) CheckFrame(sent[0], driver, address, last, last, newSpeed, 0);
  } else {
    FUZZ_CHECK(result == (code == TARVEX_CODE_TOUR_STOP ? 0 : 1));
    FUZZ_CHECK(sentCount == 0);
    FUZZ_CHECK(drv.Speed() == speed && drv.LastCommand() == last && drv.AddressWord() == address);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Code 160 saves the speed: with no ini/ folder here the save fails, as it
  // may for a host, and costs no file.
  tarvex::fuzz::EnterScratchDirectory();
  CXDrv* driver = nullptr;
  FUZZ_CHECK(FactroyCXDrv(&driver, 5, 0, &Record, 0) != nullptr);
  auto& drv = *static_cast<tarvex::PtzDrv*>(driver);
  for (size_t at = 0; at + 8 <= size; at += 8) RunStep(driver, drv, data + at);
  driver->Release();
  return 0;
}
