// SPDX-License-Identifier: Apache-2.0
// StartTour, StopTour and the tour worker, on the platform's threads, event
// and lock only.
//
// Two locks: the driver's tour control lock orders starts and stops coming
// from any thread (the host's, or a worker's own from inside SendProc), and
// each tour's own tourLock guards what its worker reads each step. Neither
// is held while anyone waits for a worker or while a worker is in SendProc,
// so a worker never waits on a thread that waits on it.
#include "tour/tour.h"

#include <cstring>
#include <new>

#include "driver/ptz_drv.h"
#include "platform/testing.h"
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
// is left, so nothing of it is kept beyond. A stopped tour takes no step,
// even when its stop came between the worker's wait and here.
bool TakeNextStep(TourState& state, int32_t& position, Step& step) noexcept {
  platform::EnterLock(state.tourLock);
  const bool running = state.phase == TourState::Phase::kRunning;
  if (running) {
    if (++position >= state.tourCount) position = 0;
    const TourStop& stop = state.tourList[position];
    state.driver->SetSpeed(static_cast<uint16_t>(stop.speed_low | stop.speed_high << 8));
    step = Step{stop.preset, stop.dwell * 1000u};
  }
  platform::LeaveLock(state.tourLock);
  return running;
}

// Tells a worker to stop: it ends at its next wait, or once its step returns.
void SignalStop(TourState& state) noexcept {
  state.EnterPhase(TourState::Phase::kStopping);
  platform::SignalEvent(state.tourStopEvent);
}

// Waits for a signalled worker until `deadline`, then gives its handle back
// and lets go of its state. A worker still inside the host's SendProc is
// left to end on its own: it holds its state and its driver, and touches
// neither once back; the module only has to stay mapped until then.
void FinishStop(TourState& state, uint64_t deadline) noexcept {
  const uint64_t now = platform::MonotonicMilliseconds();
  const auto allowance = static_cast<uint32_t>(deadline > now ? deadline - now : 0);
  if (platform::WaitForThread(state.thread, allowance) != platform::WaitResult::kSignalled) {
    state.EnterPhase(TourState::Phase::kAbandoned);
    platform::KeepModuleForAbandonedThread();
  }
  platform::CloseThread(state.thread);
  state.thread = nullptr;
  state.Unref();
}

// Signals every worker of the list and takes out all but the calling
// thread's own: a worker stopping itself cannot wait for itself, and stays
// in the list for a later stop from another thread to wait for.
TourState* SignalAndTakeOthers(TourState*& retired) noexcept {
  TourState* others = nullptr;
  TourState* self = nullptr;
  for (TourState* state = retired; state != nullptr;) {
    TourState* next = state->nextRetired;
    SignalStop(*state);
    TourState*& list = platform::IsCurrentThread(state->thread) ? self : others;
    state->nextRetired = list;
    list = state;
    state = next;
  }
  retired = self;
  return others;
}

// Gives signalled workers the pause and then one allowance between them.
void FinishStops(TourState* stopping) noexcept {
  if (stopping == nullptr) return;
  platform::PauseMilliseconds(kStopPauseMilliseconds);
  const uint64_t deadline = platform::MonotonicMilliseconds() + kStopAllowanceMilliseconds;
  while (stopping != nullptr) {
    TourState* next = stopping->nextRetired;
    FinishStop(*stopping, deadline);
    stopping = next;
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
  // Until the swap below the worker may be reading `old`.
  platform::testing::Reach(platform::testing::Point::kBeforeListSwap);
  if (tourLock != nullptr) platform::EnterLock(tourLock);
  tourList = list;
  tourCount = count;
  if (tourLock != nullptr) platform::LeaveLock(tourLock);
  delete[] old;
}

void TourState::EnterPhase(Phase next) noexcept {
  if (tourLock != nullptr) platform::EnterLock(tourLock);
  if (next > phase) phase = next;
  if (tourLock != nullptr) platform::LeaveLock(tourLock);
}

void TourState::Unref() noexcept {
  if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

platform::Lock* PtzDrv::TourControlLock() noexcept {
  platform::Lock* lock = tourControl.load(std::memory_order_acquire);
  if (lock != nullptr) return lock;
  platform::Lock* made = platform::CreateLock();
  if (made == nullptr) return nullptr;
  // Two first starts at once: one lock wins, the other is given back.
  if (tourControl.compare_exchange_strong(lock, made, std::memory_order_acq_rel)) return made;
  platform::DestroyLock(made);
  return lock;
}

int PtzDrv::StartTour(const unsigned char* block) noexcept {
  if (block == nullptr || block[0] == 0) return TARVEX_TOUR_EMPTY;
  const int32_t count = block[0];
  // 3 says that no worker runs: a running tour that cannot take the new
  // list is stopped rather than left on the old one.
  auto* copy = platform::testing::AllocationFails() ? nullptr : new (std::nothrow) TourStop[count];
  if (copy == nullptr) {
    StopTour();
    return TARVEX_TOUR_NO_WORKER;
  }
  std::memcpy(copy, block + 1, sizeof(TourStop) * static_cast<size_t>(count));
  platform::Lock* control = TourControlLock();
  if (control == nullptr) {
    delete[] copy;
    return TARVEX_TOUR_NO_WORKER;  // no lock was ever made: no tour ever ran
  }
  platform::EnterLock(control);
  ReapEndedTours();
  if (tourState == nullptr) tourState = new (std::nothrow) TourState(this);
  int result = TARVEX_OK;
  if (tourState == nullptr) {
    delete[] copy;
    result = TARVEX_TOUR_NO_WORKER;
  } else {
    tourState->InstallList(copy, count);
    // A running worker carries on where it is; its next step reads the new
    // list.
    if (tourState->thread == nullptr && !StartTourWorker(*tourState)) {
      result = TARVEX_TOUR_NO_WORKER;
    }
  }
  platform::LeaveLock(control);
  return result;
}

// Makes the event, the lock and the thread, or none of them. Called under
// the control lock, which the worker takes before it could read what this
// publishes.
bool PtzDrv::StartTourWorker(TourState& state) noexcept {
  state.tourStopEvent = platform::CreateManualResetEvent();
  if (state.tourStopEvent != nullptr) state.tourLock = platform::CreateLock();
  if (state.tourLock != nullptr && platform::HoldModuleForThread()) {
    // The worker's references, taken before it can run and drop them.
    state.references.fetch_add(1, std::memory_order_relaxed);
    references.fetch_add(1, std::memory_order_relaxed);
    state.thread = platform::StartThread(&PtzDrv::TourWorker, &state);
    if (state.thread != nullptr) {
      tourThread.store(state.thread, std::memory_order_release);
      return true;
    }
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
  // Taken while the driver is sure to exist: only its memory may be left
  // when the worker is back from a step a stop gave up on.
  std::atomic<int>* references = &driver->references;
  const std::atomic<bool>* deletedByHost = &driver->deletedByHost;
  ThreadGenerator generator;
  int32_t position = -1;
  uint32_t wait = generator.Draw() % 64;
  Step step{};
  while (platform::WaitForEvent(state->tourStopEvent, wait) == platform::WaitResult::kTimedOut &&
         TakeNextStep(*state, position, step)) {
    driver->SendTourRecall(*state, step.preset);
    wait = step.nextWaitMilliseconds;
  }
  state->Unref();
  // When Release could not wait for this worker, this frees the driver.
  DropReference(driver, references, deletedByHost);
  platform::ExitThreadReleasingModule(0);
  return 0;
}

void PtzDrv::SendTourRecall(TourState& state, uint8_t preset) noexcept {
  // The preset number as a 32-bit little-endian value, as a host passes it.
  const unsigned char parameter[4] = {preset, 0, 0, 0};
  SendPresetRecallFrame(parameter);
  // A stop that gave up on this step has handed the driver back to the host
  // meanwhile, and the host's own commands are what lastCommand names now.
  platform::EnterLock(state.tourLock);
  if (state.phase != TourState::Phase::kAbandoned) {
    lastCommand.store(TARVEX_CODE_PRESET_RECALL, std::memory_order_relaxed);
  }
  platform::LeaveLock(state.tourLock);
}

bool PtzDrv::StopTour() noexcept {
  platform::Lock* control = tourControl.load(std::memory_order_acquire);
  if (control == nullptr) return false;  // no tour was ever started
  platform::EnterLock(control);
  RetireCurrentTour();
  TourState* others = SignalAndTakeOthers(retiredTours);
  const bool onWorker = retiredTours != nullptr;
  platform::LeaveLock(control);
  FinishStops(others);
  return onWorker;
}

// Under the control lock: the driver lets go of its tour; its worker, if it
// has one, joins the retired ones that the stop goes on with.
void PtzDrv::RetireCurrentTour() noexcept {
  TourState* current = tourState;
  tourState = nullptr;
  tourThread.store(nullptr, std::memory_order_release);
  if (current == nullptr) return;
  if (current->thread == nullptr) {
    current->Unref();  // a list held without a worker
    return;
  }
  current->nextRetired = retiredTours;
  retiredTours = current;
}

// Closes retired workers that have ended since, so that a host that keeps
// stopping tours from inside SendProc does not pile them up. Under the
// control lock.
void PtzDrv::ReapEndedTours() noexcept {
  TourState** link = &retiredTours;
  while (*link != nullptr) {
    TourState* state = *link;
    if (platform::WaitForThread(state->thread, 0) != platform::WaitResult::kSignalled) {
      link = &state->nextRetired;
      continue;
    }
    *link = state->nextRetired;
    platform::CloseThread(state->thread);
    state->thread = nullptr;
    state->Unref();
  }
}

// The driver's last reference is gone: every worker has left its driver
// code, and only their handles and states are left to give back.
void PtzDrv::CloseRetiredTours() noexcept {
  while (retiredTours != nullptr) {
    TourState* state = retiredTours;
    retiredTours = state->nextRetired;
    platform::CloseThread(state->thread);
    state->thread = nullptr;
    state->Unref();
  }
  platform::DestroyLock(tourControl.load(std::memory_order_relaxed));
}

}  // namespace tarvex
