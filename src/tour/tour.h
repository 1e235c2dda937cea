// SPDX-License-Identifier: Apache-2.0
// The preset tour: a worker thread per driver that recalls each preset of a
// list in turn, takes the entry's speed as the driver's speed word and waits
// the entry's dwell time, until it is stopped.
//
// A tour list block, the parameter of code 161, is a count byte (0 to 255)
// followed by `count` packed 4-byte entries:
//
//   0 preset | 1 speed low byte | 2 speed high byte | 3 dwell seconds
//
// The operations are PtzDrv members (StartTour, StopTour, TourWorker); this
// header holds what they share.
#ifndef TARVEX_TOUR_TOUR_H
#define TARVEX_TOUR_TOUR_H

#include <atomic>
#include <cstdint>

#include "platform/thread.h"
#include "tarvex/tarvex_codes.h"

namespace tarvex {

class PtzDrv;

// One entry of a tour list, as the host packs it (tarvex_codes.h). Nothing
// in it is aligned.
using TourStop = TarvexTourEntry;
static_assert(sizeof(TourStop) == 4, "tour entries are packed 4-byte records");

// What a driver's tour shares with its worker. The driver holds one
// reference from the first list it accepts until StopTour, the worker one
// for its whole life; the last to let go releases the list, the event and
// the lock. So a worker that StopTour gave up waiting for (it was inside the
// host's SendProc) still finds its own event, set, when it comes back, and
// ends without touching the driver again; a later tour of the same driver
// gets a state of its own.
struct TourState {
  // Guarded by tourLock. A stopping worker finishes the step it is in and
  // takes no other; an abandoned one (its stop gave up waiting for it) does
  // not even record the step it was in, since the host owns the driver again.
  enum class Phase { kRunning, kStopping, kAbandoned };

  explicit TourState(PtzDrv* owner) noexcept : driver(owner) {}
  TourState(const TourState&) = delete;
  TourState& operator=(const TourState&) = delete;

  // Puts `list` in place of the held one and frees the old one, after the
  // lock has been left. Called under the driver's tour control lock.
  void InstallList(TourStop* list, int32_t count) noexcept;
  // Moves the phase on (never back), under tourLock when a worker exists.
  void EnterPhase(Phase next) noexcept;
  void Unref() noexcept;

  PtzDrv* const driver;
  // Guarded by tourLock while a worker exists; never written in place, only
  // replaced whole.
  TourStop* tourList = nullptr;
  int32_t tourCount = 0;
  Phase phase = Phase::kRunning;
  // Made for each worker, set once to stop it, never reset. Null while no
  // worker exists, like the lock and the thread.
  platform::EventHandle tourStopEvent = nullptr;
  platform::Lock* tourLock = nullptr;
  // The worker's handle, owned by the driver's side: closed by the stop that
  // ends the worker. Written and read under the driver's tour control lock.
  platform::ThreadHandle thread = nullptr;
  // Links the states of workers that stopped themselves (code 162 or Release
  // from inside their own step), which a later stop waits for. Guarded by
  // the driver's tour control lock.
  TourState* nextRetired = nullptr;
  std::atomic<int> references{1};

 private:
  ~TourState();
};

}  // namespace tarvex

#endif  // TARVEX_TOUR_TOUR_H
