// SPDX-License-Identifier: Apache-2.0
#include "serve/server.h"

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host/output.h"
#include "host/session.h"
#include "host/settings_file.h"
#include "serve/camera_state.h"
#include "serve/endpoints.h"
#include "serve/frame_queue.h"
#include "serve/operations.h"
#include "serve/out_buffer.h"
#include "serve/preset_book.h"
#include "serve/state_file.h"
#include "serve/supervisor.h"
#include "wire/code_table.h"
#include "wire/command_words.h"
#include "wire/decode.h"
#include "wire/encode.h"
#include "wire/json.h"

namespace tarvex::cli::serve {

using nlohmann::json;

namespace {

constexpr size_t kMaxRequest = 64 * 1024;
// Nesting a request may have; its id takes at most kMaxIdDepth of it.
constexpr int kMaxDepth = 16;
constexpr size_t kMaxIdDepth = 8;
constexpr size_t kMaxIdBytes = 1024;
// Commands one `command` string may hold.
constexpr size_t kMaxSteps = 64;
// Every byte the server holds for one client counts against this: its
// request so far, what waits to be sent, the client itself.
constexpr size_t kClientBound = 1 << 20;
// Events stop short of the bound, so that the answers still fit.
constexpr size_t kEventBound = kClientBound * 3 / 4;
// A client with this much unsent is not read meanwhile: its requests wait
// in the system's buffers, then in its own.
constexpr size_t kReadPause = 64 * 1024;
// A client that fell behind has caught up once this little waits.
constexpr size_t kCaughtUp = kEventBound / 4;
// Pieces of one gather write.
constexpr size_t kGather = 64;
// A TCP client refused its token this many times is closed.
constexpr int kMaxRefusals = 3;
// Freed memory goes back to the system this long after clients leave.
constexpr auto kTrimDelay = std::chrono::seconds(1);
constexpr auto kIdleProbe = std::chrono::milliseconds(100);
constexpr auto kFirstRetry = std::chrono::milliseconds(100);
constexpr auto kLastRetry = std::chrono::seconds(5);
// A tour worker waits this long for room before its frame is dropped.
constexpr auto kTourWait = std::chrono::seconds(1);
constexpr auto kDrainOnExit = std::chrono::seconds(2);
constexpr size_t kMaxPresetName = 64;

std::string GroupsText(const std::vector<uint8_t>& groups) {
  std::string text;
  for (uint8_t group : groups) text += (text.empty() ? "" : ",") + GroupName(group);
  return text.empty() ? "none" : text;
}

json GroupList(const std::vector<uint8_t>& groups) {
  json list = json::array();
  for (uint8_t group : groups) list.push_back(GroupName(group));
  return list;
}

// The TCP address a generic endpoint holds; none for a Unix socket's.
std::optional<asio::ip::tcp::endpoint> TcpEndpointOf(const Endpoint& endpoint) {
  const int family = endpoint.protocol().family();
  asio::ip::tcp::endpoint tcp;
  if ((family != AF_INET && family != AF_INET6) || endpoint.size() > tcp.capacity())
    return std::nullopt;
  std::memcpy(tcp.data(), endpoint.data(), endpoint.size());
  tcp.resize(endpoint.size());
  return tcp;
}

std::vector<uint8_t> AllGroups() { return {std::begin(kAllGroups), std::end(kAllGroups)}; }

// A request that cannot be carried out: its error code and message.
struct RequestError {
  std::string code;
  std::string message;
};

}  // namespace

void Log(LogLevel level, const std::string& message) {
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  static std::mutex mutex;
  std::string line;
  if (journal) {
    line = "<" + std::to_string(static_cast<int>(level)) + ">" + Printable(message);
  } else {
    const char* name = level == LogLevel::kError     ? "error"
                       : level == LogLevel::kWarning ? "warning"
                       : level == LogLevel::kNotice  ? "notice"
                       : level == LogLevel::kInfo    ? "info"
                                                     : "debug";
    line = std::string("tarvex serve: ") + name + ": " + Printable(message);
  }
  std::lock_guard<std::mutex> lock(mutex);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

bool SameToken(const std::string& given, const std::string& expected) {
  if (expected.empty()) return false;
  // Only the length shows in the time taken, never where the bytes differ.
  const std::string& other = given.size() == expected.size() ? expected : given;
  unsigned char differ = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    differ |= static_cast<unsigned char>(given[i] ^ other[i]);
  return differ == 0;
}

namespace {

class Server;

// One connected client: reads request lines, writes answer and event lines.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Server* server, Socket socket, uint64_t id, bool needsToken, std::string peer)
      : server_(server),
        socket_(std::move(socket)),
        id_(id),
        needsToken_(needsToken),
        peer_(std::move(peer)) {}

  void Start() {
    // Writes that would wait come back, so that Send can try the socket
    // first.
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
    Read();
  }
  // Queues one line. An event is left out (and counted) while the client
  // is far behind; an answer past the bound ends the connection.
  void Send(std::string_view line, bool isEvent);
  // Ends the connection once what waits is sent; nothing more is read.
  void CloseWhenSent();
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }
  // Counts a refused token; true at the last one allowed.
  bool Refused() { return ++refusals_ >= kMaxRefusals; }

  uint64_t id() const { return id_; }
  bool needsToken() const { return needsToken_; }
  const std::string& peer() const { return peer_; }
  bool subscribed = false;

 private:
  void Read();
  void TakeBytes();
  void Write();
  void Wrote(const asio::error_code& error, size_t bytes);
  // The connection is over: closed, its memory freed, the server told.
  void End();
  void EndSoon();
  bool Paused() const { return out_.Size() > kReadPause; }
  // What the client holds, as allocated, once `more` bytes are queued.
  size_t HeldAfter(size_t more) const {
    return sizeof(*this) + pending_.capacity() + out_.HeldAfter(more);
  }

  Server* server_;
  Socket socket_;
  uint64_t id_;
  bool needsToken_;
  std::string peer_;
  std::array<char, 4096> buffer_{};
  size_t taken_ = 0;   // buffer_ up to here is taken,
  size_t filled_ = 0;  // and up to here was read
  std::string pending_;
  bool skipping_ = false;  // the rest of a line over kMaxRequest
  OutBuffer out_;
  uint64_t skipped_ = 0;  // events left out since the client fell behind
  int refusals_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool ending_ = false;
  bool closed_ = false;
};

struct Served {
  explicit Served(asio::io_context& io) : resume(io), nextStep(io) {}
  CameraConfig config;
  CXDrv* driver = nullptr;
  CameraState state;
  std::vector<uint8_t> tourBlock;  // the last tour started
  asio::steady_timer resume;       // the tour's return after a manual command
  // What is left of a command string's steps, run after its timed move.
  std::deque<HostCommand> steps;
  uint64_t stepsClient = 0;
  uint64_t stepsRun = 0;  // counts each start and cancel: a stale timer's step is not run
  asio::steady_timer nextStep;
  uint64_t droppedReported = 0;
  // Set while the server's thread calls into the driver: a tour worker
  // waiting for room in the queue then gives up rather than hold the
  // driver's lock against that call.
  std::atomic<bool> hostCalling{false};
  // Set while the server's thread sets the driver's speed (160), whose
  // re-sent move must not undo a move the server wrote itself.
  bool settingSpeed = false;
};

std::atomic<class Server*> activeServer{nullptr};

int TARVEX_CDECL ServerSend(CXDrv* driver, int channel, const unsigned char* frame, int length,
                            int);

// The client id of what front ends command: no socket client has it, so a
// client that leaves never stops their moves.
constexpr uint64_t kFrontEndClient = ~uint64_t{0};

class Server : public ServerAccess {
 public:
  Server(const ServerOptions& options, const HostModule& module, LineOpener openLine)
      : options_(options),
        module_(module),
        openLine_(std::move(openLine)),
        signals_(io_, SIGINT, SIGTERM),
        holdTimer_(io_),
        dropTimer_(io_),
        trimTimer_(io_),
        queue_(options.config.cameras.size(), static_cast<size_t>(options.queuePerCamera)),
        start_(Clock::now()) {
    const ComParam line = module.DefaultLine();
    const uint32_t baud = line.baudRate > 0 ? line.baudRate : 9600;
    // 10 bits a byte at 8N1: start, 8 data, stop.
    frameTime_ = std::chrono::nanoseconds(static_cast<long long>(kFrameLength * 10 * 1e9 / baud));
  }

  ~Server() {
    activeServer.store(nullptr);
    for (auto& camera : cameras_)
      if (camera->driver != nullptr) camera->driver->Release();
  }
  int Run();
  void OnFrame(CXDrv* driver, int channel, const unsigned char* frame, int length);

  // From the clients.
  void OnLine(const std::shared_ptr<Client>& client, const std::string& line);
  void OnTooLong(const std::shared_ptr<Client>& client);
  void OnClosed(const std::shared_ptr<Client>& client);
  void GiveBackMemorySoon();
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  // ServerAccess, for the front ends.
  asio::io_context* Io() override { return &io_; }
  std::vector<CameraInfo> Cameras() const override;
  std::string Command(const std::string& camera, int code, std::vector<uint8_t> parameter,
                      int holdMs) override;
  std::string Stop(const std::string& camera, const std::vector<uint8_t>& groups) override;
  std::vector<uint8_t> Moving(const std::string& camera) override;
  std::string Move(const std::string& camera, int code, uint16_t speedWord, int holdMs) override;
  std::map<int, std::string> Presets(const std::string& camera) override;
  PresetDone Preset(const std::string& camera, int code, int number,
                    const std::optional<std::string>& name) override;

 private:
  // Start and end.
  void OpenDrivers();
  void Listen();
  void Accept(const std::shared_ptr<Acceptor>& acceptor, bool needsToken);
  void LaunchActions(bool launch);
  void Shutdown(const std::string& why);

  // The writer thread.
  void WriterLoop();
  std::optional<QueuedFrame> NextFrame();
  // On the server's thread: writes `frame` at once when the line is idle
  // and its slot has come; false when it is to be queued.
  bool WriteNow(const QueuedFrame& frame);
  Clock::time_point SlotAfter(const QueuedFrame& frame, Clock::time_point next,
                              Clock::time_point started) const;
  void FrameEvent(const QueuedFrame& frame, Clock::time_point started);
  bool WriteFrame(const QueuedFrame& frame, Clock::time_point* next);
  bool WriteEveryStop(Clock::time_point* next);
  void LineReady();
  void LineLost(const std::string& reason);
  bool Reopen();

  // Requests: the operations' table and their handlers.
  using Handler = json (Server::*)(const std::shared_ptr<Client>& client, const json& request);
  struct Operation {
    OperationKeys keys;
    Handler handle;
  };
  friend std::vector<OperationKeys> serve::JsonOperationKeys();
  static const std::vector<Operation>& Operations();
  json Handle(const std::shared_ptr<Client>& client, const json& request);
  json CamerasOp(const std::shared_ptr<Client>& client, const json& request);
  json InfoOp(const std::shared_ptr<Client>& client, const json& request);
  json CommandOp(const std::shared_ptr<Client>& client, const json& request);
  json HoldOp(const std::shared_ptr<Client>& client, const json& request);
  json Commanded(const std::shared_ptr<Client>& client, const json& request, bool held);
  json StopOp(const std::shared_ptr<Client>& client, const json& request);
  json TourStartOp(const std::shared_ptr<Client>& client, const json& request);
  json TourStopOp(const std::shared_ptr<Client>& client, const json& request);
  json SpeedOp(const std::shared_ptr<Client>& client, const json& request);
  json PresetsOp(const std::shared_ptr<Client>& client, const json& request);
  json SubscribeOp(const std::shared_ptr<Client>& client, const json& request);
  json UnsubscribeOp(const std::shared_ptr<Client>& client, const json& request);
  Served& CameraOf(const json& request);
  void NeedLine() const;
  json CameraJson(const Served& camera) const;
  int Control(Served& camera, int code, std::vector<uint8_t> parameter);
  json ManualCommand(Served& camera, const HostCommand& command, uint64_t client, bool held,
                     int holdMs);
  json RunSteps(Served& camera, std::vector<HostCommand> steps, uint64_t client);
  json NextSteps(Served& camera);
  void ArmNextStep(Served& camera, std::chrono::milliseconds after);
  void CancelSteps(Served& camera);
  void StopGroups(Served& camera, const std::vector<uint8_t>& groups);
  std::vector<uint8_t> StopCamera(Served& camera, const std::string& why);
  void StartTour(Served& camera, const std::vector<uint8_t>& block, const std::string& why);
  void StopTour(Served& camera, const std::string& why);
  void ArmResume(Served& camera);
  void PushOwnFrame(Served& camera, const FrameBytes& bytes, bool spare = false);
  // The preset book.
  void OpenPresetBook();
  void NotePreset(Served& camera, int code, const std::vector<uint8_t>& parameter,
                  const std::optional<std::string>& name);
  json PresetsJson(const Served& camera) const;

  // Events.
  void Broadcast(const json& event);
  void StateEvent(const Served& camera, const std::string& why);
  void ArmHoldTimer();
  std::optional<TimePoint> NextHoldStop();
  void CheckHolds();
  void CheckDrops();
  // Runs `work` on the server's thread and gives its answer; an error once
  // the front ends are stopping (the thread may be busy stopping them).
  std::string OnServerThread(std::function<std::string()> work);
  Served& CameraNamed(const std::string& name);
  std::string CamerasText() const {
    const size_t count = options_.config.cameras.size();
    return std::to_string(count) + " camera" + (count == 1 ? "" : "s");
  }

  ServerOptions options_;
  const HostModule& module_;
  LineOpener openLine_;
  asio::io_context io_;
  asio::signal_set signals_;
  asio::steady_timer holdTimer_;
  asio::steady_timer dropTimer_;
  asio::steady_timer trimTimer_;
  bool trimArmed_ = false;
  std::vector<std::shared_ptr<Acceptor>> acceptors_;
  std::map<uint64_t, std::shared_ptr<Client>> clients_;
  uint64_t nextClient_ = 1;
  std::vector<std::unique_ptr<Served>> cameras_;
  std::vector<CXDrv*> drivers_;  // by camera index; fixed before any frame
  FrameQueue queue_;
  Clock::time_point start_;
  std::chrono::nanoseconds frameTime_{};
  std::thread::id serverThread_;
  std::unique_ptr<PresetBook> presets_;

  // The writer's.
  std::thread writer_;
  std::unique_ptr<SerialPort> port_;
  // The line's turn. The server's thread writes a frame itself while the
  // writer waits for one with nothing queued (the round trip through the
  // writer thread was most of a request's time on an idle line). The
  // writer changes port_ and nextSlot_ only while it does not wait, the
  // server's thread only while it does: the flag's lock orders them.
  std::mutex turn_;
  bool writerWaits_ = false;    // under turn_
  Clock::time_point nextSlot_;  // the next frame's earliest start
  std::atomic<bool> lineUp_{false};
  bool everUp_ = false;   // the writer's: the line was up once
  std::string lineDown_;  // the server thread's: why the line is not up
  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stopping_ = false;
  bool shutDown_ = false;
  std::atomic<bool> frontEndsStopping_{false};
};

int TARVEX_CDECL ServerSend(CXDrv* driver, int channel, const unsigned char* frame, int length,
                            int) {
  Server* server = activeServer.load();
  if (server != nullptr) server->OnFrame(driver, channel, frame, length);
  return 0;
}

void Client::Read() {
  reading_ = true;
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(buffer_), [this, self](asio::error_code error, size_t n) {
    reading_ = false;
    if (error) {
      End();
      return;
    }
    taken_ = 0;
    filled_ = n;
    TakeBytes();
  });
}

void Client::TakeBytes() {
  auto self = shared_from_this();
  // Stops between lines when the answers pile up; Wrote() goes on.
  while (taken_ < filled_ && !closed_ && !ending_ && !Paused()) {
    const char* begin = buffer_.data() + taken_;
    const size_t count = filled_ - taken_;
    const void* found = std::memchr(begin, '\n', count);
    const size_t piece = found != nullptr ? static_cast<const char*>(found) - begin : count;
    if (!skipping_) pending_.append(begin, piece);
    taken_ += piece;
    if (found == nullptr) {
      if (!skipping_ && pending_.size() > kMaxRequest) {
        std::string().swap(pending_);
        skipping_ = true;
        server_->OnTooLong(self);
      }
      break;
    }
    ++taken_;  // the newline
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    std::string line;
    line.swap(pending_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxRequest) {
      server_->OnTooLong(self);
      continue;
    }
    if (!line.empty()) server_->OnLine(self, line);
  }
  if (closed_) return;
  // After its last refusal a client is only read to see it go.
  if (ending_) taken_ = filled_;
  if (taken_ == filled_ && !reading_ && (ending_ || !Paused())) Read();
}

void Client::Send(std::string_view line, bool isEvent) {
  if (closed_ || ending_) return;
  const size_t bytes = line.size() + 1;
  if (isEvent) {
    if (skipped_ > 0 || HeldAfter(bytes) > kEventBound) {
      ++skipped_;
      return;
    }
  } else if (HeldAfter(bytes) > kClientBound) {
    Log(LogLevel::kWarning, "client " + std::to_string(id_) +
                                ": its answers go unread past the bound of " +
                                std::to_string(kClientBound >> 10) + " KiB; closed");
    EndSoon();
    return;
  }
  size_t sent = 0;
  if (!writing_ && out_.Empty()) {
    // Nothing waits: straight to the socket, with no completion to run
    // (and no extra turn of the event loop) afterwards.
    asio::error_code error;
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(line.data(), line.size()),
                                                   asio::buffer("\n", 1)};
    sent = socket_.write_some(pieces, error);
    if (error && error != asio::error::would_block && error != asio::error::try_again) {
      EndSoon();
      return;
    }
    if (sent == bytes) return;
  }
  // What the socket did not take waits, its newline included.
  if (sent < line.size()) out_.Append(line.substr(sent));
  out_.Append("\n");
  if (!writing_) Write();
}

void Client::CloseWhenSent() {
  ending_ = true;
  if (!writing_ && out_.Empty()) EndSoon();
}

void Client::Write() {
  writing_ = true;
  std::vector<asio::const_buffer> buffers;
  for (const OutBuffer::Piece& piece : out_.Pieces(kGather))
    buffers.emplace_back(piece.data, piece.size);
  auto self = shared_from_this();
  asio::async_write(socket_, buffers,
                    [this, self](asio::error_code error, size_t n) { Wrote(error, n); });
}

void Client::Wrote(const asio::error_code& error, size_t bytes) {
  writing_ = false;
  out_.Consume(bytes);
  if (error) {
    End();
    return;
  }
  if (skipped_ > 0 && out_.Size() <= kCaughtUp) {
    const json notice = {{"type", "event"},
                         {"event", "lagged"},
                         {"skipped", skipped_},
                         {"time", server_->Seconds()}};
    out_.Append(JsonText(notice) + "\n");
    skipped_ = 0;
  }
  if (!out_.Empty()) {
    Write();
  } else if (ending_) {
    End();
    return;
  }
  if (!ending_ && !reading_ && !Paused()) TakeBytes();
}

void Client::End() {
  if (closed_) return;
  closed_ = true;
  out_.Clear();
  std::string().swap(pending_);
  Close();
  server_->OnClosed(shared_from_this());
}

// Not from inside the server's walk over its clients.
void Client::EndSoon() {
  ending_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->End(); });
}

void Server::OnFrame(CXDrv* driver, int channel, const unsigned char* frame, int length) {
  if (length != static_cast<int>(kFrameLength) || frame == nullptr) return;
  int index = -1;
  for (size_t i = 0; i < drivers_.size(); ++i)
    if (drivers_[i] == driver) index = static_cast<int>(i);
  if (index < 0) return;
  QueuedFrame queued;
  queued.camera = index;
  queued.channel = channel;
  std::copy(frame, frame + kFrameLength, queued.bytes.begin());
  queued.kind = Classify(queued.bytes);
  queued.queued = Clock::now();
  // Code 160 re-sends the driver's last move; where the server has since
  // written a move of that group itself, that move stands.
  if (std::this_thread::get_id() == serverThread_ && cameras_[index]->settingSpeed &&
      queued.kind == FrameKind::kMove && cameras_[index]->state.MovesByOwnFrame(queued.bytes[2]))
    return;
  // A tour worker sending back to back is held to the line's pace; the
  // server's own thread never waits here.
  if (std::this_thread::get_id() != serverThread_) {
    queue_.WaitForRoom(index, queued.queued + kTourWait, &cameras_[index]->hostCalling);
  } else if (WriteNow(queued)) {
    return;
  }
  queue_.Push(queued);
}

void Server::PushOwnFrame(Served& camera, const FrameBytes& bytes, bool spare) {
  QueuedFrame queued;
  for (size_t i = 0; i < cameras_.size(); ++i)
    if (cameras_[i].get() == &camera) queued.camera = static_cast<int>(i);
  queued.channel = camera.config.channel;
  queued.bytes = bytes;
  queued.kind = Classify(bytes);
  queued.queued = Clock::now();
  queued.spare = spare;
  if (!WriteNow(queued)) queue_.Push(queued);
}

// --- start and end -------------------------------------------------------

void Server::OpenDrivers() {
  const ModuleExports& exports = module_.exports();
  for (const CameraConfig& config : options_.config.cameras) {
    auto camera = std::make_unique<Served>(io_);
    camera->config = config;
    CXDrv* slot = nullptr;
    camera->driver = exports.factory(&slot, static_cast<unsigned>(config.deviceId & 0xFFFFFFFFu),
                                     static_cast<unsigned>(config.deviceId >> 32), ServerSend, 0);
    if (camera->driver == nullptr)
      throw RunError("the module could not create a driver for camera " + config.name);
    camera->driver->SetAddress(config.channel, config.address, 0);
    drivers_.push_back(camera->driver);
    cameras_.push_back(std::move(camera));
  }
}

void Server::Listen() {
  if (!options_.socketPath.empty()) {
    PrepareLocalPath(options_.socketPath);
    const Endpoint endpoint = LocalEndpoint(options_.socketPath);
    auto acceptor = std::make_shared<Acceptor>(io_, endpoint.protocol());
    asio::error_code failure;
    acceptor->bind(endpoint, failure);
    if (!failure) acceptor->listen(asio::socket_base::max_listen_connections, failure);
    if (failure)
      throw RunError("cannot listen on " + options_.socketPath + ": " + failure.message());
    RestrictLocalPath(options_.socketPath, options_.socketGroup);
    Log(LogLevel::kInfo, "listening on " + options_.socketPath);
    acceptors_.push_back(acceptor);
    Accept(acceptor, false);
  }
  if (!options_.listen.empty()) {
    const asio::ip::tcp::endpoint tcp = ParseTcpAddress(options_.listen);
    const Endpoint endpoint(tcp);
    auto acceptor = std::make_shared<Acceptor>(io_, endpoint.protocol());
    asio::error_code failure;
    acceptor->set_option(asio::socket_base::reuse_address(true), failure);
    acceptor->bind(endpoint, failure);
    if (!failure) acceptor->listen(asio::socket_base::max_listen_connections, failure);
    if (failure) throw RunError("cannot listen on " + options_.listen + ": " + failure.message());
    // The port actually taken, for a --listen of port 0.
    asio::ip::tcp::endpoint bound = tcp;
    const Endpoint local = acceptor->local_endpoint(failure);
    if (const auto taken = TcpEndpointOf(local); taken && !failure) bound = *taken;
    Log(LogLevel::kInfo, "listening on tcp://" + bound.address().to_string() + ":" +
                             std::to_string(bound.port()) +
                             (options_.token.empty() ? "" : " (requests carry the token)"));
    acceptors_.push_back(acceptor);
    Accept(acceptor, !options_.token.empty());
  }
}

void Server::Accept(const std::shared_ptr<Acceptor>& acceptor, bool needsToken) {
  acceptor->async_accept([this, acceptor, needsToken](asio::error_code error, Socket socket) {
    if (shutDown_) return;
    if (!error) {
      std::string peer = "unix";
      asio::error_code ignored;
      if (const auto tcp = TcpEndpointOf(socket.remote_endpoint(ignored))) {
        peer = tcp->address().to_string() + ":" + std::to_string(tcp->port());
        // A frame event, a state event and the answer go out back to back:
        // the later ones must not wait for the client's acknowledgement.
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      }
      const uint64_t id = nextClient_++;
      auto client = std::make_shared<Client>(this, std::move(socket), id, needsToken, peer);
      clients_[id] = client;
      Log(LogLevel::kInfo, "client " + std::to_string(id) + " joined (" + peer + ")");
      Broadcast({{"type", "event"},
                 {"event", "client"},
                 {"client", id},
                 {"joined", true},
                 {"peer", peer},
                 {"time", Seconds()}});
      client->Start();
    } else if (error == asio::error::operation_aborted) {
      return;
    } else {
      // Out of descriptors, most likely: try again shortly rather than spin.
      Log(LogLevel::kWarning, "accept failed: " + error.message());
      auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      timer->async_wait([this, acceptor, needsToken, timer](asio::error_code) {
        if (!shutDown_) Accept(acceptor, needsToken);
      });
      return;
    }
    Accept(acceptor, needsToken);
  });
}

// At launch, and when the line is back for a camera whose tour did not
// outlive the loss.
void Server::LaunchActions(bool launch) {
  for (auto& camera : cameras_) {
    if (!launch && camera->state.touring) continue;
    if (camera->config.home >= 0) {
      const std::vector<uint8_t> preset = {static_cast<uint8_t>(camera->config.home), 0, 0, 0};
      Control(*camera, TARVEX_CODE_PRESET_RECALL, preset);
      camera->state.Commanded(TARVEX_CODE_PRESET_RECALL, 0);
      Log(LogLevel::kInfo, "camera " + camera->config.name + ": home preset " +
                               std::to_string(camera->config.home) + " recalled");
    }
    try {
      if (!camera->config.tour.empty())
        StartTour(*camera, BuildTourBlock(camera->config.tour), launch ? "launch" : "line_back");
    } catch (const RequestError& error) {
      Log(LogLevel::kError, "camera " + camera->config.name + ": " + error.message);
    }
  }
}

int Server::Run() {
  serverThread_ = std::this_thread::get_id();
  RaiseOpenFileLimit();
  // Nothing is queued before the stops the writer writes first.
  queue_.SetDown(true);
  lineDown_ = "the line is opening";
  try {
    port_ = openLine_();
  } catch (const RunError& error) {
    // A device server not up yet or an adapter found late: clients may
    // connect meanwhile, and the writer keeps trying.
    lineDown_ = error.what();
    Log(LogLevel::kError, std::string("the line is not there yet: ") + error.what() +
                              "; serving without it and trying again");
  }
  // Said before the writer owns the line.
  const std::string ready = "serving " + CamerasText() +
                            (port_ != nullptr ? " on " + port_->device()
                                              : "; the line is not there yet (" + lineDown_ + ")");
  activeServer.store(this);
  OpenDrivers();
  OpenPresetBook();
  Listen();
  writer_ = std::thread([this] { WriterLoop(); });
  try {
    for (auto& frontEnd : options_.frontEnds) frontEnd->Start(*this);
  } catch (...) {
    Shutdown("a front end could not start");
    throw;
  }
  AddHangUp(signals_);
  signals_.async_wait([this](asio::error_code error, int signal) {
    if (error) return;
    Shutdown(signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP");
  });
  // Ready once listening, with or without the line: clients may come.
  Supervisor::Process().Ready(ready);
  CheckDrops();
  io_.run();
  return 0;
}

void Server::Shutdown(const std::string& why) {
  if (shutDown_) return;
  shutDown_ = true;
  Log(LogLevel::kNotice, why + ": stopping every camera and giving the line back");
  Supervisor::Process().Stopping();
  frontEndsStopping_ = true;
  for (auto& frontEnd : options_.frontEnds) frontEnd->Stop();
  for (auto& camera : cameras_) {
    CancelSteps(*camera);
    if (camera->state.touring) StopTour(*camera, "shutdown");
    if (lineUp_) StopGroups(*camera, AllGroups());
  }
  // The stops reach the line before the line is given back.
  const auto until = Clock::now() + kDrainOnExit;
  while (lineUp_ && !queue_.Empty() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (auto& camera : cameras_) {
    camera->hostCalling = true;
    queue_.Nudge();
    camera->driver->Release();
    camera->driver = nullptr;
    camera->resume.cancel();
  }
  activeServer.store(nullptr);
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopWake_.notify_all();
  // Lets the writer finish the frame it has, then ends its waits.
  while (lineUp_ && !queue_.Empty() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  queue_.Close();
  writer_.join();
  for (auto& acceptor : acceptors_) {
    asio::error_code ignored;
    acceptor->close(ignored);
  }
  for (auto& [id, client] : clients_) client->Close();
  clients_.clear();
  if (!options_.socketPath.empty()) RemoveLocalPath(options_.socketPath);
  holdTimer_.cancel();
  dropTimer_.cancel();
  trimTimer_.cancel();
  signals_.cancel();
  io_.stop();
}

// --- the writer ----------------------------------------------------------

void Server::WriterLoop() {
  uint8_t discard[64];
  for (;;) {
    Supervisor::Process().Alive();
    {
      std::unique_lock<std::mutex> lock(stopMutex_);
      if (stopping_ && (port_ == nullptr || queue_.Empty())) break;
    }
    if (port_ == nullptr && !Reopen()) break;
    if (!lineUp_) {
      if (WriteEveryStop(&nextSlot_)) LineReady();
      continue;
    }
    std::optional<QueuedFrame> frame = NextFrame();
    if (!frame) {
      // An idle line is looked at, so that one gone away is found before
      // a client needs it. What the far end says is not read: the module
      // never reads the line.
      try {
        port_->Read(discard, sizeof discard, 0);
      } catch (const RunError& error) {
        LineLost(error.what());
      }
      continue;
    }
    WriteFrame(*frame, &nextSlot_);
  }
  if (port_ != nullptr) {
    try {
      port_->Close();
    } catch (const RunError& error) {
      Log(LogLevel::kWarning, std::string("closing the line: ") + error.what());
    }
    port_.reset();
  }
}

// Writes one frame in its slot; false when the line was lost.
bool Server::WriteFrame(const QueuedFrame& frame, Clock::time_point* next) {
  const auto started = Clock::now();
  try {
    port_->Write(frame.bytes.data(), frame.bytes.size());
  } catch (const RunError& error) {
    LineLost(error.what());
    return false;
  }
  *next = SlotAfter(frame, *next, started);
  asio::post(io_, [this, frame, started] { FrameEvent(frame, started); });
  return true;
}

// Slots keep an absolute schedule, so a late wake-up does not push every
// later frame; a frame that found the line idle starts a new one, and a
// long stall is not caught up in a burst beyond one frame.
Clock::time_point Server::SlotAfter(const QueuedFrame& frame, Clock::time_point next,
                                    Clock::time_point started) const {
  return std::max({next, frame.queued, started - frameTime_}) + frameTime_;
}

// The next frame, chosen when its turn on the line comes, not before, so
// that a stop queued meanwhile still goes first; nothing after an idle
// probe's time.
std::optional<QueuedFrame> Server::NextFrame() {
  std::this_thread::sleep_until(nextSlot_);
  {
    std::lock_guard<std::mutex> turn(turn_);
    writerWaits_ = true;
  }
  std::optional<QueuedFrame> frame = queue_.Pop(Clock::now() + kIdleProbe);
  {
    std::lock_guard<std::mutex> turn(turn_);
    writerWaits_ = false;
  }
  // The server's thread took the slot meanwhile: this frame has the next.
  if (frame) std::this_thread::sleep_until(nextSlot_);
  return frame;
}

bool Server::WriteNow(const QueuedFrame& frame) {
  // Never waits for the writer: a busy line is the writer's.
  std::unique_lock<std::mutex> turn(turn_, std::try_to_lock);
  if (!turn.owns_lock() || !writerWaits_ || !lineUp_) return false;
  const auto started = Clock::now();
  if (started < nextSlot_ || !queue_.Empty()) return false;
  try {
    port_->Write(frame.bytes.data(), frame.bytes.size());
  } catch (const RunError&) {
    // Queued instead: the writer writes it again and finds the line lost.
    return false;
  }
  nextSlot_ = SlotAfter(frame, nextSlot_, started);
  turn.unlock();
  FrameEvent(frame, started);
  return true;
}

void Server::FrameEvent(const QueuedFrame& frame, Clock::time_point started) {
  // Every frame passes here: no event is built for nobody.
  if (std::none_of(clients_.begin(), clients_.end(),
                   [](const auto& entry) { return entry.second->subscribed; }))
    return;
  const Served& camera = *cameras_[frame.camera];
  Broadcast({{"type", "event"},
             {"event", "frame"},
             {"camera", camera.config.name},
             {"time", std::chrono::duration<double>(started - start_).count()},
             {"waited", std::chrono::duration<double>(started - frame.queued).count()},
             {"channel", frame.channel},
             {"bytes", HexBytes(frame.bytes.data(), frame.bytes.size())}});
}

// What a head does when the line opens is unknown (the server before this
// one may have died mid-move, or the line was lost under a move): every
// group of every camera is stopped before anything else goes out.
bool Server::WriteEveryStop(Clock::time_point* next) {
  for (size_t i = 0; i < cameras_.size(); ++i) {
    for (uint8_t group : kAllGroups) {
      QueuedFrame frame;
      frame.camera = static_cast<int>(i);
      frame.channel = cameras_[i]->config.channel;
      frame.bytes = StopFrame(cameras_[i]->config.address & 0xFF, group);
      frame.kind = FrameKind::kStop;
      frame.queued = Clock::now();
      Supervisor::Process().Alive();
      std::this_thread::sleep_until(*next);
      if (!WriteFrame(frame, next)) return false;
    }
  }
  return true;
}

void Server::LineReady() {
  queue_.SetDown(false);
  lineUp_ = true;
  const bool launch = !everUp_;
  everUp_ = true;
  Log(LogLevel::kNotice, (launch ? "serving " + CamerasText() + " on " : "line back: ") +
                             port_->device() + " (every group of every camera stopped first)");
  Supervisor::Process().Status("serving on " + port_->device() +
                               (launch ? "" : "; the line came back"));
  asio::post(io_, [this, launch] {
    lineDown_.clear();
    for (auto& camera : cameras_) {
      camera->state.StopsWritten();
      StateEvent(*camera, launch ? "launch" : "line_back");
    }
    Broadcast({{"type", "event"}, {"event", "line"}, {"up", true}, {"time", Seconds()}});
    LaunchActions(launch);
  });
}

void Server::LineLost(const std::string& reason) {
  queue_.SetDown(true);
  lineUp_ = false;
  port_.reset();
  Log(LogLevel::kError, "line lost: " + reason);
  Supervisor::Process().Status("line lost (" + reason + "); reopening it");
  asio::post(io_, [this, reason] {
    lineDown_ = reason;
    for (auto& camera : cameras_) {
      CancelSteps(*camera);
      camera->state.Forget();
      StateEvent(*camera, "line_lost");
    }
    Broadcast({{"type", "event"},
               {"event", "line"},
               {"up", false},
               {"reason", reason},
               {"time", Seconds()}});
  });
}

// Opens the line again, waiting longer each time; false once the server
// stops.
bool Server::Reopen() {
  auto wait = kFirstRetry;
  for (;;) {
    // The watchdog's pings go on while the line is away.
    for (auto until = Clock::now() + wait; Clock::now() < until;) {
      Supervisor::Process().Alive();
      std::unique_lock<std::mutex> lock(stopMutex_);
      const auto step =
          std::min<Clock::duration>(until - Clock::now(), Supervisor::Process().AliveEvery());
      if (stopWake_.wait_for(lock, step, [this] { return stopping_; })) return false;
    }
    try {
      port_ = openLine_();
      return true;
    } catch (const RunError&) {
      wait = std::min<std::chrono::milliseconds>(wait * 2, kLastRetry);
    }
  }
}

// --- events --------------------------------------------------------------

void Server::Broadcast(const json& event) {
  std::string line;
  for (auto& [id, client] : clients_) {
    if (!client->subscribed) continue;
    if (line.empty()) line = JsonText(event);
    client->Send(line, true);
  }
}

void Server::StateEvent(const Served& camera, const std::string& why) {
  Broadcast({{"type", "event"},
             {"event", "state"},
             {"camera", camera.config.name},
             {"moving", GroupList(camera.state.Moving())},
             {"motion_known", camera.state.motionKnown()},
             {"touring", camera.state.touring},
             {"why", why},
             {"time", Seconds()}});
}

void Server::ArmHoldTimer() {
  holdTimer_.cancel();
  const std::optional<TimePoint> next = NextHoldStop();
  if (!next) return;
  holdTimer_.expires_at(*next);
  holdTimer_.async_wait([this](asio::error_code error) {
    if (!error) CheckHolds();
  });
}

// Planned from what is queued ahead, which changes: the timer is set again
// whenever a stop is queued.
std::optional<TimePoint> Server::NextHoldStop() {
  std::vector<TimePoint> deadlines;
  for (auto& camera : cameras_)
    for (TimePoint deadline : camera->state.Deadlines()) deadlines.push_back(deadline);
  return FirstHoldStop(std::move(deadlines), queue_.StopsWaiting(), frameTime_);
}

void Server::CheckHolds() {
  // The earliest hold first: the later ones' stops go behind its own.
  for (std::optional<TimePoint> due; (due = NextHoldStop()) && *due <= Clock::now();) {
    Served* first = nullptr;
    TimePoint deadline{};
    for (auto& camera : cameras_) {
      const auto next = camera->state.NextDeadline();
      if (next && (first == nullptr || *next < deadline)) {
        first = camera.get();
        deadline = *next;
      }
    }
    const std::vector<uint8_t> expired = first->state.Expired(deadline);
    if (lineUp_) StopGroups(*first, expired);
    first->state.Stopped(expired);
    for (uint8_t group : expired)
      Broadcast({{"type", "event"},
                 {"event", "hold_expired"},
                 {"camera", first->config.name},
                 {"group", GroupName(group)},
                 {"time", Seconds()}});
    StateEvent(*first, "hold_expired");
  }
  ArmHoldTimer();
}

void Server::CheckDrops() {
  for (size_t i = 0; i < cameras_.size(); ++i) {
    const uint64_t dropped = queue_.Dropped(static_cast<int>(i));
    if (dropped == cameras_[i]->droppedReported) continue;
    Log(LogLevel::kWarning, "camera " + cameras_[i]->config.name + ": " +
                                std::to_string(dropped - cameras_[i]->droppedReported) +
                                " queued frames dropped");
    Broadcast({{"type", "event"},
               {"event", "dropped"},
               {"camera", cameras_[i]->config.name},
               {"count", dropped - cameras_[i]->droppedReported},
               {"total", dropped},
               {"time", Seconds()}});
    cameras_[i]->droppedReported = dropped;
  }
  dropTimer_.expires_after(std::chrono::milliseconds(500));
  dropTimer_.async_wait([this](asio::error_code error) {
    if (!error) CheckDrops();
  });
}

// --- the cameras ---------------------------------------------------------

int Server::Control(Served& camera, int code, std::vector<uint8_t> parameter) {
  camera.hostCalling = true;
  camera.settingSpeed = code == TARVEX_CODE_SET_SPEED;
  queue_.Nudge();
  void* data = parameter.empty() ? nullptr : parameter.data();
  const int result = camera.driver->Control(code, data, static_cast<int>(parameter.size()));
  camera.settingSpeed = false;
  camera.hostCalling = false;
  return result;
}

void Server::StopGroups(Served& camera, const std::vector<uint8_t>& groups) {
  const CameraState::StopPlan plan = camera.state.PlanStop(groups);
  if (plan.driverStop) Control(camera, TARVEX_CODE_STOP, {});
  // The driver's stop reaches only the group of its last command; another
  // group gets its stop frame from the server, after the stops of groups
  // known to move when it is not known to.
  const std::vector<uint8_t> moving = camera.state.Moving();
  for (uint8_t group : plan.ownFrames)
    PushOwnFrame(camera, StopFrame(camera.config.address & 0xFF, group),
                 std::find(moving.begin(), moving.end(), group) == moving.end());
  camera.state.Stopped(groups);
  // The stops now queued push every hold's stop further back.
  ArmHoldTimer();
}

// Every group, whatever the server believes moves: a needless stop is
// harmless, a missing one leaves a head moving.
std::vector<uint8_t> Server::StopCamera(Served& camera, const std::string& why) {
  if (camera.state.touring) StopTour(camera, why);
  const std::vector<uint8_t> all = AllGroups();
  StopGroups(camera, all);
  return all;
}

void Server::StartTour(Served& camera, const std::vector<uint8_t>& block, const std::string& why) {
  if (camera.state.touring) Control(camera, TARVEX_CODE_TOUR_STOP, {});
  const int result = Control(camera, TARVEX_CODE_TOUR_START, block);
  if (result != 0) {
    camera.state.touring = false;
    throw RequestError{"result", "the tour did not start: code 161 answered " +
                                     std::to_string(result) + " (" +
                                     ResultMeaning(TARVEX_CODE_TOUR_START, result) + ")"};
  }
  camera.resume.cancel();
  camera.tourBlock = block;
  camera.state.touring = true;
  Log(LogLevel::kInfo, "camera " + camera.config.name + ": tour of " + std::to_string(block[0]) +
                           " presets started (" + why + ")");
  StateEvent(camera, why);
}

void Server::StopTour(Served& camera, const std::string& why) {
  Control(camera, TARVEX_CODE_TOUR_STOP, {});
  camera.state.touring = false;
  Log(LogLevel::kInfo, "camera " + camera.config.name + ": tour stopped (" + why + ")");
  StateEvent(camera, why);
}

void Server::ArmResume(Served& camera) {
  if (camera.config.tourResumeSeconds <= 0 || camera.tourBlock.empty()) return;
  camera.resume.expires_after(
      std::chrono::milliseconds(static_cast<long long>(camera.config.tourResumeSeconds * 1000)));
  camera.resume.async_wait([this, &camera](asio::error_code error) {
    if (error || shutDown_ || camera.state.touring) return;
    // A move still held or running is the operator's: come back later.
    if (!camera.state.Moving().empty() || !lineUp_) {
      ArmResume(camera);
      return;
    }
    try {
      StartTour(camera, camera.tourBlock, "resumed");
    } catch (const RequestError& error) {
      Log(LogLevel::kWarning, "camera " + camera.config.name + ": " + error.message);
    }
  });
}

json Server::ManualCommand(Served& camera, const HostCommand& command, uint64_t client, bool held,
                           int holdMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(holdMs);
  if (held && camera.state.Refresh(command.code, client, deadline)) {
    ArmHoldTimer();
    return {{"refreshed", true}};
  }
  bool resumable = false;
  if (camera.state.touring && command.code != TARVEX_CODE_SET_SPEED) {
    resumable = command.code != TARVEX_CODE_TOUR_STOP;
    StopTour(camera, command.code == TARVEX_CODE_TOUR_STOP ? "command" : "manual");
  }
  if (command.code == TARVEX_CODE_TOUR_STOP) {
    camera.resume.cancel();
    return {{"result", 0}};
  }
  if (command.code == TARVEX_CODE_STOP) {
    // The driver's stop reaches the group of its last command only: a
    // client that asks for the stop means the camera.
    StopGroups(camera, AllGroups());
  } else {
    const int result = Control(camera, command.code, command.parameter);
    if (result != 0)
      throw RequestError{"result", "code " + std::to_string(command.code) + " answered " +
                                       std::to_string(result) + " (" +
                                       ResultMeaning(command.code, result) + ")"};
    if (held)
      camera.state.Held(command.code, client, deadline);
    else
      camera.state.Commanded(command.code, client);
  }
  if (held || GroupOfCode(command.code) != 0 || command.code == TARVEX_CODE_STOP) ArmHoldTimer();
  if (resumable || camera.resume.expiry() > Clock::now()) ArmResume(camera);
  StateEvent(camera, "command");
  NotePreset(camera, command.code, command.parameter, std::nullopt);
  return {{"result", 0}};
}

// A command string's steps in order: each timed move is a hold of its
// time, and the steps after it wait for its end, so the server carries the
// string out whole whether or not its client stays.
json Server::RunSteps(Served& camera, std::vector<HostCommand> steps, uint64_t client) {
  CancelSteps(camera);
  camera.steps.assign(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  camera.stepsClient = client;
  return NextSteps(camera);
}

json Server::NextSteps(Served& camera) {
  json answer;
  while (!camera.steps.empty()) {
    const HostCommand step = std::move(camera.steps.front());
    camera.steps.pop_front();
    if (step.holdSeconds <= 0) {
      answer = ManualCommand(camera, step, camera.stepsClient, false, 0);
      continue;
    }
    const auto time = std::chrono::milliseconds(std::llround(step.holdSeconds * 1000));
    answer = ManualCommand(camera, step, camera.stepsClient, true, static_cast<int>(time.count()));
    if (!camera.steps.empty()) ArmNextStep(camera, time);
    break;
  }
  return answer;
}

void Server::ArmNextStep(Served& camera, std::chrono::milliseconds after) {
  camera.nextStep.expires_after(after);
  camera.nextStep.async_wait([this, &camera, run = camera.stepsRun](asio::error_code error) {
    if (error || shutDown_ || run != camera.stepsRun) return;
    // The timed move's stop goes on the line before the next step.
    CheckHolds();
    try {
      NeedLine();
      NextSteps(camera);
    } catch (const RequestError& failure) {
      Log(LogLevel::kWarning, "camera " + camera.config.name +
                                  ": the rest of a command string was dropped: " + failure.message);
      CancelSteps(camera);
    }
  });
}

void Server::CancelSteps(Served& camera) {
  camera.steps.clear();
  ++camera.stepsRun;
  camera.nextStep.cancel();
}

// --- requests ------------------------------------------------------------

Served& Server::CameraOf(const json& request) {
  const auto found = request.find("camera");
  if (found == request.end() || !found->is_string())
    throw RequestError{"bad_request", "this operation needs \"camera\": a name or identifier"};
  const std::string name = found->get<std::string>();
  for (auto& camera : cameras_)
    if (camera->config.name == name) return *camera;
  for (auto& camera : cameras_)
    if (std::to_string(camera->config.deviceId) == name) return *camera;
  throw RequestError{"unknown_camera", "no camera " + Quoted(name) + " is served"};
}

void Server::NeedLine() const {
  if (!lineUp_)
    throw RequestError{"line_lost",
                       "the line is lost; the server is reopening it (nothing was queued)"};
}

json Server::CameraJson(const Served& camera) const {
  return {{"camera", camera.config.name},
          {"device_id", std::to_string(camera.config.deviceId)},
          {"channel", camera.config.channel},
          {"address", camera.config.address},
          {"moving", GroupList(camera.state.Moving())},
          {"motion_known", camera.state.motionKnown()},
          {"touring", camera.state.touring}};
}

namespace {

std::string TextMember(const json& request, const char* key) {
  const auto found = request.find(key);
  if (found == request.end() || !found->is_string())
    throw RequestError{"bad_request",
                       std::string("this operation needs \"") + key + "\" as a string"};
  return found->get<std::string>();
}

bool BoolMember(const json& request, const char* key, bool otherwise) {
  const auto found = request.find(key);
  if (found == request.end()) return otherwise;
  if (!found->is_boolean())
    throw RequestError{"bad_request", std::string("\"") + key + "\" is true or false"};
  return found->get<bool>();
}

long long IntMember(const json& request, const char* key, long long min, long long max,
                    long long otherwise) {
  const auto found = request.find(key);
  if (found == request.end()) return otherwise;
  if (!found->is_number_integer() || found->get<long long>() < min || found->get<long long>() > max)
    throw RequestError{"bad_request", std::string("\"") + key + "\" is an integer, " +
                                          std::to_string(min) + " to " + std::to_string(max)};
  return found->get<long long>();
}

// The request, refused before a value nests deeper than kMaxDepth is
// built: a deep value would be copied and written back recursively.
json ParseRequest(const std::string& line) {
  std::string key;  // the last key read, to name a number out of range
  const json::parser_callback_t bound = [&key](int depth, json::parse_event_t event, json& parsed) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kMaxDepth)
      throw RequestError{"bad_request", "a request nests at most " + std::to_string(kMaxDepth) +
                                            " levels of objects and arrays"};
    if (event == json::parse_event_t::key) key = parsed.get<std::string>();
    return true;
  };
  try {
    return json::parse(line, bound);
  } catch (const json::parse_error& error) {
    // The parser's words without its own "[json.exception...] " tag.
    const std::string what = error.what();
    const size_t tag = what.rfind("] ", what.find(' '));
    throw RequestError{"bad_json",
                       "not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2))};
  } catch (const json::out_of_range&) {
    // Only a number too large for a double gets here (1e400).
    throw RequestError{"bad_request", (key.empty() ? std::string("a number") : "\"" + key + "\"") +
                                          " is out of range: no number this large is taken"};
  }
}

size_t NestingOf(const json& value) {
  size_t deepest = 0;
  if (value.is_structured())
    for (const json& item : value) deepest = std::max(deepest, NestingOf(item));
  return value.is_structured() ? deepest + 1 : 0;
}

// The id, which every answer carries back, within its bounds.
json BoundedId(const json& id) {
  if (NestingOf(id) > kMaxIdDepth ||
      id.dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxIdBytes)
    throw RequestError{"bad_request", "\"id\" is at most " + std::to_string(kMaxIdBytes) +
                                          " bytes of JSON, " + std::to_string(kMaxIdDepth) +
                                          " levels deep"};
  return id;
}

std::vector<std::string> WordsOf(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    const size_t end = text.find_first_of(" \t", at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// "command": words as `tarvex send` takes them (`up`, `right@300ms up@200ms`),
// or "code" (and "value"). Every word is read before any is run, so a
// string that cannot be carried out whole is refused, never cut.
std::vector<HostCommand> StepsOf(const json& request) {
  std::vector<std::string> words;
  if (request.contains("command")) {
    words = WordsOf(TextMember(request, "command"));
    if (words.empty()) throw RequestError{"bad_command", "\"command\" holds no command"};
    if (words.size() > kMaxSteps)
      throw RequestError{"bad_command", "a command string holds at most " +
                                            std::to_string(kMaxSteps) + " commands"};
  } else if (request.contains("code")) {
    std::string word = std::to_string(IntMember(request, "code", 0, 0xFFFF, 0));
    if (request.contains("value"))
      word += ":" + std::to_string(IntMember(request, "value", 0, 0xFFFF, 0));
    words.push_back(word);
  } else {
    throw RequestError{"bad_request", "give \"command\" (a word, e.g. \"up\") or \"code\""};
  }
  std::vector<HostCommand> steps;
  try {
    for (const std::string& word : words) steps.push_back(ParseHostCommand(word));
  } catch (const UsageError& error) {
    throw RequestError{"bad_command", error.what()};
  }
  return steps;
}

// A store's "name" (optional): 1 to 64 characters.
std::optional<std::string> PresetName(const json& request, int code) {
  if (!request.contains("name")) return std::nullopt;
  const std::string name = TextMember(request, "name");
  if (code != TARVEX_CODE_PRESET_STORE)
    throw RequestError{"bad_request", "\"name\" names a preset as it is stored (store:N, 26)"};
  if (name.empty() || name.size() > kMaxPresetName)
    throw RequestError{"bad_request", "a preset's \"name\" is 1 to 64 characters"};
  return name;
}

}  // namespace

// One row an operation: adding one is a row here, its handler and its
// row in docs/serve.md's table, which a test holds this table to.
const std::vector<Server::Operation>& Server::Operations() {
  static const std::vector<Operation> table = {
      {{"cameras", {}, {}}, &Server::CamerasOp},
      {{"info", {}, {"camera"}}, &Server::InfoOp},
      {{"command", {{"camera"}, {"command", "code"}}, {"value", "detach", "name"}},
       &Server::CommandOp},
      {{"hold", {{"camera"}, {"command", "code"}}, {"value", "hold_ms"}}, &Server::HoldOp},
      {{"stop", {{"camera"}}, {}}, &Server::StopOp},
      {{"tour_start", {{"camera"}}, {"entries"}}, &Server::TourStartOp},
      {{"tour_stop", {{"camera"}}, {}}, &Server::TourStopOp},
      {{"speed", {{"camera"}, {"speed"}}, {}}, &Server::SpeedOp},
      {{"presets", {{"camera"}}, {}}, &Server::PresetsOp},
      {{"subscribe", {}, {}}, &Server::SubscribeOp},
      {{"unsubscribe", {}, {}}, &Server::UnsubscribeOp},
  };
  return table;
}

json Server::Handle(const std::shared_ptr<Client>& client, const json& request) {
  const std::string op = TextMember(request, "op");
  for (const Operation& operation : Operations()) {
    if (operation.keys.name != op) continue;
    if (const auto problem = KeysProblem(operation.keys, request))
      throw RequestError{"bad_request", *problem};
    return (this->*operation.handle)(client, request);
  }
  throw RequestError{"unknown_op",
                     "unknown operation " + Quoted(op) + "; see docs/serve.md for the operations"};
}

json Server::CamerasOp(const std::shared_ptr<Client>&, const json&) {
  json list = json::array();
  for (const auto& camera : cameras_) list.push_back(CameraJson(*camera));
  return {{"cameras", list}, {"line_up", lineUp_.load()}};
}

json Server::SubscribeOp(const std::shared_ptr<Client>& client, const json&) {
  client->subscribed = true;
  // A client that came while the line is down hears of it, after the
  // answer.
  if (!lineUp_)
    asio::post(io_, [this, client] {
      if (lineUp_ || !client->subscribed) return;
      client->Send(JsonText(json{{"type", "event"},
                                 {"event", "line"},
                                 {"up", false},
                                 {"reason", lineDown_},
                                 {"time", Seconds()}}),
                   true);
    });
  return json::object();
}

json Server::UnsubscribeOp(const std::shared_ptr<Client>& client, const json&) {
  client->subscribed = false;
  return json::object();
}

json Server::InfoOp(const std::shared_ptr<Client>&, const json& request) {
  const ComParam line = module_.DefaultLine();
  json answer = {{"module", module_.path()},
                 {"version", module_.FileVersion()},
                 {"handle", PointerText(module_.handle())},
                 {"name", DisplayName(module_)},
                 {"connect_type", module_.exports().getConnectType()},
                 {"baud_rate", line.baudRate},
                 {"parity", std::string(1, line.parity)},
                 {"data_bits", line.dataBits},
                 {"stop_bits", line.stopBits},
                 {"aux_byte", line.auxByte},
                 {"aux_word1", line.auxWord1},
                 {"aux_word2", line.auxWord2},
                 {"aux_dword", line.auxDword},
                 {"line_up", lineUp_.load()}};
  if (request.contains("camera")) {
    Served& camera = CameraOf(request);
    const void* word = camera.driver->GetParam(1, 0);
    answer["camera"] = camera.config.name;
    answer["device_id"] = std::to_string(camera.config.deviceId);
    answer["speed"] = word != nullptr ? *static_cast<const uint16_t*>(word) : 0;
  }
  return answer;
}

json Server::CommandOp(const std::shared_ptr<Client>& client, const json& request) {
  return Commanded(client, request, false);
}

json Server::HoldOp(const std::shared_ptr<Client>& client, const json& request) {
  return Commanded(client, request, true);
}

json Server::Commanded(const std::shared_ptr<Client>& client, const json& request, bool held) {
  Served& camera = CameraOf(request);
  const std::vector<HostCommand> steps = StepsOf(request);
  const int holdMs =
      static_cast<int>(IntMember(request, "hold_ms", 20, 60000, options_.config.holdMs));
  if (held && (steps.size() > 1 || steps[0].holdSeconds > 0))
    throw RequestError{"bad_command",
                       "a held move is one move without @TIME: its time is hold_ms, renewed "
                       "by each repeat"};
  if (held && GroupOfCode(steps[0].code) == 0)
    throw RequestError{"bad_request", "a held move is a move or lens code, 1 to 15"};
  // A name goes with one store.
  const std::optional<std::string> name =
      PresetName(request, steps.size() == 1 ? steps[0].code : TARVEX_CODE_NONE);
  // A detached command's move is nobody's: it outlives the client, as a
  // `tarvex send` on a line of its own leaves the camera moving.
  const bool detach = !held && BoolMember(request, "detach", false);
  NeedLine();
  json answer;
  if (held) {
    CancelSteps(camera);
    answer = ManualCommand(camera, steps[0], client->id(), true, holdMs);
  } else {
    answer = RunSteps(camera, steps, detach ? 0 : client->id());
  }
  if (name) NotePreset(camera, steps[0].code, steps[0].parameter, name);
  answer["camera"] = camera.config.name;
  answer["code"] = steps[0].code;
  return answer;
}

json Server::PresetsOp(const std::shared_ptr<Client>&, const json& request) {
  Served& camera = CameraOf(request);
  return {{"camera", camera.config.name}, {"presets", PresetsJson(camera)}};
}

json Server::StopOp(const std::shared_ptr<Client>&, const json& request) {
  Served& camera = CameraOf(request);
  NeedLine();
  CancelSteps(camera);
  const std::vector<uint8_t> stopped = StopCamera(camera, "stop");
  camera.resume.cancel();
  StateEvent(camera, "stop");
  return {{"camera", camera.config.name}, {"stopped", GroupList(stopped)}};
}

json Server::TourStartOp(const std::shared_ptr<Client>&, const json& request) {
  Served& camera = CameraOf(request);
  std::vector<std::string> entries = camera.config.tour;
  if (request.contains("entries")) {
    const json& list = request["entries"];
    if (!list.is_array())
      throw RequestError{"bad_request", "\"entries\" is a list of PRESET:SPEED:DWELL strings"};
    entries.clear();
    for (const json& entry : list) {
      if (!entry.is_string())
        throw RequestError{"bad_request", "\"entries\" is a list of PRESET:SPEED:DWELL strings"};
      entries.push_back(entry.get<std::string>());
    }
  }
  if (entries.empty())
    throw RequestError{"bad_request", "no \"entries\" given and the camera has no tour"};
  std::vector<uint8_t> block;
  try {
    block = BuildTourBlock(entries);
  } catch (const UsageError& error) {
    throw RequestError{"bad_command", error.what()};
  }
  NeedLine();
  CancelSteps(camera);
  StopGroups(camera, camera.state.Moving());
  StartTour(camera, block, "command");
  return {{"camera", camera.config.name}, {"entries", block[0]}};
}

json Server::TourStopOp(const std::shared_ptr<Client>&, const json& request) {
  Served& camera = CameraOf(request);
  NeedLine();
  const bool was = camera.state.touring;
  if (was) StopTour(camera, "command");
  camera.resume.cancel();
  return {{"camera", camera.config.name}, {"touring", false}, {"was_touring", was}};
}

json Server::SpeedOp(const std::shared_ptr<Client>& client, const json& request) {
  Served& camera = CameraOf(request);
  const int speed = static_cast<int>(IntMember(request, "speed", 0, 0xFFFF, -1));
  NeedLine();
  HostCommand command{"speed",
                      TARVEX_CODE_SET_SPEED,
                      {static_cast<uint8_t>(speed & 0xFF), static_cast<uint8_t>(speed >> 8)}};
  // Whether the word reached ini/PTZ.ini: the module's result says nothing of it.
  const SettingsSnapshot before = TakeSettingsSnapshot();
  const auto started = Clock::now();
  json answer = ManualCommand(camera, command, client->id(), false, 0);
  const SaveOutcome saved =
      JudgeSave(before, camera.config.deviceId, static_cast<uint16_t>(speed),
                SavedSpeedWord(module_.exports(), camera.config.deviceId),
                std::chrono::duration<double>(Clock::now() - started).count());
  answer["camera"] = camera.config.name;
  answer["speed"] = speed;
  answer["saved"] = saved.saved;
  if (!saved.saved) answer["reason"] = saved.why;
  return answer;
}

void Server::OnLine(const std::shared_ptr<Client>& client, const std::string& line) {
  json request;
  json id = nullptr;
  json answer;
  bool refused = false;
  try {
    request = ParseRequest(line);
    if (!request.is_object()) throw RequestError{"bad_json", "a request is a JSON object"};
    if (request.contains("id")) id = BoundedId(request["id"]);
    if (client->needsToken()) {
      const auto token = request.find("token");
      if (token == request.end() || !token->is_string() ||
          !SameToken(token->get<std::string>(), options_.token))
        throw RequestError{"unauthorized", "this connection's requests carry the token"};
    }
    answer = Handle(client, request);
    answer["type"] = "answer";
    answer["id"] = id;
    answer["op"] = request["op"];
  } catch (const RequestError& error) {
    answer = {{"type", "error"}, {"id", id}, {"error", error.code}, {"message", error.message}};
    refused = error.code == "unauthorized";
  } catch (const std::exception& error) {
    answer = {{"type", "error"}, {"id", id}, {"error", "failed"}, {"message", error.what()}};
  }
  client->Send(answer.dump(-1, ' ', false, json::error_handler_t::replace), false);
  // Guessing the token is made slow: a new connection each few guesses.
  if (refused && client->Refused()) {
    Log(LogLevel::kWarning, "client " + std::to_string(client->id()) + " (" + client->peer() +
                                "): refused its token " + std::to_string(kMaxRefusals) +
                                " times; closed");
    client->CloseWhenSent();
  }
}

void Server::OnTooLong(const std::shared_ptr<Client>& client) {
  const json answer = {{"type", "error"},
                       {"id", nullptr},
                       {"error", "line_too_long"},
                       {"message",
                        "a request line is at most 65536 bytes; the rest of it is "
                        "skipped"}};
  client->Send(answer.dump(), false);
}

void Server::OnClosed(const std::shared_ptr<Client>& client) {
  const uint64_t id = client->id();
  clients_.erase(id);
  client->Close();
  if (shutDown_) return;
  // Whatever the client set moving dies with it; its tours go on.
  for (auto& camera : cameras_) {
    if (camera->stepsClient == id) CancelSteps(*camera);
    const std::vector<uint8_t> owned = camera->state.OwnedBy(id);
    if (owned.empty()) continue;
    if (lineUp_) StopGroups(*camera, owned);
    camera->state.Stopped(owned);
    Log(LogLevel::kInfo, "camera " + camera->config.name + ": " + GroupsText(owned) +
                             " stopped, client " + std::to_string(id) + " left");
    StateEvent(*camera, "client_left");
  }
  ArmHoldTimer();
  GiveBackMemorySoon();
  Log(LogLevel::kInfo, "client " + std::to_string(id) + " left");
  Broadcast({{"type", "event"},
             {"event", "client"},
             {"client", id},
             {"joined", false},
             {"peer", client->peer()},
             {"time", Seconds()}});
}

void Server::GiveBackMemorySoon() {
  if (trimArmed_) return;
  // Once for a crowd that leaves together, not once a client.
  trimArmed_ = true;
  trimTimer_.expires_after(kTrimDelay);
  trimTimer_.async_wait([this](asio::error_code error) {
    trimArmed_ = false;
    if (!error) ReleaseFreeMemory();
  });
}

std::string Server::OnServerThread(std::function<std::string()> work) {
  if (std::this_thread::get_id() == serverThread_) return work();
  auto task = std::make_shared<std::packaged_task<std::string()>>(
      [this, work] { return shutDown_ ? std::string("the server is stopping") : work(); });
  std::future<std::string> done = task->get_future();
  asio::post(io_, [task] { (*task)(); });
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (frontEndsStopping_) return "the server is stopping";
  }
  return done.get();
}

Served& Server::CameraNamed(const std::string& name) {
  for (auto& camera : cameras_)
    if (camera->config.name == name) return *camera;
  throw RequestError{"unknown_camera", "no camera " + Quoted(name) + " is served"};
}

std::vector<ServerAccess::CameraInfo> Server::Cameras() const {
  std::vector<CameraInfo> out;
  for (const CameraConfig& camera : options_.config.cameras)
    out.push_back({camera.name, camera.deviceId, camera.home, camera});
  return out;
}

std::string Server::Command(const std::string& name, int code, std::vector<uint8_t> parameter,
                            int holdMs) {
  return OnServerThread([this, name, code, parameter, holdMs] {
    try {
      Served& camera = CameraNamed(name);
      NeedLine();
      CancelSteps(camera);
      ManualCommand(camera, HostCommand{"", code, parameter}, kFrontEndClient, holdMs > 0, holdMs);
      return std::string();
    } catch (const RequestError& error) {
      return error.message;
    }
  });
}

std::string Server::Stop(const std::string& name, const std::vector<uint8_t>& groups) {
  return OnServerThread([this, name, groups] {
    try {
      Served& camera = CameraNamed(name);
      NeedLine();
      CancelSteps(camera);
      // The groups asked, moving or not, as the stop operation does.
      StopGroups(camera, groups);
      StateEvent(camera, "stop");
      return std::string();
    } catch (const RequestError& error) {
      return error.message;
    }
  });
}

std::vector<uint8_t> Server::Moving(const std::string& name) {
  std::vector<uint8_t> moving;
  OnServerThread([this, name, &moving] {
    try {
      moving = CameraNamed(name).state.Moving();
    } catch (const RequestError&) {
    }
    return std::string();
  });
  return moving;
}

std::string Server::Move(const std::string& name, int code, uint16_t speedWord, int holdMs) {
  return OnServerThread([this, name, code, speedWord, holdMs] {
    try {
      Served& camera = CameraNamed(name);
      const auto frame =
          EncodeFrame(code, static_cast<uint8_t>(camera.config.address & 0xFF), speedWord);
      if (!frame || GroupOfCode(code) == 0 || holdMs <= 0)
        return "code " + std::to_string(code) + " is not a move";
      NeedLine();
      const bool resumable = camera.state.touring;
      if (resumable) StopTour(camera, "manual");
      PushOwnFrame(camera, *frame);
      camera.state.Wrote(code, kFrontEndClient, Clock::now() + std::chrono::milliseconds(holdMs));
      ArmHoldTimer();
      if (resumable || camera.resume.expiry() > Clock::now()) ArmResume(camera);
      StateEvent(camera, "command");
      return std::string();
    } catch (const RequestError& error) {
      return error.message;
    }
  });
}

std::map<int, std::string> Server::Presets(const std::string& name) {
  std::map<int, std::string> presets;
  OnServerThread([this, name, &presets] {
    presets = presets_->Presets(name);
    return std::string();
  });
  return presets;
}

ServerAccess::PresetDone Server::Preset(const std::string& name, int code, int number,
                                        const std::optional<std::string>& presetName) {
  PresetDone done;
  done.error = OnServerThread([this, name, code, number, presetName, &done] {
    try {
      Served& camera = CameraNamed(name);
      done.number = number;
      if (number < 0 && code == TARVEX_CODE_PRESET_STORE) done.number = presets_->Free(name);
      if (done.number < 0 || done.number >= PresetBook::kPresets)
        return std::string("every preset number is taken");
      NeedLine();
      const std::vector<uint8_t> parameter = {static_cast<uint8_t>(done.number), 0, 0, 0};
      ManualCommand(camera, HostCommand{"", code, parameter}, kFrontEndClient, false, 0);
      if (presetName) NotePreset(camera, code, parameter, presetName);
      return std::string();
    } catch (const RequestError& error) {
      return error.message;
    }
  });
  return done;
}

// --- the preset book -----------------------------------------------------

void Server::OpenPresetBook() {
  try {
    presets_ = std::make_unique<PresetBook>(options_.presetBook, options_.presetBookImport);
  } catch (const StateFileError& error) {
    throw RunError(error.what());
  }
  // What the configuration recalls exists on the head, stored by whoever
  // set the site up.
  for (const CameraConfig& camera : options_.config.cameras) {
    if (camera.home >= 0) presets_->Configured(camera.name, camera.home);
    if (camera.tour.empty()) continue;
    const std::vector<uint8_t> block = BuildTourBlock(camera.tour);
    for (size_t at = 1; at + sizeof(TarvexTourEntry) <= block.size(); at += sizeof(TarvexTourEntry))
      presets_->Configured(camera.name, block[at]);
  }
}

void Server::NotePreset(Served& camera, int code, const std::vector<uint8_t>& parameter,
                        const std::optional<std::string>& name) {
  if ((code != TARVEX_CODE_PRESET_STORE && code != TARVEX_CODE_PRESET_CLEAR) || parameter.empty())
    return;
  try {
    if (code == TARVEX_CODE_PRESET_STORE)
      presets_->Put(camera.config.name, parameter[0], name);
    else
      presets_->Remove(camera.config.name, parameter[0]);
  } catch (const StateFileError& error) {
    // The head took it: say so, and that the book's file lags behind.
    Log(LogLevel::kError, "camera " + camera.config.name + ": " + error.what());
    throw RequestError{"failed", "the head took code " + std::to_string(code) + " for preset " +
                                     std::to_string(parameter[0]) +
                                     ", but the preset book could not be written: " + error.what()};
  }
}

json Server::PresetsJson(const Served& camera) const {
  json list = json::array();
  for (const auto& [number, name] : presets_->Presets(camera.config.name)) {
    json entry = {{"preset", number}};
    if (!name.empty()) entry["name"] = name;
    list.push_back(entry);
  }
  return list;
}

}  // namespace

std::vector<OperationKeys> JsonOperationKeys() {
  std::vector<OperationKeys> keys;
  for (const Server::Operation& operation : Server::Operations()) keys.push_back(operation.keys);
  return keys;
}

int RunServer(const ServerOptions& options, const HostModule& module, LineOpener openLine) {
  Server server(options, module, std::move(openLine));
  return server.Run();
}

}  // namespace tarvex::cli::serve
