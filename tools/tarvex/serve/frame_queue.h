// SPDX-License-Identifier: Apache-2.0
// The frames waiting for the line, from every camera's driver, and the
// order the one writer takes them in:
// - a stop goes before everything else still queued (its camera's older
//   moves of that group are dropped: sent after it they would undo it);
//   a spare stop goes after the other stops;
// - a newer move replaces its camera's older move of the same group still
//   queued, so the line never carries a stale move;
// - cameras take turns, one frame each, so a camera whose tour sends back
//   to back cannot starve the others;
// - each camera holds a bounded number of frames; past it the oldest
//   frame that is not a stop is dropped and counted. Stops are never
//   dropped.
// - when the line opens, every camera's launch stops (each group's stop)
//   come before any other frame of that camera; the others' frames take
//   every other turn with them, so a camera whose stops are out may move
//   while the rest go on, and the launch stops still get half the line
//   whatever is queued. A camera a frame is pushed for has its stops moved
//   ahead of those of cameras nobody asked for yet.
// Thread-safe: drivers push from the server's thread and from their tour
// workers, the writer pops on its own thread.
#ifndef TARVEX_TOOLS_SERVE_FRAME_QUEUE_H
#define TARVEX_TOOLS_SERVE_FRAME_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "wire/decode.h"

namespace tarvex::cli::serve {

using Clock = std::chrono::steady_clock;

enum class FrameKind { kStop, kMove, kOther };

// A frame's kind by its bytes: zero data on a move, lens, 0x8E or 0x00
// command is a stop; other move, lens and 0x8E frames are moves; presets
// and the rest are other. `group` is the command byte.
FrameKind Classify(const FrameBytes& frame);

// The frame of a stop for one group (0x80 move, 0x81 lens, 0x8E) that the
// server sends itself for a group the driver's own stop would not reach.
FrameBytes StopFrame(int address, uint8_t group);

struct QueuedFrame {
  int camera = 0;
  int channel = 0;
  FrameBytes bytes{};
  FrameKind kind = FrameKind::kOther;
  Clock::time_point queued{};
  // A stop of a group not known to move, sent in case: it goes after the
  // stops of groups that do, so that those are not delayed by it.
  bool spare = false;
  bool launch = false;  // one of the stops written when the line opens
  // Set by Pop on its camera's last launch stop: once it is written, what
  // the head does is known.
  bool lastOfLaunch = false;
};

class FrameQueue {
 public:
  FrameQueue(size_t cameras, size_t perCamera);

  enum class Pushed {
    kQueued,
    kReplaced,  // took the place of an older frame of the same group
    kDropped,   // queued, and the camera's oldest frame was dropped for it
    kRefused,   // the queue is closed or the line is down: not queued
  };
  // Never waits.
  Pushed Push(QueuedFrame frame);
  // Waits until `camera` has room, the queue closes, `abandon` becomes true
  // or `until` passes; true when there is room. A tour worker calls it
  // first so that its back-to-back frames follow the line's pace.
  bool WaitForRoom(int camera, Clock::time_point until, const std::atomic<bool>* abandon);
  // Wakes waiters so that they look at their `abandon` flag again.
  void Nudge();
  // The next frame by the rules above; nothing once `until` passes or the
  // queue closes.
  std::optional<QueuedFrame> Pop(Clock::time_point until);

  // The line is down: everything queued is dropped (counted) and pushes are
  // refused until it is back.
  void SetDown(bool down);
  // The line opened: `stops` (launch stops, camera by camera) go out
  // before anything else of their camera, by the rules above. Pushes are
  // taken from now on and wait behind them.
  void Launch(std::vector<QueuedFrame> stops);
  // Whether `camera`'s launch stops are still to go out.
  bool Launching(int camera);
  size_t LaunchStopsLeft();
  // At shutdown: every queued frame but the stops is dropped, so that no
  // move or recall follows them.
  void KeepOnlyStops();
  // Ends every wait; pushes are refused from now on.
  void Close();
  bool Empty();

  uint64_t Dropped(int camera);
  uint64_t DroppedTotal();
  size_t Queued(int camera);
  // Every camera's stops still waiting that a stop pushed now waits for
  // (the spare ones wait behind it).
  size_t StopsWaiting();

 private:
  bool HasRoom(int camera) const;
  void PutFirst(int camera);
  std::optional<QueuedFrame> PopLaunchStop();
  std::optional<QueuedFrame> PopQueued();
  bool Idle() const;
  std::mutex mutex_;
  std::condition_variable ready_;  // for Pop
  std::condition_variable room_;   // for WaitForRoom
  const size_t perCamera_;
  std::vector<std::deque<QueuedFrame>> frames_;  // per camera, not stops
  std::deque<QueuedFrame> stops_;                // every camera's stops, oldest first
  std::vector<uint64_t> dropped_;
  size_t next_ = 0;                 // the camera whose turn it is
  std::deque<QueuedFrame> launch_;  // launch stops still to go out
  std::vector<size_t> launchLeft_;  // per camera, of launch_
  std::vector<bool> asked_;         // a frame was pushed while launching
  size_t askedStops_ = 0;           // launch_'s first ones, of asked cameras
  bool launchTurn_ = true;          // whether a launch stop goes next
  bool down_ = false;
  bool closed_ = false;
};

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_FRAME_QUEUE_H
