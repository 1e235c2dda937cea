// SPDX-License-Identifier: Apache-2.0
#include "fake_backend.h"

#include <cstdio>

namespace tarvex::onvif::testing {

std::vector<Camera> FakeBackend::Cameras() const { return cameras_; }

Outcome FakeBackend::Record(std::string line) {
  calls_.push_back(std::move(line));
  if (!failNext_.empty()) {
    Outcome failed{false, failNext_};
    failNext_.clear();
    return failed;
  }
  return {};
}

Outcome FakeBackend::Move(const std::string& cameraId, const MoveOrder& order) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string line = "move " + cameraId;
  if (order.speedWord) {
    char word[16];
    std::snprintf(word, sizeof word, " speed=0x%04X", *order.speedWord);
    line += word;
  }
  unsigned& moving = moving_[cameraId];
  if (order.panTilt) {
    line += " pantilt=" + std::to_string(*order.panTilt);
    moving = *order.panTilt != 0 ? moving | kPanTilt : moving & ~kPanTilt;
  }
  if (order.zoom) {
    line += " zoom=" + std::to_string(*order.zoom);
    moving = *order.zoom != 0 ? moving | kZoom : moving & ~kZoom;
  }
  if (order.timeout) line += " timeout=" + std::to_string(order.timeout->count()) + "ms";
  return Record(line);
}

Outcome FakeBackend::Stop(const std::string& cameraId, unsigned groups) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string which = (groups & kPanTilt) && (groups & kZoom) ? "pantilt+zoom"
                      : (groups & kPanTilt)                   ? "pantilt"
                                                              : "zoom";
  moving_[cameraId] &= ~groups;
  return Record("stop " + cameraId + " " + which);
}

Outcome FakeBackend::Preset(const std::string& cameraId, PresetAction action, int number) {
  std::lock_guard<std::mutex> hold(mutex_);
  const char* verb = action == PresetAction::kStore    ? "store"
                     : action == PresetAction::kRecall ? "recall"
                                                       : "forget";
  return Record("preset " + cameraId + " " + verb + " " + std::to_string(number));
}

unsigned FakeBackend::Moving(const std::string& cameraId) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = moving_.find(cameraId);
  return found == moving_.end() ? 0u : found->second;
}

std::vector<std::string> FakeBackend::TakeCalls() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> out;
  out.swap(calls_);
  return out;
}

void FakeBackend::FailNext(std::string reason) {
  std::lock_guard<std::mutex> hold(mutex_);
  failNext_ = std::move(reason);
}

}  // namespace tarvex::onvif::testing
