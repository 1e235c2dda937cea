// SPDX-License-Identifier: Apache-2.0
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

namespace {

// Set by a destructor that leaves the memory to a tour worker, for the
// operator delete that follows it on the same thread.
thread_local bool memoryLeftToWorker = false;

}  // namespace

void PtzDrv::operator delete(void* memory) noexcept {
  if (memoryLeftToWorker) {
    memoryLeftToWorker = false;
    return;
  }
  std::free(memory);
}

PtzDrv::PtzDrv(uint64_t id, SendProc send, uint16_t speed) noexcept
    : deviceId(id), SpeedWord(speed), sendProc(send) {}

// Reached from DropReference once nothing holds the driver, or from a host's
// own delete through the virtual destructor where the table has the
// compiler's destructors (Linux). A delete means what Release means, as on
// Windows: the tour stops first, and a worker that could not be waited for
// (still inside SendProc, which may still call this driver) keeps the
// memory until it is back; its last reference then frees it.
PtzDrv::~PtzDrv() {
  if (!lastReferenceGone.load(std::memory_order_relaxed)) {
    if (StopTour()) platform::KeepModuleForAbandonedThread();
    deletedByHost.store(true, std::memory_order_release);
    if (references.fetch_sub(1, std::memory_order_acq_rel) != 1) memoryLeftToWorker = true;
  }
  // A worker left running touches neither of these again.
  CloseRetiredTours();
  delete[] ownedBuffer;
  ownedBuffer = nullptr;
}

void PtzDrv::Release() noexcept {
  // Called from inside a tour step's SendProc: no later stop will wait for
  // that worker, so its code must stay mapped for it to come back to.
  if (StopTour()) platform::KeepModuleForAbandonedThread();
  DropReference(this, &references, &deletedByHost);
}

// Reaches the driver only through the counter and the flag while the host's
// delete may have ended it: its memory is then all that is left.
void PtzDrv::DropReference(PtzDrv* driver, std::atomic<int>* references,
                           const std::atomic<bool>* deletedByHost) noexcept {
  if (references->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (deletedByHost->load(std::memory_order_acquire)) {
    std::free(static_cast<void*>(driver));
    return;
  }
  driver->lastReferenceGone.store(true, std::memory_order_relaxed);
  delete driver;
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
