// The preset tour: a worker thread per driver that recalls each preset of a
// list in turn and waits its dwell time.
#ifndef TARVEX_TOUR_TOUR_H
#define TARVEX_TOUR_TOUR_H

#include <cstdint>

namespace tarvex {

// One entry of a tour list, 4 bytes as the host packs them: preset, speed low
// byte, speed high byte, dwell seconds. Nothing in it is aligned.
struct TourStop {
  uint8_t preset;
  uint8_t speedLow;
  uint8_t speedHigh;
  uint8_t dwellSeconds;
};
static_assert(sizeof(TourStop) == 4, "tour entries are packed 4-byte records");

}  // namespace tarvex

#endif  // TARVEX_TOUR_TOUR_H
