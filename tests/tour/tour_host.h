// SPDX-License-Identifier: Apache-2.0
// A test host for tours: a SendProc that records every frame with its time,
// thread and the driver's speed word at the moment it went out, and tour
// list blocks.
#ifndef TARVEX_TESTS_TOUR_TOUR_HOST_H
#define TARVEX_TESTS_TOUR_TOUR_HOST_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tarvex/tarvex.h"

namespace tarvex::testhost {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct SentFrame {
  std::array<uint8_t, 7> bytes;
  int channel;
  int length;
  int value;
  uint16_t speed;  // the driver's speed word as the frame went out
  Clock::time_point at;
  std::thread::id thread;
};

// Frames as SendProc received them. One per process: SendProc is a plain
// function and finds it here.
class Recorder {
 public:
  static Recorder& Instance() {
    static Recorder recorder;
    return recorder;
  }

  void Add(const SentFrame& frame) {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.push_back(frame);
    changed_.notify_all();
  }

  bool WaitForFrames(size_t count, milliseconds timeout) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return frames_.size() >= count; });
  }

  std::vector<SentFrame> Frames() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_;
  }

  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_.size();
  }

  // The next SendProc call blocks for `duration` after recording its frame,
  // as a host whose serial write hangs.
  void BlockNextCall(milliseconds duration) {
    std::lock_guard<std::mutex> hold(mutex_);
    blockFor_ = duration;
    blockArmed_ = true;
  }

  void BlockIfArmed() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!blockArmed_) return;
    blockArmed_ = false;
    blocked_ = true;
    changed_.notify_all();
    changed_.wait_for(hold, blockFor_, [] { return false; });
    blocked_ = false;
    unblockedOnce_ = true;
    changed_.notify_all();
  }

  // The next SendProc call, after recording its frame, runs `call` with its
  // driver, as a host that controls the driver from inside its callback.
  void CallNextFromSendProc(std::function<void(CXDrv*)> call) {
    std::lock_guard<std::mutex> hold(mutex_);
    inside_ = std::move(call);
  }

  void CallIfArmed(CXDrv* driver) {
    std::function<void(CXDrv*)> call;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      call.swap(inside_);
    }
    if (call) call(driver);
  }

  bool WaitUntilBlocked(milliseconds timeout) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return blocked_; });
  }

  bool WaitUntilBlockedCallReturned(milliseconds timeout) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return unblockedOnce_; });
  }

  // Until no call is blocked, so that nothing is left inside SendProc.
  void WaitUntilNoneBlocked() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return !blocked_; });
  }

  void Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.clear();
    blockArmed_ = blocked_ = unblockedOnce_ = false;
    inside_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SentFrame> frames_;
  milliseconds blockFor_{0};
  bool blockArmed_ = false;
  bool blocked_ = false;
  bool unblockedOnce_ = false;
  std::function<void(CXDrv*)> inside_;
};

inline uint16_t ReadSpeedWord(CXDrv* driver) {
  return __atomic_load_n(static_cast<uint16_t*>(driver->GetParam(1, 0)), __ATOMIC_RELAXED);
}

inline void* ReadTourThread(CXDrv* driver) {
  return *static_cast<void* volatile*>(driver->GetParam(2, 0));
}

// The host's SendProc. It touches the driver only before a block, as a host
// that has been told the driver is gone would, and in a call it was given.
inline int TARVEX_CDECL RecordFrame(CXDrv* driver, int channel, const unsigned char* frame,
                                    int length, int value) {
  SentFrame sent{};
  for (size_t i = 0; i < sent.bytes.size(); ++i) sent.bytes[i] = frame[i];
  sent.channel = channel;
  sent.length = length;
  sent.value = value;
  sent.speed = ReadSpeedWord(driver);
  sent.at = Clock::now();
  sent.thread = std::this_thread::get_id();
  Recorder::Instance().Add(sent);
  Recorder::Instance().CallIfArmed(driver);
  Recorder::Instance().BlockIfArmed();
  return 0;
}

struct Entry {
  uint8_t preset;
  uint16_t speed;
  uint8_t dwellSeconds;
};

// The parameter block of code 161: the count, then the packed entries.
inline std::vector<unsigned char> TourBlock(const std::vector<Entry>& entries) {
  std::vector<unsigned char> block{static_cast<unsigned char>(entries.size())};
  for (const Entry& e : entries) {
    block.push_back(e.preset);
    block.push_back(static_cast<unsigned char>(e.speed & 0xFF));
    block.push_back(static_cast<unsigned char>(e.speed >> 8));
    block.push_back(e.dwellSeconds);
  }
  return block;
}

inline uint8_t FrameChecksum(const std::array<uint8_t, 7>& bytes) {
  return static_cast<uint8_t>(bytes[1] + bytes[2] + bytes[3] + bytes[4] + bytes[5]);
}

}  // namespace tarvex::testhost

#endif  // TARVEX_TESTS_TOUR_TOUR_HOST_H
