// SPDX-License-Identifier: Apache-2.0
#include "onvif/velocity.h"

#include <cmath>

#include "tarvex/tarvex_codes.h"

namespace tarvex::onvif {

int SpeedPercent(double velocity, double curve) {
  const double magnitude = std::fabs(velocity);
  const double even = curve == 1.0 ? magnitude : std::pow(magnitude, 1.0 / curve);
  int percent = static_cast<int>(std::lround(even * 100.0));
  if (percent == 0) return 0;
  return percent < 2 ? 2 : (percent > 100 ? 100 : percent);
}

int MoveCode(int panSign, int tiltSign) {
  // Rows: tilt up, still, down; columns: pan left, still, right.
  static constexpr int kCodes[3][3] = {
      {TARVEX_CODE_UP_LEFT, TARVEX_CODE_UP, TARVEX_CODE_UP_RIGHT},
      {TARVEX_CODE_LEFT, 0, TARVEX_CODE_RIGHT},
      {TARVEX_CODE_DOWN_LEFT, TARVEX_CODE_DOWN, TARVEX_CODE_DOWN_RIGHT}};
  return kCodes[1 - tiltSign][panSign + 1];
}

PanTiltMove MapPanTilt(double pan, double tilt, double curve) {
  int panSpeed = SpeedPercent(pan, curve);
  int tiltSpeed = SpeedPercent(tilt, curve);
  int panSign = panSpeed == 0 ? 0 : (pan > 0 ? 1 : -1);
  int tiltSign = tiltSpeed == 0 ? 0 : (tilt > 0 ? 1 : -1);
  PanTiltMove move;
  move.code = MoveCode(panSign, tiltSign);
  move.speedWord = static_cast<uint16_t>(tiltSpeed << 8 | panSpeed);
  return move;
}

int MapZoom(double zoom) {
  if (SpeedPercent(zoom) == 0) return 0;
  return zoom > 0 ? TARVEX_CODE_ZOOM_IN : TARVEX_CODE_ZOOM_OUT;
}

}  // namespace tarvex::onvif
