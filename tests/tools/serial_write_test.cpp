// SPDX-License-Identifier: Apache-2.0
// The serial port's write loop over a scripted line: short counts,
// interrupted calls and a full line must still put each frame on the wire
// whole and in order; a line that takes nothing ends in a time-out, and a
// hang-up or a failure is reported as such.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "line/serial_port.h"

namespace tarvex::cli {
namespace {

using Outcome = LineStep::Outcome;
using Bytes = std::vector<uint8_t>;

// Takes at most `limit` bytes per call (0: everything) and answers from
// `script` first.
struct ScriptedLine : LineDevice {
  std::deque<LineStep> script;
  size_t limit = 0;
  bool full = false;  // every write would block
  Bytes wire;
  int waits = 0;
  // Owned by the test: Close() destroys the line.
  struct Ends {
    bool restored = false;
    bool closed = false;
  }* ends = nullptr;
  LineStep drain = LineStep::Of(Outcome::kDone);

  LineStep WriteSome(const uint8_t* data, size_t size) override {
    if (!script.empty()) {
      LineStep step = script.front();
      script.pop_front();
      if (step.outcome != Outcome::kDone) return step;
      size = std::min(size, step.count);
    } else if (full) {
      return LineStep::Of(Outcome::kWouldBlock);
    } else if (limit != 0) {
      size = std::min(size, limit);
    }
    wire.insert(wire.end(), data, data + size);
    return LineStep{Outcome::kDone, size, {}};
  }
  void WaitWritable(int) override { ++waits; }
  size_t Read(uint8_t*, size_t, int) override { return 0; }
  LineStep Drain(int) override { return drain; }
  std::string Restore() override {
    if (ends != nullptr) ends->restored = true;
    return {};
  }
  void Close() override {
    if (ends != nullptr) ends->closed = true;
  }
};

const Bytes kFrame = {0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD};

struct Port {
  explicit Port(int graceMs = 50) {
    auto owned = std::make_unique<ScriptedLine>();
    line = owned.get();
    port = std::make_unique<SerialPort>("/dev/test", 9600, std::move(owned), graceMs);
  }
  ScriptedLine* line;
  std::unique_ptr<SerialPort> port;
};

LineStep Took(size_t n) { return LineStep{Outcome::kDone, n, {}}; }

TEST(SerialWrite, GoesOnFromWhereAShortOrInterruptedWriteStopped) {
  struct Case {
    const char* name;
    std::vector<LineStep> script;
  };
  const Case cases[] = {
      {"ShortCounts", {Took(1), Took(2), Took(3)}},
      {"Interrupted", {Took(3), LineStep::Of(Outcome::kInterrupted), Took(1)}},
      {"WouldBlock", {Took(2), LineStep::Of(Outcome::kWouldBlock), Took(4)}},
      {"Mixed",
       {LineStep::Of(Outcome::kInterrupted), Took(1), LineStep::Of(Outcome::kWouldBlock),
        LineStep::Of(Outcome::kInterrupted), Took(5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port p;
    p.line->script.assign(c.script.begin(), c.script.end());
    p.port->Write(kFrame.data(), kFrame.size());
    p.port->Write(kFrame.data(), kFrame.size());
    Bytes twice = kFrame;
    twice.insert(twice.end(), kFrame.begin(), kFrame.end());
    EXPECT_EQ(p.line->wire, twice);
    EXPECT_EQ(p.port->bytesWritten(), 14u);
  }
}

TEST(SerialWrite, ALineThatTakesNothingTimesOutAndSaysSo) {
  Port p(100);
  p.line->full = true;
  const auto start = std::chrono::steady_clock::now();
  try {
    p.port->Write(kFrame.data(), kFrame.size());
    FAIL() << "the write returned";
  } catch (const LineError& error) {
    EXPECT_EQ(error.kind(), LineError::Kind::kTimedOut);
    EXPECT_STREQ(error.what(), "/dev/test: the line takes no more bytes: is anything connected?");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_GT(p.line->waits, 0) << "it waits for room rather than spin without asking";
}

TEST(SerialWrite, HangUpAndFailureAreToldApart) {
  struct Case {
    LineStep step;
    LineError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {LineStep::Of(Outcome::kHungUp), LineError::Kind::kHungUp, "/dev/test: the line hung up"},
      {LineStep{Outcome::kFailed, 0, "Bad address"}, LineError::Kind::kFailed,
       "cannot write to /dev/test: Bad address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Port p;
    p.line->script = {Took(3), c.step};
    try {
      p.port->Write(kFrame.data(), kFrame.size());
      FAIL() << "the write returned";
    } catch (const LineError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(p.port->bytesWritten(), 3u);
  }
}

TEST(SerialClose, GivesTheSettingsBackEvenWhenTheDrainTimesOut) {
  Port p;
  ScriptedLine::Ends ends;
  p.line->ends = &ends;
  p.line->drain = LineStep::Of(Outcome::kWouldBlock);
  EXPECT_THROW(p.port->Close(), LineError);
  EXPECT_TRUE(ends.restored);
  EXPECT_TRUE(ends.closed);
  EXPECT_THROW(p.port->Write(kFrame.data(), kFrame.size()), LineError) << "closed guard";
  EXPECT_NO_THROW(p.port->Close()) << "a second close does nothing";
}

}  // namespace
}  // namespace tarvex::cli
