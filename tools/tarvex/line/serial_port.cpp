// SPDX-License-Identifier: Apache-2.0
#include "line/serial_port.h"

#include <chrono>

namespace tarvex::cli {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = LineStep::Outcome;

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A network line says who hung up, its address included.
LineError HungUp(const std::string& device, const std::string& gone) {
  return LineError(LineError::Kind::kHungUp, gone.empty() ? device + ": the line hung up" : gone);
}

}  // namespace

SerialPort::SerialPort(std::string device, uint32_t baudRate, std::unique_ptr<LineDevice> line,
                       int graceMs)
    : device_(std::move(device)),
      baudRate_(baudRate == 0 ? 9600 : baudRate),
      line_(std::move(line)),
      graceMs_(graceMs) {}

SerialPort::~SerialPort() {
  try {
    Close();
  } catch (const RunError&) {
    // Nobody is left to tell; Close() has closed the port regardless.
  }
}

int SerialPort::TransmitMs(size_t bytes) const {
  // A start bit, 8 data bits and a stop bit each.
  return static_cast<int>(bytes * 10 * 1000 / baudRate_) + 1;
}

void SerialPort::Write(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> hold(writing_);
  if (line_ == nullptr) throw LineError(LineError::Kind::kFailed, device_ + " is closed");
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(TransmitMs(size) + graceMs_);
  size_t done = 0;
  while (done < size) {
    const LineStep step = line_->WriteSome(data + done, size - done);
    switch (step.outcome) {
      case Outcome::kDone:
        done += step.count;
        written_ += step.count;
        continue;
      case Outcome::kInterrupted:
        continue;
      case Outcome::kWouldBlock: {
        const int left = MsLeft(deadline);
        if (left == 0)
          throw LineError(LineError::Kind::kTimedOut,
                          device_ + ": the line takes no more bytes: is anything connected?");
        line_->WaitWritable(left);
        continue;
      }
      case Outcome::kHungUp:
        throw HungUp(device_, line_->Gone());
      case Outcome::kFailed:
        throw LineError(LineError::Kind::kFailed,
                        "cannot write to " + device_ + ": " + step.reason);
    }
  }
}

size_t SerialPort::Read(uint8_t* buffer, size_t capacity, int timeoutMs) {
  if (line_ == nullptr) throw LineError(LineError::Kind::kFailed, device_ + " is closed");
  return line_->Read(buffer, capacity, timeoutMs);
}

void SerialPort::Close() {
  // A write still waiting for the line ends within its time-out.
  std::lock_guard<std::mutex> writing(writing_);
  if (line_ == nullptr) return;
  // What the driver may still hold is at most its output buffer; give it the
  // time a full one takes.
  const LineStep drained = line_->Drain(TransmitMs(4096) + graceMs_);
  if (drained.outcome != Outcome::kDone) line_->Discard();
  const std::string gone = line_->Gone();
  std::string restored;
  {
    std::lock_guard<std::mutex> hold(closing_);
    restored = line_->Restore();
    line_->Close();
    line_.reset();
  }
  switch (drained.outcome) {
    case Outcome::kDone:
    case Outcome::kInterrupted:
      break;
    case Outcome::kWouldBlock:
      throw LineError(LineError::Kind::kTimedOut,
                      device_ +
                          ": the line takes no more bytes: is anything connected? (the "
                          "last frames may not have reached the camera)");
    case Outcome::kHungUp:
      throw HungUp(device_, gone);
    case Outcome::kFailed:
      throw LineError(LineError::Kind::kFailed, "cannot drain " + device_ + ": " + drained.reason);
  }
  if (!restored.empty())
    throw LineError(LineError::Kind::kFailed,
                    "cannot give " + device_ + " its settings back: " + restored);
}

std::string SerialPort::Gone() {
  std::lock_guard<std::mutex> hold(closing_);
  return line_ == nullptr ? std::string() : line_->Gone();
}

void SerialPort::RestoreNow() {
  std::lock_guard<std::mutex> hold(closing_);
  if (line_ != nullptr) line_->Restore();
}

}  // namespace tarvex::cli
