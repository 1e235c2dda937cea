// The last slot of the driver table as a host built with the Microsoft
// compiler calls it: its one deleting destructor, thiscall on i686.
#include "driver/ptz_drv.h"

namespace tarvex {

// Bit 0 of flags: free the memory too. Other bits (the compiler's array
// form) do not apply: a driver is never made as an array.
void* PtzDrv::DeletingDestructor(unsigned flags) noexcept {
  this->~PtzDrv();
  if ((flags & 1u) != 0) operator delete(this);
  return this;
}

}  // namespace tarvex
