// SPDX-License-Identifier: Apache-2.0
// What the ONVIF front end needs of the line server: the cameras it serves
// and the few things it does to them. The front end turns SOAP requests into
// these calls; the server turns them into host codes on the line, under the
// same rules as its other clients (a held move, stops by group, presets).
//
// Threads: the front end calls from its own network thread, one call at a
// time per connection and from several connections at once; an
// implementation serialises what it needs to. A call returns once the
// server has taken the order (the frames need not have left yet).
#ifndef TARVEX_TOOLS_ONVIF_BACKEND_H
#define TARVEX_TOOLS_ONVIF_BACKEND_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::onvif {

struct Camera {
  std::string name;     // shown to clients as the profile's and node's name
  std::string id;       // unique, stable across restarts; the tokens derive from it
  int homePreset = -1;  // the head's preset number (0 to 255) of the home position; -1 none
  std::string serial;   // the device's serial number is the first camera's
};

// The groups a move or stop reaches: pan and tilt (command 0x80, codes 1 to
// 8) and zoom (the lens command 0x81, codes 10 and 11).
enum Group : unsigned { kPanTilt = 1u, kZoom = 2u };

// One ContinuousMove. Absent groups are left as they are.
struct MoveOrder {
  // Code 160 with this word (low byte pan, high byte tilt) before the move
  // codes; absent when the order moves no pan or tilt.
  std::optional<uint16_t> speedWord;
  std::optional<int> panTilt;  // 1 to 8: that move; 0: stop pan and tilt
  std::optional<int> zoom;     // 10 in, 11 out; 0: stop zoom
  // Set: the server stops the groups this order moves after it, as it does
  // a held move that is not refreshed. Absent: they move until stopped.
  std::optional<std::chrono::milliseconds> timeout;
};

// Preset commands by their host codes.
enum class PresetAction : int { kRecall = 25, kStore = 26, kForget = 27 };

struct Outcome {
  bool ok = true;
  std::string reason;  // why not, for the fault's text: "no such camera", "line lost"
};

class PtzBackend {
 public:
  virtual ~PtzBackend() = default;
  // Every camera served, in the order the server lists them.
  virtual std::vector<Camera> Cameras() const = 0;
  virtual Outcome Move(const std::string& cameraId, const MoveOrder& order) = 0;
  // Stops the groups (a set of Group bits) that move; a group that is still
  // gets no frame.
  virtual Outcome Stop(const std::string& cameraId, unsigned groups) = 0;
  // `number` 0 to 255.
  virtual Outcome Preset(const std::string& cameraId, PresetAction action, int number) = 0;
  // The groups (Group bits) moving now, from what was sent and stopped.
  virtual unsigned Moving(const std::string& cameraId) const = 0;
};

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_BACKEND_H
