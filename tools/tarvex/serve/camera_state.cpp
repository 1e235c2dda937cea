// SPDX-License-Identifier: Apache-2.0
#include "serve/camera_state.h"

#include <algorithm>

namespace tarvex::cli::serve {

namespace {

constexpr uint8_t kPresetGroup = kRecallCommand;

}  // namespace

uint8_t GroupOfCode(int code) {
  // The codes whose stop sends their own command byte are the moves.
  const CodeRow* row = FindCode(code);
  return row != nullptr && row->frame && row->stopsGroup ? row->command : 0;
}

std::string GroupName(uint8_t group) { return GroupNameOf(group); }

std::vector<std::string> GroupNames(const std::vector<uint8_t>& groups) {
  std::vector<std::string> names;
  for (uint8_t group : groups) names.push_back(GroupName(group));
  return names;
}

std::optional<TimePoint> FirstHoldStop(std::vector<TimePoint> deadlines, size_t stopsAhead,
                                       std::chrono::nanoseconds frameTime) {
  std::sort(deadlines.begin(), deadlines.end());
  std::optional<TimePoint> first;
  for (size_t k = 0; k < deadlines.size(); ++k) {
    const auto waits = static_cast<long long>(1 + stopsAhead + k);
    const TimePoint due = deadlines[k] - frameTime * waits - std::chrono::milliseconds(1);
    if (!first || due < *first) first = due;
  }
  return first;
}

void CameraState::Commanded(int code, uint64_t client) {
  const uint8_t group = GroupOfCode(code);
  if (group != 0) {
    groups_[group] = Group{client, code, false, {}};
    lastGroup_ = group;
    return;
  }
  if (code == TARVEX_CODE_STOP) {
    groups_.erase(lastGroup_);
    return;
  }
  const CodeRow* row = FindCode(code);
  if (row != nullptr && row->frame && row->command != kStopCommand) {
    // A frame of a group that moves nothing, a preset command, ends a pan
    // or tilt move; the driver's next stop is then of the preset group and
    // reaches no moving group.
    groups_.erase(kMoveGroup);
    lastGroup_ = kPresetGroup;
  }
}

void CameraState::Held(int code, uint64_t client, TimePoint deadline) {
  Commanded(code, client);
  const uint8_t group = GroupOfCode(code);
  if (group == 0) return;
  groups_[group].held = true;
  groups_[group].deadline = deadline;
}

bool CameraState::Refresh(int code, uint64_t client, TimePoint deadline,
                          std::optional<uint16_t> ownSpeed) {
  const auto found = groups_.find(GroupOfCode(code));
  if (found == groups_.end() || !found->second.held || found->second.code != code) return false;
  // A move at another speed is not this one, even in its direction.
  const Group& group = found->second;
  if (group.ownFrame != ownSpeed.has_value() || (ownSpeed && *ownSpeed != group.speedWord))
    return false;
  found->second.owner = client;
  found->second.deadline = deadline;
  return true;
}

void CameraState::Wrote(int code, uint64_t client, std::optional<TimePoint> deadline,
                        uint16_t speedWord) {
  const uint8_t group = GroupOfCode(code);
  if (group != 0)
    groups_[group] =
        Group{client, code, deadline.has_value(), deadline.value_or(TimePoint{}), true, speedWord};
}

void CameraState::Reschedule(uint8_t group, TimePoint deadline) {
  const auto found = groups_.find(group);
  if (found != groups_.end() && found->second.held) found->second.deadline = deadline;
}

bool CameraState::MovesByOwnFrame(uint8_t group) const {
  const auto found = groups_.find(group);
  return found != groups_.end() && found->second.ownFrame;
}

std::vector<uint8_t> CameraState::Moving() const {
  std::vector<uint8_t> moving;
  for (const auto& [group, state] : groups_) moving.push_back(group);
  return moving;
}

std::vector<uint8_t> CameraState::OwnedBy(uint64_t client) const {
  std::vector<uint8_t> owned;
  for (const auto& [group, state] : groups_)
    if (state.owner == client) owned.push_back(group);
  return owned;
}

std::vector<uint8_t> CameraState::Expired(TimePoint now) const {
  std::vector<uint8_t> expired;
  for (const auto& [group, state] : groups_)
    if (state.held && state.deadline <= now) expired.push_back(group);
  return expired;
}

std::optional<TimePoint> CameraState::NextDeadline() const {
  std::optional<TimePoint> next;
  for (const auto& [group, state] : groups_)
    if (state.held && (!next || state.deadline < *next)) next = state.deadline;
  return next;
}

std::vector<TimePoint> CameraState::Deadlines() const {
  std::vector<TimePoint> deadlines;
  for (const auto& [group, state] : groups_)
    if (state.held) deadlines.push_back(state.deadline);
  return deadlines;
}

CameraState::StopPlan CameraState::PlanStop(const std::vector<uint8_t>& groups) const {
  StopPlan plan;
  for (uint8_t group : groups) {
    if (group == lastGroup_)
      plan.driverStop = true;
    else
      plan.ownFrames.push_back(group);
  }
  return plan;
}

void CameraState::Stopped(const std::vector<uint8_t>& groups) {
  for (uint8_t group : groups) groups_.erase(group);
}

}  // namespace tarvex::cli::serve
