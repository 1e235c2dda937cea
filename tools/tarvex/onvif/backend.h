// SPDX-License-Identifier: Apache-2.0
// What the ONVIF front end needs of the line server: the cameras it serves
// and the few things it does to them. The front end turns SOAP requests into
// these calls; the server turns them into frames on the line, under the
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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarvex/tarvex_codes.h"

namespace tarvex::onvif {

// The camera's video, as a separate encoder serves it: what the profile
// describes and where a recorder finds it. No stream: a PTZ-only profile.
struct Video {
  std::string stream;    // rtsp:// URI; empty: none
  std::string snapshot;  // http:// URI; empty: none
  int width = 1920;
  int height = 1080;
  std::string encoding = "H264";  // H264, H265 or JPEG
};

// What SetConfiguration changes of a camera's PTZ configuration.
struct PtzSettings {
  std::chrono::milliseconds defaultTimeout{5000};  // a ContinuousMove given none
  // The velocities a move may have, each within -1..1: larger ones are cut
  // to them.
  double panMin = -1, panMax = 1, tiltMin = -1, tiltMax = 1, zoomMin = -1, zoomMax = 1;
  bool bound = true;  // the PTZ configuration is in the camera's profile
  bool operator==(const PtzSettings& o) const {
    return defaultTimeout == o.defaultTimeout && panMin == o.panMin && panMax == o.panMax &&
           tiltMin == o.tiltMin && tiltMax == o.tiltMax && zoomMin == o.zoomMin &&
           zoomMax == o.zoomMax && bound == o.bound;
  }
};

struct Camera {
  std::string name;     // shown to clients as the profile's and node's name
  std::string id;       // unique, stable across restarts; the tokens derive from it
  int homePreset = -1;  // the head's preset number (0 to 255) of the home position; -1 none
  Video video;
  PtzSettings ptz;
  double speedCurve = 1.0;  // the head's rate grows as its speed byte to this power
};

// The groups a move or stop reaches: pan and tilt (command 0x80, codes 1 to
// 8) and zoom (the lens command 0x81, codes 10 and 11).
enum Group : unsigned { kPanTilt = 1u, kZoom = 2u };

// One ContinuousMove: one frame for each group it names, at its own speed.
struct MoveOrder {
  struct PanTilt {
    int code = 0;            // 1 to 8: that move; 0: stop pan and tilt
    uint16_t speedWord = 0;  // low byte pan, high byte tilt, for this move only
  };
  std::optional<PanTilt> panTilt;
  std::optional<int> zoom;  // 10 in, 11 out; 0: stop zoom
  // The server stops the groups this order moves after it, as it does a
  // held move that is not refreshed.
  std::chrono::milliseconds timeout{5000};
};

// Preset commands by their host codes.
enum class PresetAction : int {
  kRecall = TARVEX_CODE_PRESET_RECALL,
  kStore = TARVEX_CODE_PRESET_STORE,
  kForget = TARVEX_CODE_PRESET_CLEAR
};

struct Outcome {
  bool ok = true;
  std::string reason;  // why not, for the fault's text: "no such camera", "line lost"
  int number = -1;     // the preset a Preset call acted on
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
  // The camera's preset book, shared with the server's other clients: every
  // preset stored on the head, by number, with its name ("" for none).
  virtual std::map<int, std::string> Presets(const std::string& cameraId) const = 0;
  // `number` 0 to 255, or -1 with kStore: the lowest number the book does
  // not hold. A store names the preset `name` when one is given.
  virtual Outcome Preset(const std::string& cameraId, PresetAction action, int number,
                         const std::optional<std::string>& name = std::nullopt) = 0;
  // The groups (Group bits) moving now, from what was sent and stopped.
  virtual unsigned Moving(const std::string& cameraId) const = 0;
  // Keeps a camera's PTZ settings (across restarts, where it can).
  virtual Outcome Configure(const std::string& cameraId, const PtzSettings& settings) = 0;
};

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_BACKEND_H
