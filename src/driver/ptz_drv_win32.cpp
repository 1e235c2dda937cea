// SPDX-License-Identifier: Apache-2.0
// The last slot of the driver table as a host built with the Microsoft
// compiler calls it: its one deleting destructor, thiscall on i686, which
// `delete` on a CXDrv* reaches. Only compilers that lay the table out in
// another way declare the slot by hand (tarvex.h); for the others this file
// is empty and the slot is the compiler's own.
#include "driver/ptz_drv.h"

#if TARVEX_DELETING_DESTRUCTOR_SLOT
namespace tarvex {

// A host that deletes a driver means what Release means: the tour stops
// first, and the memory goes back once a worker that could not be waited
// for has let go of it too (freeing it here would leave that worker on freed
// memory). Without bit 0 (a destructor called by name, never a delete) the
// driver is ended all the same: its memory is the module's to free.
void* PtzDrv::DeletingDestructor(unsigned /*flags*/) noexcept {
  Release();
  return this;
}

}  // namespace tarvex
#endif
