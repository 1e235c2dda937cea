// StartTour, StopTour and the tour worker, on the platform's threads, event
// and lock only.
#include "tour/tour.h"

#include <cstring>
#include <new>

#include "driver/ptz_drv.h"
#include "protocol/frame.h"

namespace tarvex {
namespace {

// StopTour gives a worker that is waiting out a dwell this long to see its
// event, then this much more to come back from a step's SendProc.
constexpr uint32_t kStopPauseMilliseconds = 10;
constexpr uint32_t kStopAllowanceMilliseconds = 1000;

// The worker thread's own linear congruential generator, which starts at 1
// on every new thread. The worker draws once, for its first wait: 41 ms.
class ThreadGenerator {
 public:
  uint32_t Draw() noexcept {
    state_ = state_ * 214013u + 2531011u;
    return (state_ >> 16) & 0x7FFFu;
  }

 private:
  uint32_t state_ = 1;
};

struct Step {
  uint8_t preset;
  uint32_t nextWaitMilliseconds;
};

// Advances to the next entry, wrapping, and takes what the step needs while
// the list cannot be swapped: a replaced list is freed as soon as the lock
// is left, so nothing of it is kept beyond.
Step TakeNextStep(TourState& state, int32_t& position) noexcept {
  platform::EnterLock(state.tourLock);
  if (++position >= state.tourCount) position = 0;
  const TourStop& stop = state.tourList[position];
  state.driver->SetSpeed(static_cast<uint16_t>(stop.speedLow | stop.speedHigh << 8));
  const Step step{stop.preset, stop.dwellSeconds * 1000u};
  platform::LeaveLock(state.tourLock);
  return step;
}

// Steps until the stop event is set, or a wait on it fails.
void RunTour(TourState& state) noexcept {
  ThreadGenerator generator;
  int32_t position = -1;
  uint32_t wait = generator.Draw() % 64;
  while (platform::WaitForEvent(state.tourStopEvent, wait) == platform::WaitResult::kTimedOut) {
    const Step step = TakeNextStep(state, position);
    // The preset number as a 32-bit little-endian value, through the
    // driver's own Control: the frame is exactly the host's code 25.
    unsigned char parameter[4] = {step.preset, 0, 0, 0};
    CXDrv* driver = state.driver;
    driver->Control(protocol::kCodePresetRecall, parameter, sizeof parameter);
    wait = step.nextWaitMilliseconds;
  }
}

}  // namespace

TourState::~TourState() {
  platform::CloseEvent(tourStopEvent);
  platform::DestroyLock(tourLock);
  delete[] tourList;
}

void TourState::InstallList(TourStop* list, int32_t count) noexcept {
  TourStop* old = tourList;
  if (tourLock != nullptr) platform::EnterLock(tourLock);
  tourList = list;
  tourCount = count;
  if (tourLock != nullptr) platform::LeaveLock(tourLock);
  delete[] old;
}

void TourState::Unref() noexcept {
  if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int PtzDrv::StartTour(const unsigned char* block) noexcept {
  if (block == nullptr || block[0] == 0) return TARVEX_TOUR_EMPTY;
  const int32_t count = block[0];
  auto* copy = new (std::nothrow) TourStop[count];
  if (copy == nullptr) return TARVEX_TOUR_NO_WORKER;
  std::memcpy(copy, block + 1, sizeof(TourStop) * static_cast<size_t>(count));
  if (tourState == nullptr) tourState = new (std::nothrow) TourState(this);
  if (tourState == nullptr) {
    delete[] copy;
    return TARVEX_TOUR_NO_WORKER;
  }
  tourState->InstallList(copy, count);
  // A running worker carries on where it is; its next step reads the new list.
  if (tourThread != nullptr) return TARVEX_OK;
  return StartTourWorker() ? TARVEX_OK : TARVEX_TOUR_NO_WORKER;
}

// Makes the event, the lock and the thread, or none of them.
bool PtzDrv::StartTourWorker() noexcept {
  TourState& state = *tourState;
  state.tourStopEvent = platform::CreateManualResetEvent();
  if (state.tourStopEvent != nullptr) state.tourLock = platform::CreateLock();
  if (state.tourLock != nullptr && platform::HoldModuleForThread()) {
    // The worker's references, taken before it can run and drop them.
    state.references.fetch_add(1, std::memory_order_relaxed);
    references.fetch_add(1, std::memory_order_relaxed);
    tourThread = platform::StartThread(&PtzDrv::TourWorker, &state);
    if (tourThread != nullptr) return true;
    state.references.fetch_sub(1, std::memory_order_relaxed);
    references.fetch_sub(1, std::memory_order_relaxed);
    platform::DropModuleHold();
  }
  platform::CloseEvent(state.tourStopEvent);
  state.tourStopEvent = nullptr;
  platform::DestroyLock(state.tourLock);
  state.tourLock = nullptr;
  return false;
}

unsigned PtzDrv::TourWorker(void* raw) noexcept {
  auto* state = static_cast<TourState*>(raw);
  PtzDrv* driver = state->driver;
  RunTour(*state);
  state->Unref();
  // When Release could not wait for this worker, this frees the driver.
  driver->DropReference();
  platform::ExitThreadReleasingModule(0);
  return 0;
}

void PtzDrv::StopTour() noexcept {
  if (tourThread != nullptr) {
    platform::SignalEvent(tourState->tourStopEvent);
    platform::PauseMilliseconds(kStopPauseMilliseconds);
    // Still not back from the host's SendProc: let it finish on its own. It
    // holds its tour state and this driver, and once back it sees the event
    // and ends; the module only has to stay mapped until then.
    if (platform::WaitForThread(tourThread, kStopAllowanceMilliseconds) !=
        platform::WaitResult::kSignalled) {
      platform::KeepModuleForAbandonedThread();
    }
    platform::CloseThread(tourThread);
    tourThread = nullptr;
  }
  if (tourState != nullptr) {
    tourState->Unref();
    tourState = nullptr;
  }
}

}  // namespace tarvex
