// SPDX-License-Identifier: Apache-2.0
#include "camera/demo_head.h"

#include <chrono>
#include <cstdio>

#include "camera/pseudo_terminal.h"
#include "wire/errors.h"

namespace tarvex::cli::camera {

namespace {

constexpr int kLineWaitMs = 1000;  // for bytes already written to reach us
constexpr int kFollowStepMs = 20;
// The demo is read on a terminal: its head lines fit 80 columns.
constexpr size_t kColumns = 80;

std::string Who(int address) {
  char text[32];
  std::snprintf(text, sizeof text, "          head 0x%02X  ", address);
  return text;
}

}  // namespace

DemoHead::DemoHead(const ComParam& line, Print print) : print_(std::move(print)) {
  try {
    pty_ = platform::PseudoTerminal::Open(line);
  } catch (const UsageError&) {
    // No pseudo-terminals here: the frames come through Tap().
  }
}

DemoHead::~DemoHead() = default;

std::string DemoHead::linePath() const { return pty_ ? pty_->hostPath() : std::string(); }

void DemoHead::Tap(const uint8_t* bytes, size_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  sent_ += size;
  if (!pty_) tapped_.insert(tapped_.end(), bytes, bytes + size);
}

void DemoHead::Take() {
  std::vector<uint8_t> bytes;
  size_t sent = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    bytes.swap(tapped_);
    sent = sent_;
  }
  if (pty_) {
    // Read until every byte sent so far has come out of the line.
    uint8_t buffer[512];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineWaitMs);
    while (received_ < sent && std::chrono::steady_clock::now() < until) {
      const size_t n = pty_->Read(buffer, sizeof buffer, kFollowStepMs);
      bytes.insert(bytes.end(), buffer, buffer + n);
      received_ += n;
    }
  }
  check_.Feed(bytes.data(), bytes.size(), now_, this);
}

void DemoHead::ShowNotes(int address, const std::vector<HeadNote>& notes) {
  for (const HeadNote& note : notes) print_(Who(address) + note.text);
}

void DemoHead::Show() {
  for (auto& [address, head] : heads_.heads()) {
    const std::string who = Who(address);
    print_(who + DescribeHeadToFit(head.state(), kColumns - who.size()));
  }
}

void DemoHead::OnFrame(const TimedFrame& frame) {
  HeadModel* head = heads_.For(frame.bytes[1]);
  std::vector<HeadNote> notes;
  head->Apply(frame.bytes, frame.lastByte, &notes);
  ShowNotes(frame.bytes[1], notes);
}

void DemoHead::OnFault(const FaultReport& fault) { print_("          line       " + fault.words); }

void DemoHead::Step(double seconds) {
  Take();
  now_ += seconds;
  for (auto& [address, head] : heads_.heads()) {
    std::vector<HeadNote> notes;
    head.AdvanceTo(now_, &notes);
    ShowNotes(address, notes);
  }
  Show();
}

bool DemoHead::Follow(double seconds, const std::function<bool(int ms)>& interrupted) {
  const double base = now_;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    now_ = base + std::min(elapsed, seconds);
    Take();
    for (auto& [address, head] : heads_.heads()) {
      std::vector<HeadNote> notes;
      head.AdvanceTo(now_, &notes);
      ShowNotes(address, notes);
    }
    if (elapsed >= seconds) break;
    if (interrupted(kFollowStepMs)) return false;
  }
  Show();
  return true;
}

}  // namespace tarvex::cli::camera
