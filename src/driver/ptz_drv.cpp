// The driver object's operations other than Control, and the factory export.
#include "driver/ptz_drv.h"

#include <cstdlib>

#include "driver/speed_store.h"
#include "module/module.h"
#include "platform/testing.h"

namespace tarvex {
namespace {

constexpr int kParamSpeedWord = 1;
constexpr int kParamTourThread = 2;

}  // namespace

void* PtzDrv::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (platform::testing::AllocationFails()) return nullptr;
  return std::malloc(size);
}

void PtzDrv::operator delete(void* memory) noexcept { std::free(memory); }

PtzDrv::PtzDrv(uint64_t id, SendProc send, uint16_t speed) noexcept
    : deviceId(id), SpeedWord(speed), sendProc(send) {}

PtzDrv::~PtzDrv() {
  CloseRetiredTours();
  delete[] ownedBuffer;
  ownedBuffer = nullptr;
}

void PtzDrv::Release() noexcept {
  // Called from inside a tour step's SendProc: no later stop will wait for
  // that worker, so its code must stay mapped for it to come back to.
  if (StopTour()) platform::KeepModuleForAbandonedThread();
  DropReference();
}

void PtzDrv::DropReference() noexcept {
  if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void PtzDrv::Reserved1() noexcept {}

void* PtzDrv::GetInstance() noexcept { return moduleInstance; }

int PtzDrv::SetAddress(int channel, int address, int /*third*/) noexcept {
  uint32_t word =
      (static_cast<uint32_t>(channel) & 0xFFFFu) << 16 | (static_cast<uint32_t>(address) & 0xFFFFu);
  addressWord.store(word, std::memory_order_relaxed);
  return 0;
}

int PtzDrv::Reserved4(int, int) noexcept { return 1; }
int PtzDrv::Reserved5(int, int) noexcept { return 1; }
int PtzDrv::Reserved6(int, int) noexcept { return 0; }

void* PtzDrv::GetParam(int kind, int /*second*/) noexcept {
  switch (kind) {
    case kParamSpeedWord:
      return &SpeedWord;
    case kParamTourThread:
      return &tourThread;
    default:
      return nullptr;
  }
}

}  // namespace tarvex

extern "C" CXDrv* TARVEX_CDECL FactroyCXDrv(CXDrv** outSlot, unsigned idLow, unsigned idHigh,
                                            SendProc send, int /*ignored*/) noexcept {
  const uint64_t deviceId = static_cast<uint64_t>(idHigh) << 32 | idLow;
  // The allocation comes first: when it fails, the initialiser (and with it
  // the settings read) is not evaluated.
  CXDrv* driver = new (std::nothrow) tarvex::PtzDrv(deviceId, send, tarvex::LoadSpeed(deviceId));
  *outSlot = driver;
  return driver;
}
