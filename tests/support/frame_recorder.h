// SPDX-License-Identifier: Apache-2.0
// Collects what a driver hands its SendProc, for tests that link the core.
#ifndef TARVEX_TESTS_SUPPORT_FRAME_RECORDER_H
#define TARVEX_TESTS_SUPPORT_FRAME_RECORDER_H

#include <array>
#include <mutex>
#include <vector>

#include "tarvex/tarvex.h"

namespace tarvex::test {

struct SentFrame {
  CXDrv* driver;
  int channel;
  std::array<unsigned char, 7> bytes;
  int length;
  int value;
};

// SendProc carries no user data, so the recorder is one per process; each
// test clears it in its fixture.
class FrameRecorder {
 public:
  static int TARVEX_CDECL Send(CXDrv* driver, int channel, const unsigned char* frame, int length,
                               int value) {
    SentFrame sent{driver, channel, {}, length, value};
    for (int i = 0; i < 7 && i < length; ++i) sent.bytes[i] = frame[i];
    std::lock_guard<std::mutex> hold(mutex());
    frames().push_back(sent);
    return 0;
  }
  static std::vector<SentFrame> Take() {
    std::lock_guard<std::mutex> hold(mutex());
    std::vector<SentFrame> taken;
    taken.swap(frames());
    return taken;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<SentFrame>& frames() {
    static std::vector<SentFrame> f;
    return f;
  }
};

}  // namespace tarvex::test

#endif  // TARVEX_TESTS_SUPPORT_FRAME_RECORDER_H
