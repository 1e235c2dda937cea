// SPDX-License-Identifier: Apache-2.0
#include "send_sink.h"

namespace tarvex::bench {
namespace {

unsigned long frames = 0;
unsigned long byteSum = 0;

}  // namespace

int TARVEX_CDECL SinkSend(CXDrv* /*driver*/, int channel, const unsigned char* frame, int length,
                          int value) {
  ++frames;
  unsigned sum = static_cast<unsigned>(channel + value);
  for (int i = 0; i < length; ++i) sum += frame[i];
  byteSum += sum;
  return 0;
}

int TARVEX_CDECL CountSend(CXDrv* /*driver*/, int /*channel*/, const unsigned char* /*frame*/,
                           int /*length*/, int /*value*/) {
  ++frames;
  return 0;
}

unsigned long SinkFrames() { return frames; }
unsigned long SinkByteSum() { return byteSum; }

}  // namespace tarvex::bench
