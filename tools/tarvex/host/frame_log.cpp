// SPDX-License-Identifier: Apache-2.0
#include "host/frame_log.h"

#include <cstdio>

#include "wire/decode.h"

namespace tarvex::cli {

FrameLog::FrameLog(bool json, SerialPort* port)
    : json_(json), port_(port), start_(std::chrono::steady_clock::now()) {}

double FrameLog::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void FrameLog::NoteFailure(const LineError& error, uint64_t frame) {
  std::string failure = error.what();
  if (error.kind() == LineError::Kind::kHungUp) {
    failure += " while frame " + std::to_string(frame) + " was being written";
    // Bytes the system still held when the line went are lost with it.
    const size_t queued = port_->queuedAfterLastWrite();
    const size_t lost = (queued + kFrameLength - 1) / kFrameLength;
    if (lost > 0)
      failure += "; the last " + std::to_string(lost) + (lost == 1 ? " frame" : " frames") +
                 " before it may not have reached the camera";
  }
  std::lock_guard<std::mutex> hold(stateMutex_);
  if (failed_) return;
  failed_ = true;
  failureKind_ = error.kind();
  failure_ = failure;
}

bool FrameLog::WriteToLine(const unsigned char* bytes, int length) {
  uint64_t frame = 0;
  {
    std::lock_guard<std::mutex> hold(stateMutex_);
    if (port_ == nullptr || (failed_ && !retry_)) return false;
    retry_ = false;
    frame = frames_;
  }
  try {
    port_->Write(bytes, static_cast<size_t>(length));
  } catch (const LineError& error) {
    NoteFailure(error, frame);
    return false;
  }
  std::lock_guard<std::mutex> hold(stateMutex_);
  ++written_;
  return true;
}

void FrameLog::Frame(int channel, const unsigned char* bytes, int length) {
  std::lock_guard<std::mutex> frameHold(frameMutex_);
  const double seconds = Seconds();
  {
    std::lock_guard<std::mutex> hold(stateMutex_);
    ++frames_;
  }
  if (tap_) tap_(bytes, static_cast<size_t>(length));
  const bool written = WriteToLine(bytes, length);
  // A frame counts as sent only once its bytes were written; without a
  // line nothing is, and the tool said so once at the start.
  const char* mark = written || port_ == nullptr ? "" : "  [NOT WRITTEN]";
  char head[64];
  std::snprintf(head, sizeof head, "%8.3f  ch %-5d ", seconds, channel);
  JsonRecord record("frame");
  record.Time("time", seconds).Int("channel", channel);
  if (length != static_cast<int>(kFrameLength)) {
    record.Text("bytes", HexBytes(bytes, static_cast<size_t>(length))).Bool("written", written);
    PrintLine(json_
                  ? record.str()
                  : head + HexBytes(bytes, static_cast<size_t>(length)) + "  [not 7 bytes]" + mark);
    return;
  }
  FrameBytes frame;
  for (size_t i = 0; i < kFrameLength; ++i) frame[i] = bytes[i];
  const DecodedFrame decoded = DecodeFrame(frame);
  groups_.See(decoded, written);
  AddFrameJson(decoded, &record.json());
  record.Bool("written", written);
  PrintLine(json_ ? record.str() : FrameLine(seconds, channel, decoded, mark));
}

std::string FrameLog::FrameLine(double seconds, int channel, const DecodedFrame& frame,
                                const char* mark) const {
  char head[64];
  std::snprintf(head, sizeof head, "%8.3f  ch %-5d ", seconds, channel);
  std::string line = head + DescribeFrame(frame) + mark;
  if (columns_ == 0 || line.size() <= columns_) return line;
  const FrameText t = DescribeFrameParts(frame);
  // How much of the start is kept: the channel padded as in whole lines,
  // bare, or left out; the address, or not.
  enum class Start { kPadded, kBare, kNone };
  auto joined = [&](Start start, bool address, bool note) {
    char text[64] = "";
    if (start == Start::kNone) {
      std::snprintf(text, sizeof text, "%8.3f  ", seconds);
    } else {
      std::snprintf(text, sizeof text,
                    start == Start::kPadded ? "%8.3f  ch %-5d " : "%8.3f  ch %d  ", seconds,
                    channel);
    }
    std::string out = text + t.bytes + (address ? "  " + t.address : "") + "  " + t.reading;
    if (!t.code.empty()) out += "  " + t.code;
    if (note && !t.note.empty()) out += "  " + t.note;
    if (!t.checksum.empty()) out += "  " + t.checksum;
    return out + mark;
  };
  const std::pair<Start, bool> steps[] = {
      {Start::kPadded, true}, {Start::kBare, true}, {Start::kBare, false}, {Start::kNone, false}};
  for (const auto& [start, address] : steps) {
    line = joined(start, address, true);
    if (line.size() <= columns_) return line;
  }
  // The note on lines of its own, under the frame.
  line = joined(Start::kNone, false, false);
  const std::string indent(10, ' ');
  if (!t.note.empty()) line += "\n" + indent + Wrapped(t.note, columns_ - indent.size(), indent);
  return line;
}

void FrameLog::Text(const std::string& line) {
  if (!json_) PrintLine(line);
}

void FrameLog::Either(const JsonRecord& record, const std::string& text) {
  PrintLine(json_ ? record.str() : text);
}

void FrameLog::Json(const JsonRecord& record) {
  if (json_) PrintLine(record.str());
}

std::string FrameLog::LineFailure() {
  std::lock_guard<std::mutex> hold(stateMutex_);
  return failure_;
}

bool FrameLog::LineFailed() {
  std::lock_guard<std::mutex> hold(stateMutex_);
  return failed_;
}

void FrameLog::RetryAfterPlainFailure() {
  std::lock_guard<std::mutex> hold(stateMutex_);
  retry_ = failed_ && failureKind_ == LineError::Kind::kFailed;
}

uint64_t FrameLog::framesWritten() {
  std::lock_guard<std::mutex> hold(stateMutex_);
  return written_;
}

}  // namespace tarvex::cli
