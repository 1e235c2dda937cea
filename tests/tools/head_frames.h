// SPDX-License-Identifier: Apache-2.0
// The frames the simulated head (`tarvex --json camera`) took, read back
// from its camera_head records, for tests that check a head's own state.
#ifndef TARVEX_TESTS_TOOLS_HEAD_FRAMES_H
#define TARVEX_TESTS_TOOLS_HEAD_FRAMES_H

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::testing {

struct HeadFrame {
  int address = -1;
  std::string bytes;    // "EB 01 80 00 00 00 81"
  bool moving = false;  // the head moves after it
  // What moves after it: "pan right", "zoom in".
  std::vector<std::string> motions = {};
};

// In order, from the head's standard output so far.
inline std::vector<HeadFrame> HeadFrames(const std::string& out) {
  std::vector<HeadFrame> frames;
  size_t at = 0;
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const auto record = nlohmann::json::parse(out.substr(at, end - at), nullptr, false);
    if (record.is_discarded() || record.value("type", "") != "camera_head") continue;
    HeadFrame frame{record.value("address", -1), record.value("last_frame", ""), false, {}};
    for (const auto& motion : record.value("moving", nlohmann::json::array()))
      frame.motions.push_back(motion.value("what", "") + " " + motion.value("direction", ""));
    frame.moving = !frame.motions.empty();
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The stop frame of one group (0x80, 0x81, 0x8E) at `address`, as the head
// prints it.
inline std::string StopOf(int address, int group) {
  char text[32];
  std::snprintf(text, sizeof text, "EB %02X %02X 00 00 00 %02X", address, group,
                (address + group) & 0xFF);
  return text;
}

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_HEAD_FRAMES_H
