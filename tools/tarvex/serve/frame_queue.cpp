// SPDX-License-Identifier: Apache-2.0
#include "serve/frame_queue.h"

#include <algorithm>

#include "wire/code_table.h"

namespace tarvex::cli::serve {

FrameKind Classify(const FrameBytes& frame) {
  const uint8_t command = frame[2];
  const bool zero = frame[3] == 0 && frame[4] == 0 && frame[5] == 0;
  if (zero && (GroupMoves(command) || command == kStopCommand)) return FrameKind::kStop;
  if (GroupMoves(command)) return FrameKind::kMove;
  return FrameKind::kOther;
}

FrameBytes StopFrame(int address, uint8_t group) {
  FrameBytes frame{kSync, static_cast<uint8_t>(address), group, 0, 0, 0, 0};
  frame[6] = FrameChecksum(frame);
  return frame;
}

FrameQueue::FrameQueue(size_t cameras, size_t perCamera)
    : perCamera_(perCamera),
      frames_(cameras),
      dropped_(cameras, 0),
      launchLeft_(cameras, 0),
      asked_(cameras, false) {}

bool FrameQueue::HasRoom(int camera) const { return frames_[camera].size() < perCamera_; }

FrameQueue::Pushed FrameQueue::Push(QueuedFrame frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_ || down_) return Pushed::kRefused;
  auto& mine = frames_[frame.camera];
  const uint8_t group = frame.bytes[2];
  Pushed outcome = Pushed::kQueued;
  if (launchLeft_[frame.camera] > 0) PutFirst(frame.camera);
  if (frame.kind == FrameKind::kStop) {
    // 0x00 is the stop of a driver that knew of no move: it ends them all.
    const size_t before = mine.size();
    mine.erase(std::remove_if(mine.begin(), mine.end(),
                              [&](const QueuedFrame& queued) {
                                return queued.kind == FrameKind::kMove &&
                                       (group == kStopCommand || queued.bytes[2] == group);
                              }),
               mine.end());
    if (mine.size() != before) outcome = Pushed::kReplaced;
    const auto same = std::find_if(stops_.begin(), stops_.end(), [&](const QueuedFrame& queued) {
      return queued.camera == frame.camera && queued.bytes == frame.bytes;
    });
    bool insert = true;
    const bool launching = std::any_of(launch_.begin(), launch_.end(), [&](const auto& queued) {
      return queued.camera == frame.camera && queued.bytes == frame.bytes;
    });
    if (launching) {
      outcome = Pushed::kReplaced;  // its launch stop goes first anyway
      insert = false;
    } else if (same != stops_.end()) {
      outcome = Pushed::kReplaced;  // the same stop is already waiting
      if (same->spare && !frame.spare)
        stops_.erase(same);  // now needed: it moves up
      else
        insert = false;
    }
    if (insert) {
      const auto at = frame.spare
                          ? stops_.end()
                          : std::find_if(stops_.begin(), stops_.end(),
                                         [](const QueuedFrame& queued) { return queued.spare; });
      stops_.insert(at, frame);
    }
    lock.unlock();
    ready_.notify_one();
    room_.notify_all();
    return outcome;
  }
  if (frame.kind == FrameKind::kMove) {
    for (QueuedFrame& queued : mine) {
      if (queued.kind == FrameKind::kMove && queued.bytes[2] == group) {
        queued.bytes = frame.bytes;  // its place in the turn is kept
        queued.channel = frame.channel;
        queued.queued = frame.queued;
        return Pushed::kReplaced;
      }
    }
  }
  if (!HasRoom(frame.camera)) {
    mine.pop_front();
    ++dropped_[frame.camera];
    outcome = Pushed::kDropped;
  }
  mine.push_back(frame);
  lock.unlock();
  ready_.notify_one();
  return outcome;
}

bool FrameQueue::WaitForRoom(int camera, Clock::time_point until,
                             const std::atomic<bool>* abandon) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto done = [&] {
    return closed_ || down_ || HasRoom(camera) || (abandon != nullptr && abandon->load());
  };
  // The wait counts from when the camera's launch stops are out: until
  // then its frames cannot move.
  const auto allowed = until - Clock::now();
  room_.wait(lock, [&] { return done() || launchLeft_[camera] == 0; });
  room_.wait_until(lock, Clock::now() + allowed, done);
  return !closed_ && HasRoom(camera);
}

void FrameQueue::Nudge() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  room_.notify_all();
}

std::optional<QueuedFrame> FrameQueue::Pop(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (closed_) return std::nullopt;
    std::optional<QueuedFrame> frame;
    if (launchTurn_) frame = PopLaunchStop();
    if (!frame) frame = PopQueued();
    if (!frame) frame = PopLaunchStop();
    if (frame) {
      launchTurn_ = !frame->launch;
      lock.unlock();
      room_.notify_all();
      return frame;
    }
    if (ready_.wait_until(lock, until) == std::cv_status::timeout && Idle()) return std::nullopt;
  }
}

std::optional<QueuedFrame> FrameQueue::PopLaunchStop() {
  if (launch_.empty()) return std::nullopt;
  QueuedFrame frame = launch_.front();
  launch_.pop_front();
  if (askedStops_ > 0) --askedStops_;
  if (--launchLeft_[frame.camera] == 0) {
    frame.lastOfLaunch = true;
    asked_[frame.camera] = false;
  }
  return frame;
}

// The first stop, then cameras in turn, of those whose launch stops are out.
std::optional<QueuedFrame> FrameQueue::PopQueued() {
  const auto stop = std::find_if(stops_.begin(), stops_.end(), [&](const QueuedFrame& queued) {
    return launchLeft_[queued.camera] == 0;
  });
  if (stop != stops_.end()) {
    QueuedFrame frame = *stop;
    stops_.erase(stop);
    return frame;
  }
  for (size_t looked = 0; looked < frames_.size(); ++looked) {
    const size_t camera = (next_ + looked) % frames_.size();
    if (frames_[camera].empty() || launchLeft_[camera] > 0) continue;
    QueuedFrame frame = frames_[camera].front();
    frames_[camera].pop_front();
    next_ = (camera + 1) % frames_.size();
    return frame;
  }
  return std::nullopt;
}

bool FrameQueue::Idle() const {
  return launch_.empty() && stops_.empty() &&
         std::all_of(frames_.begin(), frames_.end(), [](const auto& q) { return q.empty(); });
}

// Behind the cameras asked for before it, ahead of the rest.
void FrameQueue::PutFirst(int camera) {
  if (asked_[camera]) return;
  asked_[camera] = true;
  const auto from = launch_.begin() + static_cast<std::ptrdiff_t>(askedStops_);
  std::stable_partition(from, launch_.end(),
                        [&](const QueuedFrame& queued) { return queued.camera == camera; });
  askedStops_ += launchLeft_[camera];
}

void FrameQueue::Launch(std::vector<QueuedFrame> stops) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    down_ = false;
    launch_.assign(stops.begin(), stops.end());
    std::fill(launchLeft_.begin(), launchLeft_.end(), 0);
    std::fill(asked_.begin(), asked_.end(), false);
    for (const QueuedFrame& stop : launch_) ++launchLeft_[stop.camera];
    askedStops_ = 0;
    launchTurn_ = true;
  }
  ready_.notify_one();
  room_.notify_all();
}

bool FrameQueue::Launching(int camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  return launchLeft_[camera] > 0;
}

size_t FrameQueue::LaunchStopsLeft() {
  std::lock_guard<std::mutex> lock(mutex_);
  return launch_.size();
}

void FrameQueue::KeepOnlyStops() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t camera = 0; camera < frames_.size(); ++camera) {
      dropped_[camera] += frames_[camera].size();
      frames_[camera].clear();
    }
  }
  room_.notify_all();
}

void FrameQueue::SetDown(bool down) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    down_ = down;
    if (down) {
      for (size_t camera = 0; camera < frames_.size(); ++camera) {
        dropped_[camera] += frames_[camera].size();
        frames_[camera].clear();
      }
      for (const QueuedFrame& stop : stops_) ++dropped_[stop.camera];
      stops_.clear();
      // Written again, whole, when the line is back.
      launch_.clear();
      std::fill(launchLeft_.begin(), launchLeft_.end(), 0);
      std::fill(asked_.begin(), asked_.end(), false);
      askedStops_ = 0;
    }
  }
  room_.notify_all();
}

void FrameQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
  room_.notify_all();
}

bool FrameQueue::Empty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Idle();
}

uint64_t FrameQueue::Dropped(int camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_[camera];
}

uint64_t FrameQueue::DroppedTotal() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t total = 0;
  for (uint64_t count : dropped_) total += count;
  return total;
}

size_t FrameQueue::Queued(int camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = frames_[camera].size();
  for (const QueuedFrame& stop : stops_) count += stop.camera == camera ? 1 : 0;
  return count;
}

size_t FrameQueue::StopsWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto needed = static_cast<size_t>(std::count_if(
      stops_.begin(), stops_.end(), [](const QueuedFrame& stop) { return !stop.spare; }));
  // Launch stops take every other turn.
  return needed + std::min(needed + 1, launch_.size());
}

}  // namespace tarvex::cli::serve
