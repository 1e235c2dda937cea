/* SPDX-License-Identifier: Apache-2.0 */
/* Uses every declaration of the host's header the way a C host does, so
   that the compilers' warnings see all of it. Compiled, never run. */
#include "tarvex/tarvex.h"

static int TARVEX_CDECL Send(CXDrv* driver, int channel, const unsigned char* frame, int length,
                             int value) {
  return driver != NULL && channel >= 0 && frame != NULL && length == 7 && value == 100;
}

/* A host's whole session, through the pointer types it looks the exports up
   as. */
static int Session(FactroyCXDrvFn factory, GetDrvInfoFn getDrvInfo, GetConnectTypeFn getConnectType,
                   GetDefaultComParamFn getDefaultComParam, GetUsertypeParamFn getUsertypeParam) {
  char name[128];
  int first = 0;
  int second = 0;
  ComParam line;
  SendProc send = Send;
  CXDrv* driver = NULL;
  unsigned char speed[2] = {0x32, 0x64};
  int result;
  uint16_t* speedWord;
  void* const* tourThread;
  size_t bits;
  int ok;
  getDrvInfo(name, &first, &second);
  getDefaultComParam(&line);
  if (getConnectType() != 1 || getUsertypeParam(0, 0, 0, 0) != 0) return 1;
  if (factory(&driver, 5, 0, send, 0) == NULL) return 1;
  CXDrv_SetAddress(driver, 5, 0x17, 0);
  /* The codes come with tarvex.h. */
  result = CXDrv_Control(driver, TARVEX_CODE_SET_SPEED, speed, 2);
  if (result == TARVEX_UNSUPPORTED) return 1;
  speedWord = (uint16_t*)CXDrv_GetParam(driver, 1, 0);
  *speedWord = 0x4E4E;
  tourThread = (void* const*)CXDrv_GetParam(driver, 2, 0);
  bits = sizeof line.baudRate + sizeof *speedWord;
  ok = CXDrv_GetInstance(driver) != NULL && *tourThread == NULL && bits == 6;
  CXDrv_Release(driver);
  return ok ? result : -1;
}

/* Direct calls too, as a host linked against an import library makes them. */
int ProbeSession(void);
int ProbeSession(void) {
  return Session(FactroyCXDrv, GetDrvInfo, GetConnectType, GetDefaultComParam, GetUsertypeParam);
}
