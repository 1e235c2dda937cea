// SPDX-License-Identifier: Apache-2.0
// What the server knows of one camera: which groups move (pan and tilt,
// lens, 0x8E), which client set each one moving, whether it is a held move
// and when that runs out, and the group the driver's own stop (16) would
// reach. Pure; the server's thread owns it.
#ifndef TARVEX_TOOLS_SERVE_CAMERA_STATE_H
#define TARVEX_TOOLS_SERVE_CAMERA_STATE_H

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wire/code_table.h"

namespace tarvex::cli::serve {

using TimePoint = std::chrono::steady_clock::time_point;

// The groups, by their frames' command byte.
constexpr uint8_t kMoveGroup = TARVEX_GROUP_MOVE;
constexpr uint8_t kLensGroup = TARVEX_GROUP_LENS;
constexpr uint8_t kGroup8E = TARVEX_GROUP_PAN_SPEED;
// Every group that moves, in the order their stops are written when none
// may move.
inline constexpr const auto& kAllGroups = kMovingGroups;

// The group a host code sets moving (its frame's command byte), 0 for a
// code that moves nothing.
uint8_t GroupOfCode(int code);
// "move", "lens", "0x8E".
std::string GroupName(uint8_t group);
// Each group's name, in order.
std::vector<std::string> GroupNames(const std::vector<uint8_t>& groups);

// When the first stop of the holds ending at `deadlines` must be queued so
// that each is on the line by its deadline. Stops go out one a frame time,
// in turn: each waits for the frame on the line, the `stopsAhead` already
// queued, and the stops of the holds due before it; a millisecond more for
// the wake-up. None without deadlines.
std::optional<TimePoint> FirstHoldStop(std::vector<TimePoint> deadlines, size_t stopsAhead,
                                       std::chrono::nanoseconds frameTime);

class CameraState {
 public:
  // A command the driver took (result 0), given by `client`.
  void Commanded(int code, uint64_t client);
  // A held move: as Commanded, and the group stops at `deadline` unless
  // refreshed.
  void Held(int code, uint64_t client, TimePoint deadline);
  // The same held move again: true (and the deadline moves on) when the
  // group already carries it, so nothing need be sent. `ownSpeed`: the move
  // is one the server writes itself at that speed word, the same only when
  // the group's frame was written so at that word.
  bool Refresh(int code, uint64_t client, TimePoint deadline,
               std::optional<uint16_t> ownSpeed = std::nullopt);
  // A move whose frame the server wrote itself, at `speedWord` of its own:
  // its group moves until `deadline` as a held move (none: until stopped),
  // and the driver's stop still reaches the group of the driver's last
  // command.
  void Wrote(int code, uint64_t client, std::optional<TimePoint> deadline, uint16_t speedWord = 0);
  // Whether `group` moves by a frame the server wrote.
  bool MovesByOwnFrame(uint8_t group) const;

  std::vector<uint8_t> Moving() const;
  std::vector<uint8_t> OwnedBy(uint64_t client) const;
  std::vector<uint8_t> Expired(TimePoint now) const;
  std::optional<TimePoint> NextDeadline() const;
  // Every held group's deadline.
  std::vector<TimePoint> Deadlines() const;
  // A held group's hold now ends at `deadline`; nothing for a group not
  // held.
  void Reschedule(uint8_t group, TimePoint deadline);

  // How to stop `groups`, moving or not (a stop the state did not ask for
  // is harmless; one left out may leave a head moving): the driver's stop
  // (16) reaches the group of its last command; the others need a stop
  // frame of their own.
  struct StopPlan {
    bool driverStop = false;
    std::vector<uint8_t> ownFrames;
  };
  StopPlan PlanStop(const std::vector<uint8_t>& groups) const;
  // The groups were stopped.
  void Stopped(const std::vector<uint8_t>& groups);
  // The line was lost (or not yet opened): what the head does is unknown
  // until every group's stop has been written.
  void Forget() {
    groups_.clear();
    motionKnown_ = false;
  }
  // Every group's stop was written: from now on only what the server sets
  // moving moves.
  void StopsWritten() { motionKnown_ = true; }
  bool motionKnown() const { return motionKnown_; }

  bool touring = false;

 private:
  struct Group {
    uint64_t owner = 0;
    int code = 0;
    bool held = false;
    TimePoint deadline{};
    bool ownFrame = false;
    uint16_t speedWord = 0;  // of an own frame
  };
  std::map<uint8_t, Group> groups_;  // the moving ones
  uint8_t lastGroup_ = 0;            // of the driver's last command; 0: none yet
  bool motionKnown_ = false;         // a head may move from before the server
};

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_CAMERA_STATE_H
