// SPDX-License-Identifier: Apache-2.0
#include "net/net_line.h"

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <optional>

#include "net/tcp_acks.h"
#include "wire/errors.h"

namespace tarvex::cli {

namespace {

using Outcome = LineStep::Outcome;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

// About what a serial driver holds: a server that takes nothing fills it
// within seconds, and the write time-out speaks up.
constexpr size_t kOutboxLimit = 4096;
// The socket's own buffer, kept small for the same reason.
constexpr int kSendBuffer = 4096;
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

bool Wanted(uint8_t option) {
  return option == telnet::kBinary || option == telnet::kSuppressGoAhead ||
         option == telnet::kComPort;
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

std::string SecondsText(int ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

struct NetLine::Io {
  asio::io_context context;
  // Made once the connection stands: before, the context runs only until
  // the connect is done.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<tcp::socket> tcpSocket;
  std::unique_ptr<udp::socket> udpSocket;
  std::array<uint8_t, 64 * 1024> buffer{};
  udp::endpoint sender;
  bool bound = false;
  // Which options we offered (WILL/DO sent) and which are in force.
  std::array<bool, 256> offeredLocal{};
  std::array<bool, 256> offeredRemote{};
  std::array<bool, 256> local{};
  std::array<bool, 256> remote{};
};

NetLine::NetLine(std::string url, uint32_t baudRate)
    : url_(std::move(url)),
      baudRate_(baudRate == 0 ? 9600 : baudRate),
      io_(std::make_unique<Io>()) {}

std::unique_ptr<NetLine> NetLine::Open(const LineAddress& address, int connectTimeoutMs, bool bind,
                                       uint32_t baudRate) {
  std::unique_ptr<NetLine> line(new NetLine(address.text, baudRate));
  Io& io = *line->io_;
  const bool datagram = address.kind == LineAddress::Kind::kUdp;
  const std::string cannot =
      std::string(bind ? "cannot listen on " : "cannot connect to ") + address.text + ": ";
  std::error_code resolveFailure;
  std::error_code failure;
  bool resolved = false;
  bool done = false;
  std::vector<asio::ip::basic_endpoint<tcp>> endpoints;
  tcp::resolver resolver(io.context);
  resolver.async_resolve(address.host, std::to_string(address.port),
                         bind ? tcp::resolver::passive : tcp::resolver::flags(),
                         [&](const std::error_code& e, const tcp::resolver::results_type& found) {
                           resolveFailure = e;
                           resolved = true;
                           for (const auto& entry : found) endpoints.push_back(entry.endpoint());
                           if (e || datagram || endpoints.empty()) {
                             done = true;
                             return;
                           }
                           io.tcpSocket = std::make_unique<tcp::socket>(io.context);
                           asio::async_connect(*io.tcpSocket, found,
                                               [&](const std::error_code& c, const tcp::endpoint&) {
                                                 failure = c;
                                                 done = true;
                                               });
                         });
  io.context.run_for(std::chrono::milliseconds(connectTimeoutMs));
  if (!done) {
    resolver.cancel();
    if (io.tcpSocket) io.tcpSocket->close(failure);
    io.context.restart();
    io.context.run();  // the handlers, cancelled
    if (!resolved)
      throw RunError(cannot + "the host name " + address.host + " was not found within " +
                     SecondsText(connectTimeoutMs) + " (--connect-timeout)");
    throw RunError(cannot + "no answer within " + SecondsText(connectTimeoutMs) +
                   " (--connect-timeout): is the server on and the address right?");
  }
  io.context.restart();
  if (resolveFailure || endpoints.empty())
    throw RunError(cannot + "the host name " + address.host + " does not resolve (" +
                   (resolveFailure ? resolveFailure.message() : "no address") + ")");
  if (failure == asio::error::connection_refused)
    throw RunError(cannot + "nothing listens there (connection refused)");
  if (failure) throw RunError(cannot + failure.message());

  if (datagram) {
    const udp::endpoint target(endpoints.front().address(), endpoints.front().port());
    io.udpSocket = std::make_unique<udp::socket>(io.context);
    io.udpSocket->open(target.protocol(), failure);
    if (!failure && bind) {
      io.udpSocket->set_option(udp::socket::reuse_address(true), failure);
      io.udpSocket->bind(target, failure);
      io.bound = true;
    } else if (!failure) {
      io.udpSocket->connect(target, failure);
    }
    if (failure) throw RunError(cannot + failure.message());
  } else {
    std::error_code ignored;
    io.tcpSocket->set_option(tcp::no_delay(true), ignored);
    io.tcpSocket->set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    platform::AckAtOnce(*io.tcpSocket);
  }
  io.work.emplace(io.context.get_executor());
  // A Telnet server may negotiate at once, before the client's own offers:
  // what arrives from the first byte on is Telnet, or those answers would
  // be taken for line data and lost.
  if (address.kind == LineAddress::Kind::kRfc2217) line->framing_ = Framing::kTelnet;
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
  auto handler = [this](const std::error_code& failure, size_t size) { OnRead(failure, size); };
  if (io_->tcpSocket) {
    io_->tcpSocket->async_read_some(asio::buffer(io_->buffer), handler);
  } else if (io_->bound) {
    io_->udpSocket->async_receive_from(asio::buffer(io_->buffer), io_->sender, handler);
  } else {
    io_->udpSocket->async_receive(asio::buffer(io_->buffer), handler);
  }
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
    if (framing_ == Framing::kTelnet) {
      std::vector<telnet::Command> commands;
      reader_.Feed(io_->buffer.data(), size, &inbox_, &commands);
      for (const telnet::Command& command : commands) OnCommand(command, &replies);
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
  // A server's answers are small writes that its Nagle's algorithm holds
  // until the last one is acknowledged.
  if (io_->tcpSocket) platform::AckAtOnce(*io_->tcpSocket);
  StartRead();
}

// Agrees to what a binary line needs and refuses the rest; answers only a
// change, so that two ends never loop on one option (RFC 854's rule).
void NetLine::OnCommand(const telnet::Command& command, std::vector<uint8_t>* replies) {
  using telnet::Verb;
  Io& io = *io_;
  const uint8_t option = command.option;
  telnet_.sawTelnet = true;
  const auto reply = [replies](uint8_t verb, uint8_t what) {
    const std::vector<uint8_t> bytes = Verb(verb, what);
    replies->insert(replies->end(), bytes.begin(), bytes.end());
  };
  const auto note = [&](TelnetState::Answer answer, bool local) {
    if (option == telnet::kComPort && local) telnet_.comPort = answer;
    if (option == telnet::kBinary) (local ? telnet_.binaryOut : telnet_.binaryIn) = answer;
  };
  // DO and DONT speak of this end's side of the option, WILL and WONT of
  // the server's; one rule serves both sides, each with its own verbs. The
  // server's own COM-PORT-OPTION is refused: this end sets no line.
  const auto answer = [&](bool local, bool asked) {
    bool& on = (local ? io.local : io.remote)[option];
    bool& offered = (local ? io.offeredLocal : io.offeredRemote)[option];
    const uint8_t refuse = local ? telnet::kWont : telnet::kDont;
    if (asked && !(Wanted(option) && (local || option != telnet::kComPort))) {
      reply(refuse, option);
      return;
    }
    // Not the reply to an offer of this end's, nor a repeat.
    if (asked ? !on && !offered : on)
      reply(asked ? (local ? telnet::kWill : telnet::kDo) : refuse, option);
    on = asked;
    offered = false;
    note(asked ? TelnetState::Answer::kAgreed : TelnetState::Answer::kRefused, local);
  };
  switch (command.verb) {
    case telnet::kDo:
    case telnet::kDont:
      answer(true, command.verb == telnet::kDo);
      break;
    case telnet::kWill:
    case telnet::kWont:
      answer(false, command.verb == telnet::kWill);
      break;
    case telnet::kSb:
      if (option != telnet::kComPort || command.payload.empty()) break;
      {
        const uint8_t code = command.payload[0];
        if (code < telnet::kServerReply) break;
        const size_t index = code - telnet::kServerReply;
        if (index >= TelnetState::kCodes) break;
        telnet_.values[index][telnet_.replies[index]++ % TelnetState::kKept] =
            telnet::ComValue(code, command.payload);
        ++answered_;
      }
      break;
    default:
      break;
  }
}

void NetLine::StartTelnet() {
  std::vector<uint8_t> offer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    framing_ = Framing::kTelnet;
    // What the server already asked for and we agreed to is not offered
    // again.
    for (const uint8_t option : {telnet::kBinary, telnet::kComPort}) {
      if (io_->local[option]) continue;
      io_->offeredLocal[option] = true;
      const std::vector<uint8_t> will = telnet::Verb(telnet::kWill, option);
      offer.insert(offer.end(), will.begin(), will.end());
    }
    if (!io_->remote[telnet::kBinary]) {
      io_->offeredRemote[telnet::kBinary] = true;
      const std::vector<uint8_t> ask = telnet::Verb(telnet::kDo, telnet::kBinary);
      offer.insert(offer.end(), ask.begin(), ask.end());
    }
  }
  Queue(std::move(offer));
}

bool NetLine::WaitFor(const std::function<bool(const TelnetState&)>& done, int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                    [&] { return gone_ || done(telnet_); });
  return !gone_ && done(telnet_);
}

TelnetState NetLine::telnet() {
  std::lock_guard<std::mutex> hold(mutex_);
  return telnet_;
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
  if (io_->tcpSocket) {
    asio::async_write(*io_->tcpSocket, asio::buffer(piece->bytes), done);
  } else {
    io_->udpSocket->async_send(asio::buffer(piece->bytes), done);
  }
}

// Under the lock: the far end's line takes the piece's line bytes after
// those before it.
void NetLine::OnWritten(const Piece& piece) {
  if (piece.lineBytes == 0) return;
  const Clock::time_point now = Clock::now();
  // A start bit, 8 data bits and a stop bit each.
  const auto onLine = std::chrono::microseconds(piece.lineBytes * 10 * 1000000 / baudRate_);
  lineIdleAt_ = std::max(lineIdleAt_, now) + onLine;
  lastLineWrite_ = now;
  undrained_ = true;
}

LineStep NetLine::WriteSome(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (gone_) return LineStep{Outcome::kHungUp, 0, goneReason_};
    if (closed_) return LineStep{Outcome::kFailed, 0, "the connection is closed"};
    if (queued_ >= kOutboxLimit) return LineStep::Of(Outcome::kWouldBlock);
    if (framing_ == Framing::kTelnet) {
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
  Clock::time_point held;
  if (!ServerHasAll(deadline, &held)) {
    std::lock_guard<std::mutex> hold(mutex_);
    return gone_ ? LineStep{} : LineStep::Of(Outcome::kWouldBlock);
  }
  Clock::time_point idle;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The line's schedule as written, late by as much as the server was
    // seen to be late with the last bytes.
    idle =
        lineIdleAt_ + std::max(Clock::duration::zero(), held - lastLineWrite_) + kServerAllowance;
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
    comPort = framing_ == Framing::kTelnet && telnet_.comPort == TelnetState::Answer::kAgreed;
  }
  if (comPort) {
    // The server answers in the order it reads: the answer to a question
    // sent after the bytes says it has read them.
    Queue(SettingBytes({{telnet::kSetBaudRate, 0}}), 0, 1);
    const Clock::time_point limit =
        std::min(deadline, Clock::now() + std::chrono::milliseconds(kQueryWaitMs));
    if (WaitUntil(limit, [this] { return gone_ || answered_ >= asked_; }) && Gone().empty()) {
      *when = Clock::now();
      return true;
    }
  }
  // A peer that acknowledged the bytes holds them; where the system cannot
  // tell, the allowance alone stands for it.
  for (;;) {
    const long unacknowledged = io.tcpSocket ? platform::UnacknowledgedBytes(*io.tcpSocket) : -1;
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
                      [this] { return gone_ || (queued_ == 0 && answered_ >= asked_); });
    closed_ = true;
  }
  Io& io = *io_;
  asio::post(io.context, [&io] {
    std::error_code ignored;
    if (io.tcpSocket) {
      io.tcpSocket->shutdown(tcp::socket::shutdown_both, ignored);
      io.tcpSocket->close(ignored);
    }
    if (io.udpSocket) io.udpSocket->close(ignored);
  });
  io.work.reset();
  if (thread_.joinable()) thread_.join();
}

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
