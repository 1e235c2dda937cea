// SPDX-License-Identifier: Apache-2.0
// A SendProc that the benchmarks' compiler cannot see through: it is defined
// in its own file, so a call to it is a real call, and it touches every frame
// byte so that no part of building the frame can be dropped.
#ifndef TARVEX_BENCH_SEND_SINK_H
#define TARVEX_BENCH_SEND_SINK_H

#include "tarvex/tarvex.h"

namespace tarvex::bench {

int TARVEX_CDECL SinkSend(CXDrv* driver, int channel, const unsigned char* frame, int length,
                          int value);

// The least a SendProc can do: count the frame. Instruction counts use it, so
// that the host's own work does not dilute the encoder's.
int TARVEX_CDECL CountSend(CXDrv* driver, int channel, const unsigned char* frame, int length,
                           int value);

// The number of frames the sinks have seen and the sum of their bytes.
unsigned long SinkFrames();
unsigned long SinkByteSum();

}  // namespace tarvex::bench

#endif  // TARVEX_BENCH_SEND_SINK_H
