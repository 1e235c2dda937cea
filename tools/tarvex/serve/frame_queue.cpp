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
    : perCamera_(perCamera), frames_(cameras), dropped_(cameras, 0) {}

bool FrameQueue::HasRoom(int camera) const { return frames_[camera].size() < perCamera_; }

FrameQueue::Pushed FrameQueue::Push(QueuedFrame frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_ || down_) return Pushed::kRefused;
  auto& mine = frames_[frame.camera];
  const uint8_t group = frame.bytes[2];
  Pushed outcome = Pushed::kQueued;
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
    if (same != stops_.end()) {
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
  room_.wait_until(lock, until, [&] {
    return closed_ || down_ || HasRoom(camera) || (abandon != nullptr && abandon->load());
  });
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
    if (!stops_.empty()) {
      QueuedFrame frame = stops_.front();
      stops_.pop_front();
      return frame;
    }
    for (size_t looked = 0; looked < frames_.size(); ++looked) {
      const size_t camera = (next_ + looked) % frames_.size();
      if (frames_[camera].empty()) continue;
      QueuedFrame frame = frames_[camera].front();
      frames_[camera].pop_front();
      next_ = (camera + 1) % frames_.size();
      lock.unlock();
      room_.notify_all();
      return frame;
    }
    if (ready_.wait_until(lock, until) == std::cv_status::timeout) {
      if (stops_.empty() &&
          std::all_of(frames_.begin(), frames_.end(), [](const auto& q) { return q.empty(); }))
        return std::nullopt;
    }
  }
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
  return stops_.empty() &&
         std::all_of(frames_.begin(), frames_.end(), [](const auto& q) { return q.empty(); });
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
  return static_cast<size_t>(std::count_if(stops_.begin(), stops_.end(),
                                           [](const QueuedFrame& stop) { return !stop.spare; }));
}

}  // namespace tarvex::cli::serve
