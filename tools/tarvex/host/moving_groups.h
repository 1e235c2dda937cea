// SPDX-License-Identifier: Apache-2.0
// Which groups of moving codes a run has left moving, as far as the tool
// can know. It never reads the head, so it goes by the frames it handed to
// the line: a group counts as moving from its first move frame (written or
// not, since part of it may have gone out) until a stop of that group, a
// stop of everything (command 0x00) or a preset recall was written. A
// recall ends every move, since the head then drives every axis and lens
// to the preset, and starts a travel of pan and tilt that lasts until a
// stop of pan and tilt or of everything: a normal end leaves it to finish,
// every other way out stops it, since a real head can travel for seconds.
// Storing and forgetting a preset leave a move as it was.
#ifndef TARVEX_TOOLS_HOST_MOVING_GROUPS_H
#define TARVEX_TOOLS_HOST_MOVING_GROUPS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "wire/code_table.h"
#include "wire/decode.h"

namespace tarvex::cli {

// The module's stop (16) stops only the group of the driver's last
// command, so each group needs a stop of its own.
struct MoveGroup {
  uint8_t command;   // the frame's command byte
  int firstCode;     // a host code of the group
  const char* name;  // as wire/decode names the group
};
// The groups that move, as the header's group table has them: those that
// pan or tilt first, so that their stops go out before the lens's.
inline constexpr std::array<MoveGroup, kMovingGroupCount> kMoveGroups = [] {
  std::array<MoveGroup, kMovingGroupCount> groups{};
  size_t at = 0;
  for (const bool pans : {true, false}) {
    for (const GroupRow& row : kGroupRows) {
      if (row.moves == 0 || ((row.moves & TARVEX_MOVES_PAN_TILT) != 0) != pans) continue;
      groups[at++] = {row.command, FirstCodeOf(row.command), row.name};
    }
  }
  return groups;
}();
// The group a recall's travel belongs to.
inline constexpr size_t kPanTiltGroup = 0;
static_assert(kMoveGroups[kPanTiltGroup].command == TARVEX_GROUP_MOVE, "pan and tilt come first");

// "pan and tilt (0x80, codes 1 to 8)", for messages.
std::string GroupWords(size_t group);

class MovingGroups {
 public:
  // One frame handed to the line, and whether its bytes were written.
  // Thread-safe: the tour worker's frames come here too.
  void See(const DecodedFrame& frame, bool written);
  // Indexes into kMoveGroups of the groups moving, in the table's order;
  // with kWithRecalls, pan and tilt also while a recall may still travel.
  enum class Count { kMoves, kWithRecalls };
  std::vector<size_t> Moving(Count count = Count::kMoves) const;
  // The host code of the group's last move frame (the recall's, 25, for a
  // travel).
  int LastCode(size_t group) const;

 private:
  mutable std::mutex mutex_;
  std::array<int, kMoveGroups.size()> lastCode_{};  // 0: not moving
};

// "pan and tilt (0x80, codes 1 to 8) after code 3, lens (...) after code 10"
std::string DescribeMoving(const MovingGroups& groups, const std::vector<size_t>& moving);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_HOST_MOVING_GROUPS_H
