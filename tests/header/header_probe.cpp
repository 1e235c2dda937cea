// SPDX-License-Identifier: Apache-2.0
// Uses every declaration of the host's header the way a host does, so that
// the compilers' warnings see all of it. Compiled, never run.
#include "tarvex/tarvex.h"
#include "tarvex/tarvex_codes.h"

namespace {

int Send(CXDrv* driver, int channel, const unsigned char* frame, int length, int value) {
  return driver != nullptr && channel >= 0 && frame != nullptr && length == 7 && value == 100;
}

// A host's whole session, through the pointer types it looks the exports up
// as.
int Session(FactroyCXDrvFn factory, GetDrvInfoFn getDrvInfo, GetConnectTypeFn getConnectType,
            GetDefaultComParamFn getDefaultComParam, GetUsertypeParamFn getUsertypeParam) {
  char name[128];
  int first = 0;
  int second = 0;
  getDrvInfo(name, &first, &second);
  ComParam line;
  getDefaultComParam(&line);
  if (getConnectType() != 1 || getUsertypeParam(0, 0, 0, 0) != 0) return 1;

  SendProc send = Send;
  CXDrv* driver = nullptr;
  if (factory(&driver, 5, 0, send, 0) == nullptr) return 1;
  driver->SetAddress(5, 0x17, 0);
  unsigned char speed[2] = {0x32, 0x64};
  int result = driver->Control(TARVEX_CODE_SET_SPEED, speed, 2);
  TarvexTourEntry entry = {1, 0x4E, 0x4E, 5};
  unsigned char tour[1 + sizeof entry] = {1, entry.preset, entry.speed_low, entry.speed_high,
                                          entry.dwell};
  result += driver->Control(TARVEX_CODE_TOUR_START, tour, static_cast<int>(sizeof tour));
  result += driver->Control(TARVEX_CODE_UP, nullptr, 0) + TARVEX_FRAME_LENGTH;
#define PROBE_STOP_(command, name, short_name, words, moves, stop) \
  +(TARVEX_MOVES_##moves != 0) * (stop)
  const TarvexGroup group = TARVEX_GROUP_LENS;
  result += group - TARVEX_GROUP_MOVE TARVEX_GROUPS(PROBE_STOP_);
#undef PROBE_STOP_
  if (result == TARVEX_UNSUPPORTED) return 1;
  uint16_t* speedWord = static_cast<uint16_t*>(driver->GetParam(1, 0));
  *speedWord = 0x4E4E;
  void* const* tourThread = static_cast<void* const*>(driver->GetParam(2, 0));
  size_t bits = sizeof line.baudRate + sizeof *speedWord;
  driver->Reserved1();
  result += driver->Reserved4(0, 0) + driver->Reserved5(0, 0) + driver->Reserved6(0, 0);
  const bool ok = driver->GetInstance() != nullptr && *tourThread == nullptr && bits == 6;
  driver->Release();
  return ok ? result : -1;
}

}  // namespace

// Direct calls too, as a host linked against an import library makes them.
int ProbeSession();
int ProbeSession() {
  return Session(FactroyCXDrv, GetDrvInfo, GetConnectType, GetDefaultComParam, GetUsertypeParam);
}
