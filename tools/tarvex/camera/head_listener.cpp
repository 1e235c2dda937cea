// SPDX-License-Identifier: Apache-2.0
#include "camera/head_listener.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/telnet.h"
#include "wire/errors.h"

namespace tarvex::cli::camera {

namespace {

using tcp = asio::ip::tcp;

// Bytes not yet read by the head; past this the oldest go, as on a UART.
constexpr size_t kInboxLimit = 1 << 20;

}  // namespace

// Clients keep a plain pointer: the context, and with it every client, ends
// before the state does.
struct HeadListener::State {
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  bool telnet = false;
  std::string url;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> inbox;
  // The line as RFC 2217 sets it: speed, data size, parity, stop size and
  // flow control, in the option's own codes.
  uint32_t baud = 9600;
  uint8_t dataSize = 8;
  uint8_t parity = 1;
  uint8_t stopSize = 1;
  uint8_t control = 1;
  bool settingsChanged = false;

  void Accept();
  // One SET-... from a client: the value kept (0 asks), as the reply holds it.
  uint32_t Apply(uint8_t code, uint32_t value);
};

namespace {

// One client: its socket, its Telnet state, its writes in order.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(HeadListener::State* state, tcp::socket socket)
      : state_(state), socket_(std::move(socket)) {}

  void Start() {
    std::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    Read();
  }

 private:
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_),
                            [self](const std::error_code& failure, size_t size) {
                              if (failure)
                                return;  // the client went; the line stays for the others
                              self->Took(size);
                              self->Read();
                            });
  }

  void Took(size_t size) {
    std::vector<uint8_t> line;
    std::vector<telnet::Command> commands;
    if (state_->telnet) {
      reader_.Feed(buffer_.data(), size, &line, &commands);
    } else {
      line.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    }
    std::vector<uint8_t> answer;
    for (const telnet::Command& command : commands) Answer(command, &answer);
    {
      std::lock_guard<std::mutex> hold(state_->mutex);
      state_->inbox.insert(state_->inbox.end(), line.begin(), line.end());
      if (state_->inbox.size() > kInboxLimit)
        state_->inbox.erase(state_->inbox.begin(),
                            state_->inbox.begin() +
                                static_cast<std::ptrdiff_t>(state_->inbox.size() - kInboxLimit));
      state_->changed.notify_all();
    }
    if (!answer.empty()) Write(std::move(answer));
  }

  // A serial device server's side: BINARY, SUPPRESS-GO-AHEAD and
  // COM-PORT-OPTION agreed, the rest refused; each option answered once.
  void Answer(const telnet::Command& command, std::vector<uint8_t>* answer) {
    const auto say = [answer](const std::vector<uint8_t>& bytes) {
      answer->insert(answer->end(), bytes.begin(), bytes.end());
    };
    const uint8_t option = command.option;
    const bool local = option == telnet::kBinary || option == telnet::kSuppressGoAhead;
    const bool remote = local || option == telnet::kComPort;
    // One side of an option: `on` asks to turn it on (WILL, DO) or off;
    // `agreed` is whether this side offers it. What is agreed or turned off
    // is answered only when it changes, so that two sides never loop.
    const auto side = [&](bool on, bool agreed, bool* isOn, uint8_t yes, uint8_t no) {
      if (on && !agreed) {
        say(telnet::Verb(no, option));
      } else if (on != *isOn) {
        *isOn = on;
        say(telnet::Verb(on ? yes : no, option));
      }
    };
    switch (command.verb) {
      case telnet::kWill:
      case telnet::kWont:
        side(command.verb == telnet::kWill, remote, &remoteOn_[option], telnet::kDo, telnet::kDont);
        break;
      case telnet::kDo:
      case telnet::kDont:
        side(command.verb == telnet::kDo, local, &localOn_[option], telnet::kWill, telnet::kWont);
        break;
      case telnet::kSb: {
        if (option != telnet::kComPort || command.payload.empty()) break;
        const uint8_t code = command.payload[0];
        if (code >= telnet::kServerReply) break;
        const int64_t value = telnet::ComValue(code, command.payload);
        const uint32_t kept = value < 0 ? 0 : state_->Apply(code, static_cast<uint32_t>(value));
        if (code == telnet::kSignature) {
          static const char kName[] = "\x64tarvex camera";  // SIGNATURE's reply, 100
          const std::vector<uint8_t> payload(kName, kName + sizeof kName - 1);
          say(telnet::Subnegotiation(telnet::kComPort, payload));
          break;
        }
        say(telnet::Subnegotiation(
            telnet::kComPort,
            telnet::ComSetting(static_cast<uint8_t>(code + telnet::kServerReply), kept)));
        break;
      }
      default:
        break;
    }
  }

  void Write(std::vector<uint8_t> bytes) {
    pending_.push_back(std::move(bytes));
    if (pending_.size() == 1) WriteFront();
  }

  void WriteFront() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(pending_.front()),
                      [self](const std::error_code& failure, size_t) {
                        self->pending_.erase(self->pending_.begin());
                        if (!failure && !self->pending_.empty()) self->WriteFront();
                      });
  }

  HeadListener::State* state_;
  tcp::socket socket_;
  std::array<uint8_t, 16 * 1024> buffer_{};
  telnet::Reader reader_;
  std::array<bool, 256> localOn_{};
  std::array<bool, 256> remoteOn_{};
  std::vector<std::vector<uint8_t>> pending_;
};

}  // namespace

uint32_t HeadListener::State::Apply(uint8_t code, uint32_t value) {
  std::lock_guard<std::mutex> hold(mutex);
  const auto set = [&](auto* field, uint32_t low, uint32_t high) {
    if (value >= low && value <= high && *field != value) {
      *field = static_cast<std::remove_pointer_t<decltype(field)>>(value);
      settingsChanged = true;
    }
    return static_cast<uint32_t>(*field);
  };
  switch (code) {
    case telnet::kSetBaudRate:
      return set(&baud, 1, 4000000);
    case telnet::kSetDataSize:
      return set(&dataSize, 5, 8);
    case telnet::kSetParity:
      return set(&parity, 1, 5);
    case telnet::kSetStopSize:
      return set(&stopSize, 1, 3);
    case telnet::kSetControl:
      // Only the outbound flow control (1 to 3) is kept; BREAK, DTR and RTS
      // have no meaning on a simulated line and are echoed.
      if (value == 0) return control;
      if (value > 3) return value;
      return set(&control, 1, 3);
    default:
      return value;
  }
}

void HeadListener::State::Accept() {
  acceptor->async_accept([this](const std::error_code& failure, tcp::socket socket) {
    if (failure == asio::error::operation_aborted) return;
    if (!failure) std::make_shared<Client>(this, std::move(socket))->Start();
    Accept();
  });
}

HeadListener::HeadListener() : state_(std::make_unique<State>()) {}

std::unique_ptr<HeadListener> HeadListener::Open(const LineAddress& address, const ComParam& line) {
  if (address.kind != LineAddress::Kind::kTcp && address.kind != LineAddress::Kind::kRfc2217)
    throw UsageError("--listen takes " + NetworkForms(true, " or ") + ", not " + address.text);
  std::unique_ptr<HeadListener> listener(new HeadListener());
  State& state = *listener->state_;
  state.telnet = address.kind == LineAddress::Kind::kRfc2217;
  state.baud = line.baudRate;
  state.dataSize = line.dataBits;
  state.parity = telnet::ParityCode(line.parity);
  state.stopSize = telnet::StopSizeCode(line.stopBits);
  const std::string cannot = "cannot listen on " + address.text + ": ";
  std::error_code failure;
  tcp::resolver resolver(state.context);
  const auto found =
      resolver.resolve(address.host, std::to_string(address.port), tcp::resolver::passive, failure);
  if (failure || found.empty())
    throw RunError(cannot + "the host name " + address.host + " does not resolve");
  const tcp::endpoint endpoint = found.begin()->endpoint();
  state.acceptor.emplace(state.context);
  state.acceptor->open(endpoint.protocol(), failure);
  if (!failure) state.acceptor->set_option(tcp::acceptor::reuse_address(true), failure);
  if (!failure) state.acceptor->bind(endpoint, failure);
  if (!failure) state.acceptor->listen(asio::socket_base::max_listen_connections, failure);
  if (failure == asio::error::address_in_use)
    throw RunError(cannot + "another program listens there");
  if (failure) throw RunError(cannot + failure.message());
  const tcp::endpoint bound = state.acceptor->local_endpoint(failure);
  state.url = LineUrl(address.kind, bound.address().to_string(), bound.port());
  state.work.emplace(state.context.get_executor());
  state.Accept();
  state.thread = std::thread([&state] { state.context.run(); });
  return listener;
}

HeadListener::~HeadListener() {
  State& state = *state_;
  asio::post(state.context, [&state] {
    std::error_code ignored;
    state.acceptor->close(ignored);
    state.context.stop();
  });
  state.work.reset();
  if (state.thread.joinable()) state.thread.join();
  // The clients' handlers, and the clients with them, go with the context.
  state.acceptor.reset();
}

const std::string& HeadListener::url() const { return state_->url; }

size_t HeadListener::Read(uint8_t* buffer, size_t capacity, int timeoutMs) {
  State& state = *state_;
  std::unique_lock<std::mutex> hold(state.mutex);
  state.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                         [&] { return !state.inbox.empty() || state.settingsChanged; });
  const size_t n = std::min(capacity, state.inbox.size());
  std::copy_n(state.inbox.begin(), n, buffer);
  state.inbox.erase(state.inbox.begin(), state.inbox.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool HeadListener::SettingsChanged(LineSettings* settings) {
  State& state = *state_;
  std::lock_guard<std::mutex> hold(state.mutex);
  if (!state.settingsChanged) return false;
  state.settingsChanged = false;
  settings->baudRate = state.baud;
  settings->dataBits = state.dataSize;
  settings->parity = telnet::ParityLetter(state.parity);
  settings->stopBits = state.stopSize == 2 ? 2 : 1;
  settings->softwareFlowControl = state.control == 2;
  return true;
}

}  // namespace tarvex::cli::camera
