// SPDX-License-Identifier: Apache-2.0
// Where the module's frames go: written to the line when there is one, then
// printed with their time since the log began and whether they were
// written. Called from SendProc on the host's thread and on the tour
// worker, so every frame is whole and in order.
#ifndef TARVEX_TOOLS_FRAME_LOG_H
#define TARVEX_TOOLS_FRAME_LOG_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "host/moving_groups.h"
#include "host/output.h"
#include "line/serial_port.h"

namespace tarvex::cli {

class FrameLog {
 public:
  // Without a port every frame is shown as not written.
  FrameLog(bool json, SerialPort* port);
  void Frame(int channel, const unsigned char* bytes, int length);
  // Also hands every frame to `tap`, on the sending thread, one frame at a
  // time (the demo feeds a simulated head so where there is no line).
  void SetTap(std::function<void(const uint8_t*, size_t)> tap) { tap_ = std::move(tap); }
  // Fits each frame's text in `columns` (0, as at the start: whole lines,
  // for a pipe or a file): the send words go first, then the channel's
  // padding and the address, and a note moves to lines of its own.
  void FitTo(size_t columns) { columns_ = columns; }
  // A text line among the frames (skipped in JSON mode).
  void Text(const std::string& line);
  // The record in JSON mode, else the text, among the frames.
  void Either(const JsonRecord& record, const std::string& text);
  // A record among the frames in JSON mode only (the text said it already).
  void Json(const JsonRecord& record);

  // The first failure on the line, in a technician's words; empty when
  // there was none. Frames after it are not written.
  std::string LineFailure();
  bool LineFailed();
  // Lets the next frame try the line again after a failure that was
  // neither a hang-up nor a time-out (the stop on the way out).
  void RetryAfterPlainFailure();
  uint64_t framesWritten();
  double Seconds() const;
  bool json() const { return json_; }
  bool hasLine() const { return port_ != nullptr; }
  // What the frames so far left moving.
  const MovingGroups& groups() const { return groups_; }

 private:
  bool WriteToLine(const unsigned char* bytes, int length);
  std::string FrameLine(double seconds, int channel, const DecodedFrame& frame,
                        const char* mark) const;
  void NoteFailure(const LineError& error, uint64_t frame);
  // Frames one at a time, each written then printed. The main thread's own
  // lines and its looks at the state never wait for a frame stuck on the
  // line: they take only the state's lock.
  std::mutex frameMutex_;
  std::mutex stateMutex_;
  const bool json_;
  SerialPort* const port_;
  const std::chrono::steady_clock::time_point start_;
  std::string failure_;
  bool failed_ = false;
  bool retry_ = false;
  LineError::Kind failureKind_ = LineError::Kind::kFailed;
  uint64_t frames_ = 0;
  uint64_t written_ = 0;
  std::function<void(const uint8_t*, size_t)> tap_;
  size_t columns_ = 0;
  MovingGroups groups_;
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_FRAME_LOG_H
