// Not built yet: codes 161 and 162 answer as unsupported until the tour lands.
#include "tour/tour.h"

#include "driver/ptz_drv.h"

namespace tarvex {

int PtzDrv::StartTour(const unsigned char* /*block*/) noexcept { return TARVEX_UNSUPPORTED; }

void PtzDrv::StopTour() noexcept {
  delete[] tourList;
  tourList = nullptr;
  tourCount = 0;
}

}  // namespace tarvex
