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
  unsigned& moving = moving_[cameraId];
  if (order.panTilt) {
    if (order.panTilt->code != 0) {
      char word[16];
      std::snprintf(word, sizeof word, " speed=0x%04X", order.panTilt->speedWord);
      line += word;
    }
    line += " pantilt=" + std::to_string(order.panTilt->code);
    moving = order.panTilt->code != 0 ? moving | kPanTilt : moving & ~kPanTilt;
  }
  if (order.zoom) {
    line += " zoom=" + std::to_string(*order.zoom);
    moving = *order.zoom != 0 ? moving | kZoom : moving & ~kZoom;
  }
  line += " timeout=" + std::to_string(order.timeout.count()) + "ms";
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

std::map<int, std::string> FakeBackend::Presets(const std::string& cameraId) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = presets_.find(cameraId);
  return found == presets_.end() ? std::map<int, std::string>() : found->second;
}

Outcome FakeBackend::Preset(const std::string& cameraId, PresetAction action, int number,
                            const std::optional<std::string>& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::map<int, std::string>& book = presets_[cameraId];
  if (number < 0)
    for (number = 0; book.count(number) != 0;) ++number;
  const char* verb = action == PresetAction::kStore    ? "store"
                     : action == PresetAction::kRecall ? "recall"
                                                       : "forget";
  Outcome done = Record("preset " + cameraId + " " + verb + " " + std::to_string(number) +
                        (name ? " \"" + *name + "\"" : ""));
  done.number = number;
  if (!done.ok) return done;
  if (action == PresetAction::kStore && name) book[number] = *name;
  if (action == PresetAction::kStore && !name) book.emplace(number, "");
  if (action == PresetAction::kForget) book.erase(number);
  return done;
}

unsigned FakeBackend::Moving(const std::string& cameraId) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = moving_.find(cameraId);
  return found == moving_.end() ? 0u : found->second;
}

Outcome FakeBackend::Configure(const std::string& cameraId, const PtzSettings& s) {
  std::lock_guard<std::mutex> hold(mutex_);
  char text[160];
  std::snprintf(text, sizeof text,
                "configure %s timeout=%lldms pan=%g..%g tilt=%g..%g zoom=%g..%g%s",
                cameraId.c_str(), static_cast<long long>(s.defaultTimeout.count()), s.panMin,
                s.panMax, s.tiltMin, s.tiltMax, s.zoomMin, s.zoomMax, s.bound ? " bound" : "");
  Outcome done = Record(text);
  if (!done.ok) return done;
  for (Camera& camera : cameras_)
    if (camera.id == cameraId) camera.ptz = s;
  return done;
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
