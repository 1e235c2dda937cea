// SPDX-License-Identifier: Apache-2.0
// The identification exports and the attach step. They keep no state of their
// own and may be called from any thread.
#include <cstring>

#include "driver/speed_store.h"
#include "module/module.h"
#include "platform/module_handle.h"
#include "tarvex/tarvex.h"

namespace tarvex {

void* moduleInstance = nullptr;

bool OnProcessAttach(void* instance) noexcept {
  moduleInstance = instance;
  FixSettingsFileAtLoad();
  return GetConnectType() != 0;
}

}  // namespace tarvex

extern "C" {

int TARVEX_CDECL GetDrvInfo(char* name, int* first, int* second) noexcept {
  if (name != nullptr) {
    tarvex::platform::LoadModuleString(tarvex::moduleInstance, tarvex::kDisplayNameId, name,
                                       tarvex::kDisplayNameBufferSize);
  }
  if (first != nullptr) *first = 0;
  if (second != nullptr) *second = 0;
  return 1;
}

int TARVEX_CDECL GetConnectType(void) noexcept { return 1; }

void TARVEX_CDECL GetDefaultComParam(ComParam* record) noexcept {
  // Field by field: the record is the host's, and nothing past byte 15 of it
  // is ours to touch.
  record->baudRate = 9600;
  record->parity = 'N';
  record->dataBits = 8;
  record->stopBits = 1;
  record->auxByte = 0;
  record->auxWord1 = 1;
  record->auxWord2 = 0xFFFF;
  record->auxDword = 0;
}

int TARVEX_CDECL GetUsertypeParam(int, int, int, int) noexcept { return 0; }

}  // extern "C"
