/* SPDX-License-Identifier: Apache-2.0 */
/* The example host of example_host.cpp written in C, as many camera
   applications are: load the module at run time, look up its exports, ask
   its name and line defaults, create a driver for one camera, give it its
   address, send commands, run a short preset tour, release the driver and
   unload. C reaches the driver through its table (driver->lpVtbl), with the
   header's CXDrv_ macros, which also hide the 32-bit Windows calling
   convention of the table's functions.

   Usage: example_host_c [MODULE]
   Without MODULE it loads the module its build was configured with. The
   frames go to standard output instead of a serial line. */
#include <stdio.h>

#include "module_loader.h"
#include "tarvex/tarvex.h"
#include "tarvex/tarvex_codes.h"

#ifndef TARVEX_EXAMPLE_MODULE
#define TARVEX_EXAMPLE_MODULE "./Tarvex.so"
#endif

/* The host's send function. It is entered from the thread that calls
   Control and, during a tour, from the driver's worker, possibly at the same
   time: one printf per frame keeps the lines whole. */
static int TARVEX_CDECL PrintFrame(CXDrv* driver, int channel, const unsigned char* frame,
                                   int length, int value) {
  char text[3 * 7 + 1] = "";
  int i;
  (void)driver;
  (void)value;
  for (i = 0; i < length && i < 7; ++i) snprintf(text + 3 * i, 4, " %02X", frame[i]);
  printf("  channel %d:%s\n", channel, text);
  fflush(stdout);
  return 0;
}

/* The five exports, each looked up by name. */
typedef struct Exports {
  FactroyCXDrvFn factory;
  GetDrvInfoFn getDrvInfo;
  GetConnectTypeFn getConnectType;
  GetDefaultComParamFn getDefaultComParam;
  GetUsertypeParamFn getUsertypeParam;
} Exports;

static ExampleFunction Find(void* module, const char* name) {
  char reason[512];
  ExampleFunction function = ExampleFindExport(module, name, reason, sizeof reason);
  if (function == NULL) fprintf(stderr, "example_host_c: %s\n", reason);
  return function;
}

static int FindExports(void* module, Exports* exports) {
  ExampleFunction found[5];
  static const char* const names[5] = {"FactroyCXDrv", "GetDrvInfo", "GetConnectType",
                                       "GetDefaultComParam", "GetUsertypeParam"};
  int i;
  for (i = 0; i < 5; ++i)
    if ((found[i] = Find(module, names[i])) == NULL) return 0;
  exports->factory = (FactroyCXDrvFn)found[0];
  exports->getDrvInfo = (GetDrvInfoFn)found[1];
  exports->getConnectType = (GetConnectTypeFn)found[2];
  exports->getDefaultComParam = (GetDefaultComParamFn)found[3];
  exports->getUsertypeParam = (GetUsertypeParamFn)found[4];
  return 1;
}

static void ShowModule(const Exports* exports) {
  char name[128]; /* the name is at most 128 bytes with its terminator */
  ComParam line;
  int kind;
  exports->getDrvInfo(name, NULL, NULL);
  exports->getDefaultComParam(&line);
  printf("name: %s\n", name);
  kind = exports->getConnectType();
  printf("connection kind: %d%s\n", kind, kind == 1 ? " (serial line)" : "");
  printf("line: %u bit/s, parity %c, %u data bits, %u stop bit\n", (unsigned)line.baudRate,
         line.parity, (unsigned)line.dataBits, (unsigned)line.stopBits);
  printf("user type: %d\n", exports->getUsertypeParam(0, 0, 0, 0));
}

static void SendCommands(CXDrv* camera) {
  unsigned char speed[2] = {0x32, 0x64};
  unsigned char preset[4] = {3, 0, 0, 0};
  const uint16_t* speedWord;
  printf("code 1 (up):\n");
  CXDrv_Control(camera, TARVEX_CODE_UP, NULL, 0);
  /* Code 160 saves the speed in ini/PTZ.ini when the folder ini exists
     below the working directory, and sends the move again at the new
     speed. */
  printf("code 160 (speed 0x6432):\n");
  CXDrv_Control(camera, TARVEX_CODE_SET_SPEED, speed, 2);
  printf("code 16 (stop):\n");
  CXDrv_Control(camera, TARVEX_CODE_STOP, NULL, 0);
  printf("code 25 (recall preset 3):\n");
  CXDrv_Control(camera, TARVEX_CODE_PRESET_RECALL, preset, 4);
  speedWord = (const uint16_t*)CXDrv_GetParam(camera, 1, 0);
  printf("speed word: 0x%04X\n", (unsigned)*speedWord);
}

/* Preset 3 for 1 s, then preset 7 for 0 s, round and round: preset 3 after
   about 41 ms, then 7 and 3 together a second later. */
static void RunTour(CXDrv* camera) {
  /* The count byte, then the entries. */
  struct {
    unsigned char count;
    struct TarvexTourEntry entries[2];
  } list = {2, {{3, 0x10, 0x20, 1}, {7, 0x4E, 0x4E, 0}}};
  void* const* thread;
  int result;
  printf("code 161 (tour of presets 3 and 7):\n");
  result = CXDrv_Control(camera, TARVEX_CODE_TOUR_START, &list, (int)sizeof list);
  if (result != TARVEX_OK) {
    printf("  no tour: result %d\n", result);
    return;
  }
  thread = (void* const*)CXDrv_GetParam(camera, 2, 0);
  printf("  tour worker running: %s\n", *thread != NULL ? "yes" : "no");
  ExampleSleep(1300);
  CXDrv_Control(camera, TARVEX_CODE_TOUR_STOP, NULL, 0);
  printf("code 162 (tour stopped): worker running: %s\n", *thread != NULL ? "yes" : "no");
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : TARVEX_EXAMPLE_MODULE;
  char reason[512];
  Exports exports;
  CXDrv* camera = NULL;
  void* module = ExampleLoadModule(path, reason, sizeof reason);
  if (module == NULL) {
    fprintf(stderr, "example_host_c: cannot load the module: %s\n", reason);
    return 1;
  }
  if (!FindExports(module, &exports)) {
    ExampleUnloadModule(module, reason, sizeof reason);
    return 1;
  }
  ShowModule(&exports);

  /* Camera 5 (its key in ini/PTZ.ini), which sends through PrintFrame. */
  if (exports.factory(&camera, 5, 0, PrintFrame, 0) == NULL) {
    fprintf(stderr, "example_host_c: no memory for a driver\n");
    ExampleUnloadModule(module, reason, sizeof reason);
    return 1;
  }
  CXDrv_SetAddress(camera, /* channel */ 5, /* address */ 0x17, 0);
  SendCommands(camera);
  RunTour(camera);

  /* Every driver is released before the module is unloaded. */
  CXDrv_Release(camera);
  if (ExampleUnloadModule(module, reason, sizeof reason) != 0) {
    fprintf(stderr, "example_host_c: cannot unload the module: %s\n", reason);
    return 1;
  }
  printf("driver released, module unloaded\n");
  return 0;
}
