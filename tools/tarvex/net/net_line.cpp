// SPDX-License-Identifier: Apache-2.0
#include "net/net_line.h"

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <optional>

#include "net/transport.h"
#include "wire/errors.h"

namespace tarvex::cli {

namespace {

using Outcome = LineStep::Outcome;

// About what a serial driver holds: a server that takes nothing fills it
// within seconds, and the write time-out speaks up.
constexpr size_t kOutboxLimit = 4096;
// What is kept of bytes nobody reads (a send or a tour does not): the
// oldest go, as on a serial line's overrun.
constexpr size_t kInboxLimit = 1 << 20;
// How long Close() gives the last commands (the settings given back) and
// their answers.
constexpr int kCloseWaitMs = 1000;
// How long the drain waits for the answer to its query, before it goes by
// the clock alone.
constexpr int kQueryWaitMs = 1000;
// What a serial device server may take, once it has the bytes, to hand them
// to its device: a wake-up on a loaded machine.
constexpr auto kServerAllowance = std::chrono::milliseconds(20);
// How often the drain looks at what the peer has acknowledged: the system
// tells no change of it.
constexpr auto kAckPoll = std::chrono::milliseconds(1);

std::string GoneWords(const std::error_code& failure) {
  if (failure == asio::error::eof) return "the server closed the connection";
  if (failure == asio::error::connection_reset || failure == asio::error::broken_pipe)
    return "the server reset the connection";
  if (failure == asio::error::connection_refused)
    return "nothing listens there (the host answered: port unreachable)";
  return "the connection failed: " + failure.message();
}

std::vector<uint8_t> SettingBytes(const std::vector<std::pair<uint8_t, uint32_t>>& settings) {
  std::vector<uint8_t> bytes;
  for (const auto& [code, value] : settings) {
    const std::vector<uint8_t> one =
        telnet::Subnegotiation(telnet::kComPort, telnet::ComSetting(code, value));
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

}  // namespace

struct NetLine::Io {
  asio::io_context context;
  // Made once the connection stands: before, the context runs only until
  // the connect is done.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<Transport> transport;
  std::array<uint8_t, 64 * 1024> buffer{};
};

NetLine::NetLine(std::string url, uint32_t baudRate)
    : url_(std::move(url)),
      baudRate_(baudRate == 0 ? 9600 : baudRate),
      io_(std::make_unique<Io>()) {}

std::unique_ptr<NetLine> NetLine::Open(const LineAddress& address, int connectTimeoutMs, bool bind,
                                       uint32_t baudRate) {
  std::unique_ptr<NetLine> line(new NetLine(address.text, baudRate));
  Io& io = *line->io_;
  io.transport = OpenTransport(io.context, address, connectTimeoutMs, bind);
  io.work.emplace(io.context.get_executor());
  // A Telnet server may negotiate at once, before the client's own offers:
  // what arrives from the first byte on is Telnet, or those answers would
  // be taken for line data and lost.
  if (address.kind == LineAddress::Kind::kRfc2217) line->telnet_ = std::make_unique<TelnetLayer>();
  line->StartRead();
  line->thread_ = std::thread([&io] { io.context.run(); });
  return line;
}

NetLine::~NetLine() { Close(); }

void NetLine::MarkGone(const std::string& reason) {
  if (gone_) return;
  gone_ = true;
  goneReason_ = url_ + ": " + reason;
}

void NetLine::StartRead() {
  io_->transport->StartRead(
      asio::buffer(io_->buffer),
      [this](const std::error_code& failure, size_t size) { OnRead(failure, size); });
}

void NetLine::OnRead(const std::error_code& failure, size_t size) {
  std::vector<uint8_t> replies;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (failure) {
      if (failure != asio::error::operation_aborted) MarkGone(GoneWords(failure));
      changed_.notify_all();
      return;
    }
    if (telnet_) {
      telnet_->Feed(io_->buffer.data(), size, &inbox_, &replies);
    } else {
      inbox_.insert(inbox_.end(), io_->buffer.begin(),
                    io_->buffer.begin() + static_cast<std::ptrdiff_t>(size));
    }
    if (inbox_.size() > kInboxLimit)
      inbox_.erase(inbox_.begin(),
                   inbox_.begin() + static_cast<std::ptrdiff_t>(inbox_.size() - kInboxLimit));
    changed_.notify_all();
  }
  if (!replies.empty()) Queue(std::move(replies));
  io_->transport->AfterRead();
  StartRead();
}

void NetLine::StartTelnet() {
  std::vector<uint8_t> offers;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!telnet_) telnet_ = std::make_unique<TelnetLayer>();
    offers = telnet_->Offers();
  }
  Queue(std::move(offers));
}

bool NetLine::WaitFor(const std::function<bool(const TelnetState&)>& done, int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                    [&] { return gone_ || (telnet_ && done(telnet_->state())); });
  return !gone_ && telnet_ && done(telnet_->state());
}

TelnetState NetLine::telnet() {
  std::lock_guard<std::mutex> hold(mutex_);
  return telnet_ ? telnet_->state() : TelnetState{};
}

void NetLine::SendComSettings(const std::vector<std::pair<uint8_t, uint32_t>>& settings) {
  Queue(SettingBytes(settings), 0, static_cast<unsigned>(settings.size()));
}

void NetLine::SetRestore(const std::vector<std::pair<uint8_t, uint32_t>>& settings) {
  std::lock_guard<std::mutex> hold(mutex_);
  restore_ = SettingBytes(settings);
  restoreCount_ = static_cast<unsigned>(settings.size());
}

void NetLine::Queue(std::vector<uint8_t> bytes, size_t lineBytes, unsigned questions) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (gone_ || closed_) return;
    queued_ += bytes.size();
    asked_ += questions;
    queue_.push_back(Piece{std::move(bytes), lineBytes});
    if (writing_) return;
    writing_ = true;
  }
  asio::post(io_->context, [this] { StartWrite(); });
}

// On the Asio thread: one write a piece, so that a frame is one write (and
// one datagram).
void NetLine::StartWrite() {
  const Piece* piece = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (queue_.empty() || gone_) {
      writing_ = false;
      changed_.notify_all();
      return;
    }
    piece = &queue_.front();
  }
  auto done = [this](const std::error_code& failure, size_t) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!queue_.empty()) {
        if (!failure) OnWritten(queue_.front());
        queued_ -= queue_.front().bytes.size();
        queue_.pop_front();
      }
      if (failure && failure != asio::error::operation_aborted) MarkGone(GoneWords(failure));
      changed_.notify_all();
    }
    StartWrite();
  };
  // The deque keeps the front piece where it is while others are added.
  io_->transport->StartWrite(asio::buffer(piece->bytes), done);
}

// Under the lock: the far end's line takes the piece's line bytes after
// those before it.
void NetLine::OnWritten(const Piece& piece) {
  if (piece.lineBytes == 0) return;
  const Clock::time_point now = Clock::now();
  // A start bit, 8 data bits and a stop bit each.
  const auto onLine = std::chrono::microseconds(piece.lineBytes * 10 * 1000000 / baudRate_);
  lineIdleAt_ = std::max(lineIdleAt_, now) + onLine;
  undrained_ = true;
}

LineStep NetLine::WriteSome(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (gone_) return LineStep{Outcome::kHungUp, 0, goneReason_};
    if (closed_) return LineStep{Outcome::kFailed, 0, "the connection is closed"};
    if (queued_ >= kOutboxLimit) return LineStep::Of(Outcome::kWouldBlock);
    if (telnet_) {
      telnet::AppendEscaped(data, size, &bytes);
    } else {
      bytes.assign(data, data + size);
    }
  }
  Queue(std::move(bytes), size);
  return LineStep{Outcome::kDone, size, {}};
}

void NetLine::WaitWritable(int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                    [this] { return gone_ || queued_ < kOutboxLimit; });
}

size_t NetLine::Read(uint8_t* buffer, size_t capacity, int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                    [this] { return gone_ || !inbox_.empty(); });
  if (inbox_.empty()) {
    if (gone_) throw LineError(LineError::Kind::kHungUp, goneReason_);
    return 0;
  }
  const size_t n = std::min(capacity, inbox_.size());
  std::copy_n(inbox_.begin(), n, buffer);
  inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool NetLine::WaitUntil(Clock::time_point deadline, const std::function<bool()>& done) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_until(hold, deadline, done);
}

LineStep NetLine::Drain(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  WaitUntil(deadline, [this] { return gone_ || queued_ == 0; });
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (queued_ != 0)
      return gone_ ? LineStep{Outcome::kHungUp, 0, goneReason_}
                   : LineStep::Of(Outcome::kWouldBlock);
    // A server that went takes nothing more; Gone() tells why.
    if (gone_ || !undrained_) return LineStep{};
  }
  const Clock::time_point asked = Clock::now();
  Clock::time_point held;
  if (!ServerHasAll(deadline, &held)) {
    std::lock_guard<std::mutex> hold(mutex_);
    return gone_ ? LineStep{} : LineStep::Of(Outcome::kWouldBlock);
  }
  Clock::time_point idle;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The line's schedule as written, late by as long as the server took to
    // show it has everything: a backlog written long ago is not waited for
    // again.
    idle = lineIdleAt_ + (held - asked) + kServerAllowance;
    undrained_ = false;
  }
  WaitUntil(std::min(idle, deadline), [this] { return gone_; });
  return LineStep{};
}

bool NetLine::ServerHasAll(Clock::time_point deadline, Clock::time_point* when) {
  Io& io = *io_;
  bool comPort = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    comPort = telnet_ && telnet_->state().comPort == TelnetState::Answer::kAgreed;
  }
  if (comPort) {
    // The server answers in the order it reads: the answer to a question
    // sent after the bytes says it has read them.
    Queue(SettingBytes({{telnet::kSetBaudRate, 0}}), 0, 1);
    const Clock::time_point limit =
        std::min(deadline, Clock::now() + std::chrono::milliseconds(kQueryWaitMs));
    if (WaitUntil(limit, [this] { return gone_ || AllAnswered(); }) && Gone().empty()) {
      *when = Clock::now();
      return true;
    }
  }
  // A peer that acknowledged the bytes holds them; where the system cannot
  // tell, the allowance alone stands for it.
  for (;;) {
    const long unacknowledged = io.transport->Unacknowledged();
    if (unacknowledged <= 0) break;
    if (Clock::now() >= deadline) return false;
    if (WaitUntil(Clock::now() + kAckPoll, [this] { return gone_; })) return false;
  }
  *when = Clock::now();
  return true;
}

std::string NetLine::Restore() {
  std::vector<uint8_t> bytes;
  unsigned count = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    bytes = restore_;
    count = restoreCount_;
  }
  if (!bytes.empty()) Queue(std::move(bytes), 0, count);
  return {};
}

void NetLine::Close() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    if (closed_) return;
    // The settings given back go out, and are answered, before the
    // connection closes: a server that flushes its device at the close may
    // still be setting it.
    changed_.wait_for(hold, std::chrono::milliseconds(kCloseWaitMs),
                      [this] { return gone_ || (queued_ == 0 && AllAnswered()); });
    closed_ = true;
  }
  Io& io = *io_;
  asio::post(io.context, [&io] { io.transport->Close(); });
  io.work.reset();
  if (thread_.joinable()) thread_.join();
}

// Under the lock.
bool NetLine::AllAnswered() const { return !telnet_ || telnet_->state().allReplies >= asked_; }

size_t NetLine::Queued() {
  std::lock_guard<std::mutex> hold(mutex_);
  return queued_;
}

void NetLine::Discard() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The piece in flight stays: Asio still writes from it.
  while (queue_.size() > (writing_ ? 1u : 0u)) {
    queued_ -= queue_.back().bytes.size();
    queue_.pop_back();
  }
}

std::string NetLine::Gone() {
  std::lock_guard<std::mutex> hold(mutex_);
  return gone_ ? goneReason_ : std::string();
}

}  // namespace tarvex::cli
