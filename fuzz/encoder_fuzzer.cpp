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

// The command byte each frame code must carry, from the protocol's own
// table rather than the encoder's. The stop takes the group of the last
// frame, or 0x00 after a stop or a preset command.
int ExpectedCommand(int code, int lastCommand) {
  if (code >= 1 && code <= 8) return 0x80;
  if (code == 9) return 0x8E;
  if (code >= 10 && code <= 15) return 0x81;
  if (code >= 25 && code <= 27) return 0x82 + (code - 25);
  if (code == 16 && lastCommand >= 1 && lastCommand <= 15) return ExpectedCommand(lastCommand, 0);
  return 0x00;
}

bool IsFrameCode(int code) { return (code >= 1 && code <= 16) || (code >= 25 && code <= 27); }

void CheckFrame(const Sent& s, CXDrv* driver, uint32_t addressWord, int code, int lastBefore,
                uint8_t p0) {
  FUZZ_CHECK(s.driver == driver);
  FUZZ_CHECK(s.channel == static_cast<int>(addressWord >> 16));
  FUZZ_CHECK(s.length == 7 && s.value == 100);
  FUZZ_CHECK(s.bytes[0] == 0xEB);
  FUZZ_CHECK(s.bytes[1] == (addressWord & 0xFF));
  FUZZ_CHECK(s.bytes[6] ==
             static_cast<uint8_t>(s.bytes[1] + s.bytes[2] + s.bytes[3] + s.bytes[4] + s.bytes[5]));
  FUZZ_CHECK(s.bytes[2] == ExpectedCommand(code, lastBefore));
  if (code == 16) FUZZ_CHECK(s.bytes[3] == 0 && s.bytes[4] == 0 && s.bytes[5] == 0);
  if (code >= 25) FUZZ_CHECK(s.bytes[3] == p0 && s.bytes[4] == 0 && s.bytes[5] == 0);
}

void RunStep(CXDrv* driver, tarvex::PtzDrv& drv, const uint8_t* step) {
  int code = step[0];
  if (code >= 0xF0) {
    code = static_cast<int>(static_cast<uint32_t>(step[1]) | step[2] << 8 | step[3] << 16 |
                            static_cast<uint32_t>(step[4]) << 24);
  }
  if (code == 161) code = 162;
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
  if (code >= 25 && code <= 27) parameter = new uint8_t[1]{step[1]};
  if (code == 160) parameter = new uint8_t[2]{step[1], step[2]};

  sentCount = 0;
  const int result = driver->Control(code, parameter, step[6]);
  delete[] parameter;

  if (IsFrameCode(code)) {
    FUZZ_CHECK(result == 0 && sentCount == 1 && drv.LastCommand() == code);
    FUZZ_CHECK(drv.Speed() == speed && drv.AddressWord() == address);
    CheckFrame(sent[0], driver, address, code, last, step[1]);
  } else if (code == 160) {
    const auto newSpeed = static_cast<uint16_t>(step[1] | step[2] << 8);
    FUZZ_CHECK(result == 0 && drv.Speed() == newSpeed && drv.LastCommand() == last);
    const bool resends = last >= 1 && last <= 8;
    FUZZ_CHECK(sentCount == (resends ? 1 : 0));
    if (resends) CheckFrame(sent[0], driver, address, last, last, 0);
  } else {
    FUZZ_CHECK(result == (code == 162 ? 0 : 1));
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
