// SPDX-License-Identifier: Apache-2.0
// ONVIF's generic velocity space onto the module's codes. Pan and tilt in
// -1..1 pick the move code (1 to 8: up, down, left, right and the four
// diagonals; positive pan is right, positive tilt up) and the speed word;
// zoom in -1..1 picks code 10 (in, positive) or 11 (out). A component is
// zero when its magnitude rounds to speed 0.
//
// The speed word's low byte is the pan speed, the high byte the tilt speed,
// each round(|v| x 100) (half away from zero), so that the frame's speed
// byte is S = v x 63 / 100 of it; a non-zero component gets at least 2, the
// smallest word whose S moves the head (S(1) is 0). A still axis keeps 0.
// The lens codes 10 and 11 carry no speed: the zoom's magnitude only says
// which way.
#ifndef TARVEX_TOOLS_ONVIF_VELOCITY_H
#define TARVEX_TOOLS_ONVIF_VELOCITY_H

#include <cstdint>
#include <optional>

namespace tarvex::onvif {

// The speed byte value (0, or 2 to 100) for a magnitude |v| <= 1. With a
// curve P (a head whose rate grows as its speed byte to the power P) the
// value is round(|v|^(1/P) x 100), so that the rate grows evenly with |v|.
int SpeedPercent(double velocity, double curve = 1.0);
// The move code for the signs of pan and tilt (-1, 0, +1); 0 for both zero.
int MoveCode(int panSign, int tiltSign);

struct PanTiltMove {
  int code = 0;  // 0: stop pan and tilt
  uint16_t speedWord = 0;
};
// Both within -1..1 (the caller checks).
PanTiltMove MapPanTilt(double pan, double tilt, double curve = 1.0);
// 10, 11, or 0 for stop.
int MapZoom(double zoom);

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_VELOCITY_H
