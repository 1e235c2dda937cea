// SPDX-License-Identifier: Apache-2.0
#include "host/moving_groups.h"

#include <cstdio>

namespace tarvex::cli {

void MovingGroups::See(const DecodedFrame& frame, bool written) {
  const uint8_t command = frame.bytes[2];
  std::lock_guard<std::mutex> hold(mutex_);
  if (command == kStopCommand) {
    if (written) lastCode_.fill(0);
    return;
  }
  if (command == kRecallCommand) {
    if (written) lastCode_.fill(0);
    // Part of an unwritten recall may have gone out, as of a move.
    lastCode_[kPanTiltGroup] = TARVEX_CODE_PRESET_RECALL;
    return;
  }
  for (size_t i = 0; i < kMoveGroups.size(); ++i) {
    if (kMoveGroups[i].command != command) continue;
    // Data 1 zero: no direction (0x80, 0x81) or no pan rate (0x8E), the
    // head stops that group.
    if (frame.bytes[3] == 0) {
      if (written) lastCode_[i] = 0;
      return;
    }
    const int code = frame.reading.code;
    lastCode_[i] = code != 0 ? code : kMoveGroups[i].firstCode;
    return;
  }
}

std::vector<size_t> MovingGroups::Moving(Count count) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<size_t> moving;
  for (size_t i = 0; i < kMoveGroups.size(); ++i) {
    const bool travel = lastCode_[i] == TARVEX_CODE_PRESET_RECALL;
    if (lastCode_[i] != 0 && (!travel || count == Count::kWithRecalls)) moving.push_back(i);
  }
  return moving;
}

int MovingGroups::LastCode(size_t group) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lastCode_[group];
}

std::string GroupWords(size_t group) {
  const uint8_t command = kMoveGroups[group].command;
  int first = 0;
  int last = 0;
  for (const CodeRow& row : kCodeRows) {
    if (!row.frame || row.code == TARVEX_CODE_STOP || row.command != command) continue;
    if (first == 0) first = row.code;
    last = row.code;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", command);
  const std::string codes = first == last
                                ? "code " + std::to_string(first)
                                : "codes " + std::to_string(first) + " to " + std::to_string(last);
  return std::string(FindGroup(command)->words) + " (" + hex + ", " + codes + ")";
}

std::string DescribeMoving(const MovingGroups& groups, const std::vector<size_t>& moving) {
  std::string text;
  for (const size_t group : moving) {
    if (!text.empty()) text += ", ";
    text += GroupWords(group) + " after code " + std::to_string(groups.LastCode(group));
  }
  return text;
}

}  // namespace tarvex::cli
