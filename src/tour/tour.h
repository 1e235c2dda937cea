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

namespace tarvex {

class PtzDrv;

// One entry of a tour list, as the host packs it. Nothing in it is aligned.
struct TourStop {
  uint8_t preset;
  uint8_t speedLow;
  uint8_t speedHigh;
  uint8_t dwellSeconds;
};
static_assert(sizeof(TourStop) == 4, "tour entries are packed 4-byte records");

// What a driver's tour shares with its worker. The driver holds one
// reference from the first list it accepts until StopTour, the worker one
// for its whole life; the last to let go releases the list, the event and
// the lock. So a worker that StopTour gave up waiting for (it was inside the
// host's SendProc) still finds its own event, set, when it comes back, and
// ends without sending anything more; a later tour of the same driver gets
// a state of its own.
struct TourState {
  explicit TourState(PtzDrv* owner) noexcept : driver(owner) {}
  TourState(const TourState&) = delete;
  TourState& operator=(const TourState&) = delete;

  // Puts `list` in place of the held one and frees the old one, after the
  // lock has been left. Called by the driver's (single) controlling thread.
  void InstallList(TourStop* list, int32_t count) noexcept;
  void Unref() noexcept;

  PtzDrv* const driver;
  // Guarded by tourLock while a worker exists; never written in place, only
  // replaced whole.
  TourStop* tourList = nullptr;
  int32_t tourCount = 0;
  // Made for each worker, set once to stop it, never reset. Null while no
  // worker exists, like the lock.
  platform::EventHandle tourStopEvent = nullptr;
  platform::Lock* tourLock = nullptr;
  std::atomic<int> references{1};

 private:
  ~TourState();
};

}  // namespace tarvex

#endif  // TARVEX_TOUR_TOUR_H
