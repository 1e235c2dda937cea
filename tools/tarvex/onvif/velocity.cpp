// SPDX-License-Identifier: Apache-2.0
#include "onvif/velocity.h"

#include <cmath>

namespace tarvex::onvif {

int SpeedPercent(double velocity) {
  int percent = static_cast<int>(std::lround(std::fabs(velocity) * 100.0));
  if (percent == 0) return 0;
  return percent < 2 ? 2 : (percent > 100 ? 100 : percent);
}

int MoveCode(int panSign, int tiltSign) {
  // Rows: tilt up, still, down; columns: pan left, still, right.
  static constexpr int kCodes[3][3] = {{5, 1, 6}, {3, 0, 4}, {7, 2, 8}};
  return kCodes[1 - tiltSign][panSign + 1];
}

PanTiltMove MapPanTilt(double pan, double tilt) {
  int panSpeed = SpeedPercent(pan);
  int tiltSpeed = SpeedPercent(tilt);
  int panSign = panSpeed == 0 ? 0 : (pan > 0 ? 1 : -1);
  int tiltSign = tiltSpeed == 0 ? 0 : (tilt > 0 ? 1 : -1);
  PanTiltMove move;
  move.code = MoveCode(panSign, tiltSign);
  move.speedWord = static_cast<uint16_t>(tiltSpeed << 8 | panSpeed);
  return move;
}

int MapZoom(double zoom) {
  if (SpeedPercent(zoom) == 0) return 0;
  return zoom > 0 ? 10 : 11;
}

}  // namespace tarvex::onvif
