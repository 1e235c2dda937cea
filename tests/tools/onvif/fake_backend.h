// SPDX-License-Identifier: Apache-2.0
// A PtzBackend that records what it is asked, one line a call, and keeps
// which groups move as a server would (a move sets its groups moving, a
// stop or a zero component clears them; a timeout is not run), a preset
// book and the cameras' PTZ settings.
#ifndef TARVEX_TESTS_TOOLS_ONVIF_FAKE_BACKEND_H
#define TARVEX_TESTS_TOOLS_ONVIF_FAKE_BACKEND_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "onvif/backend.h"

namespace tarvex::onvif::testing {

class FakeBackend : public PtzBackend {
 public:
  explicit FakeBackend(std::vector<Camera> cameras) : cameras_(std::move(cameras)) {}

  std::vector<Camera> Cameras() const override;
  // "move cam1 speed=0x3232 pantilt=1 zoom=0 timeout=1000ms"
  Outcome Move(const std::string& cameraId, const MoveOrder& order) override;
  // "stop cam1 pantilt+zoom"
  Outcome Stop(const std::string& cameraId, unsigned groups) override;
  std::map<int, std::string> Presets(const std::string& cameraId) const override;
  // "preset cam1 store 3" (a store of -1 takes the lowest free number)
  Outcome Preset(const std::string& cameraId, PresetAction action, int number,
                 const std::optional<std::string>& name) override;
  unsigned Moving(const std::string& cameraId) const override;
  // "configure cam1 timeout=2000ms pan=-0.5..0.5 tilt=-1..1 zoom=-1..1 bound"
  Outcome Configure(const std::string& cameraId, const PtzSettings& settings) override;

  std::vector<std::string> TakeCalls();
  void FailNext(std::string reason);  // the next call fails with it

 private:
  Outcome Record(std::string line);
  std::vector<Camera> cameras_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, unsigned> moving_;
  std::map<std::string, std::map<int, std::string>> presets_;
  std::string failNext_;
};

}  // namespace tarvex::onvif::testing

#endif  // TARVEX_TESTS_TOOLS_ONVIF_FAKE_BACKEND_H
