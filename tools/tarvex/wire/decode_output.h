// SPDX-License-Identifier: Apache-2.0
// How decode and listen print what the stream decoder finds: one line of
// text or one JSON record per piece, then a summary, written to standard
// output in batches so that a noisy line costs no system call per piece.
#ifndef TARVEX_TOOLS_DECODE_OUTPUT_H
#define TARVEX_TOOLS_DECODE_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "wire/decode.h"

namespace tarvex::cli {

// What each line starts with.
enum class TimeColumn {
  kNone,        // decode: no time
  kSinceStart,  // listen: seconds since it started
  kWall,        // listen --clock wall: UTC date and time, milliseconds
};

class DecodePrinter {
 public:
  // `wallAtStart`: seconds since 1970 at time 0 of the decoder's clock.
  DecodePrinter(std::FILE* out, bool json, TimeColumn time, double wallAtStart = 0);
  DecodePrinter(const DecodePrinter&) = delete;  // the writer holds the buffer
  DecodePrinter& operator=(const DecodePrinter&) = delete;

  void Print(const DecodeEvent& event);
  void PrintSummary(const DecodeSummary& summary);
  // Writes out what is buffered. Throws RunError when the output is gone.
  void Flush();
  // Flushes once enough has gathered.
  void FlushIfFull();

 private:
  void AppendTime(double seconds);
  void AddTimeJson(double seconds, Json* record) const;
  std::FILE* out_;
  bool json_;
  TimeColumn time_;
  double wallAtStart_;
  std::string buffer_;
  JsonWriter writer_{&buffer_};
  Json record_ = Json::object();  // reused: its members keep their room
};

// "2026-12-22T05:34:33.123Z" for seconds since 1970.
std::string IsoUtcMillis(double secondsSince1970);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_DECODE_OUTPUT_H
