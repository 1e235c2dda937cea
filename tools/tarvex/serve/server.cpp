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
#include "serve/json_front.h"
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

constexpr auto kIdleProbe = std::chrono::milliseconds(100);
constexpr auto kFirstRetry = std::chrono::milliseconds(100);
constexpr auto kLastRetry = std::chrono::seconds(5);
// A tour worker waits this long for room before its frame is dropped.
constexpr auto kTourWait = std::chrono::seconds(1);
constexpr auto kDrainOnExit = std::chrono::seconds(2);

std::string GroupsText(const std::vector<uint8_t>& groups) {
  std::string text;
  for (uint8_t group : groups) text += (text.empty() ? "" : ",") + GroupName(group);
  return text.empty() ? "none" : text;
}

std::vector<uint8_t> AllGroups() { return {std::begin(kAllGroups), std::end(kAllGroups)}; }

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
  // Asked before the camera's launch stops were out, when its frames could
  // not go: each held group's time, and the next step's wait, start once
  // they are.
  std::map<uint8_t, std::chrono::milliseconds> holdsWaiting;
  std::optional<std::chrono::milliseconds> stepWaiting;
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
        json_(MakeJsonFrontEnd(options, module)),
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
  // The JSON lines' calls, on the server's thread.
  double Seconds() const override {
    return std::chrono::duration<double>(Clock::now() - start_).count();
  }
  void AddEventSink(EventSink* sink) override { sinks_.push_back(sink); }
  std::vector<CameraStatus> Statuses() const override;
  std::string LineDown() const override;
  std::string CameraNamedBy(const std::string& text) override;
  uint16_t SpeedWord(const std::string& camera) override;
  bool RunCommands(const std::string& camera, std::vector<HostCommand> steps, uint64_t owner,
                   int holdMs, const std::optional<std::string>& name) override;
  bool MoveAtSpeed(const std::string& camera, int code, uint16_t speedWord, uint64_t owner,
                   int holdMs) override;
  std::vector<uint8_t> StopAll(const std::string& camera) override;
  std::vector<uint8_t> StopOnly(const std::string& camera,
                                const std::vector<uint8_t>& groups) override;
  int StartTour(const std::string& camera, const std::vector<std::string>& entries) override;
  bool EndTour(const std::string& camera) override;
  SpeedDone SetSpeed(const std::string& camera, uint16_t word, uint64_t owner) override;
  void ClientLeft(uint64_t owner, const std::string& why) override;

 private:
  // Start and end.
  void OpenDrivers();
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
  void LineOpened();
  void StopsWritten(int camera);
  void LineLost(const std::string& reason);
  bool Reopen();

  // Requests.
  void NeedLine() const;
  int Control(Served& camera, int code, std::vector<uint8_t> parameter);
  json ManualCommand(Served& camera, const HostCommand& command, uint64_t client, bool held,
                     int holdMs);
  json RunSteps(Served& camera, std::vector<HostCommand> steps, uint64_t client);
  json NextSteps(Served& camera);
  void ArmNextStep(Served& camera, std::chrono::milliseconds after);
  void CancelSteps(Served& camera);
  // When a hold of `hold` on `code`'s group asked now ends.
  TimePoint HoldEnd(Served& camera, int code, std::chrono::milliseconds hold);
  void StartWaitingClocks(Served& camera);
  void WriteOwnMove(Served& camera, int code, uint16_t speedWord, uint64_t owner,
                    std::optional<TimePoint> deadline);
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
  // The JSON lines' clients; its sink and any other front end's.
  std::shared_ptr<FrontEnd> json_;
  std::vector<EventSink*> sinks_;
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
  bool launch_ = false;   // the writer's: the line's first opening
  std::string lineDown_;  // the server thread's: why the line is not up
  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stopping_ = false;
  // The shutdown's drain time is over: what is still queued stays unsent.
  bool drainOver_ = false;
  bool shutDown_ = false;
  std::atomic<bool> frontEndsStopping_{false};
};

int TARVEX_CDECL ServerSend(CXDrv* driver, int channel, const unsigned char* frame, int length,
                            int) {
  Server* server = activeServer.load();
  if (server != nullptr) server->OnFrame(driver, channel, frame, length);
  return 0;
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
  const std::string ready =
      "serving " + CamerasText() +
      (port_ != nullptr ? " on " + port_->device() + " (stopping every camera first)"
                        : "; the line is not there yet (" + lineDown_ + ")");
  activeServer.store(this);
  OpenDrivers();
  OpenPresetBook();
  // Before anyone connects: a client's first request finds the line up,
  // its frames queued behind the stops.
  if (port_ != nullptr) LineOpened();
  json_->Start(*this);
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
  // Ready once listening, with or without the line, and while the stops
  // still go out: clients may come.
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
  // Only stops follow a SIGTERM. A camera whose launch stops are not out
  // yet may still move from before: those stops are written too, at the
  // line's pace (every other turn at worst), before the line is given back.
  queue_.KeepOnlyStops();
  const auto until =
      Clock::now() + kDrainOnExit + frameTime_ * static_cast<int>(2 * queue_.LaunchStopsLeft());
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
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    drainOver_ = true;
  }
  queue_.Close();
  writer_.join();
  json_->Stop();
  holdTimer_.cancel();
  dropTimer_.cancel();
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
      // A closed queue pops nothing, so frames left in it must not hold
      // the writer.
      if (stopping_ && (port_ == nullptr || drainOver_ || queue_.Empty())) break;
    }
    if (port_ == nullptr && !Reopen()) break;
    if (!lineUp_) {
      LineOpened();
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
    if (WriteFrame(*frame, &nextSlot_) && frame->lastOfLaunch) StopsWritten(frame->camera);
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
  if (std::none_of(sinks_.begin(), sinks_.end(),
                   [](const EventSink* sink) { return sink->Listening(); }))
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
// group of every camera is stopped before anything else of that camera
// goes out. Requests are taken meanwhile and wait behind those stops.
void Server::LineOpened() {
  std::vector<QueuedFrame> stops;
  const auto now = Clock::now();
  for (size_t i = 0; i < cameras_.size(); ++i) {
    for (uint8_t group : kAllGroups) {
      QueuedFrame frame;
      frame.camera = static_cast<int>(i);
      frame.channel = cameras_[i]->config.channel;
      frame.bytes = StopFrame(cameras_[i]->config.address & 0xFF, group);
      frame.kind = FrameKind::kStop;
      frame.queued = now;
      frame.launch = true;
      stops.push_back(frame);
    }
  }
  queue_.Launch(std::move(stops));
  lineUp_ = true;
  launch_ = !everUp_;
  Log(LogLevel::kNotice, (launch_ ? "line open: " : "line back: ") + port_->device() +
                             "; stopping every group of every camera first");
  Supervisor::Process().Status("serving on " + port_->device() +
                               (launch_ ? "" : "; the line came back") +
                               "; stopping every camera first");
  asio::post(io_, [this, launch = launch_] {
    lineDown_.clear();
    Broadcast({{"type", "event"}, {"event", "line"}, {"up", true}, {"time", Seconds()}});
    // Queued behind each camera's stops.
    LaunchActions(launch);
  });
}

// On the writer's thread, once `index`'s last launch stop is on the line.
void Server::StopsWritten(int index) {
  const bool last = queue_.LaunchStopsLeft() == 0;
  if (last) {
    everUp_ = true;
    Supervisor::Process().Status("serving on " + port_->device() +
                                 (launch_ ? "" : "; the line came back"));
  }
  asio::post(io_, [this, index, launch = launch_, last, device = port_->device()] {
    Served& camera = *cameras_[index];
    camera.state.StopsWritten();
    StartWaitingClocks(camera);
    StateEvent(camera, launch ? "launch" : "line_back");
    // Said from the server's thread: once it is logged, the server listens.
    if (last)
      Log(LogLevel::kNotice, (launch ? "serving " + CamerasText() + " on " : "line back: ") +
                                 device + " (every group of every camera stopped first)");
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
      camera->holdsWaiting.clear();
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
  for (EventSink* sink : sinks_)
    if (sink->Listening()) sink->Event(event);
}

void Server::StateEvent(const Served& camera, const std::string& why) {
  Broadcast({{"type", "event"},
             {"event", "state"},
             {"camera", camera.config.name},
             {"moving", GroupNames(camera.state.Moving())},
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
  const auto deadline =
      held ? HoldEnd(camera, command.code, std::chrono::milliseconds(holdMs)) : TimePoint{};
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
  if (!camera.state.motionKnown()) {
    camera.stepWaiting = after;
    return;
  }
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

TimePoint Server::HoldEnd(Served& camera, int code, std::chrono::milliseconds hold) {
  const uint8_t group = GroupOfCode(code);
  if (camera.state.motionKnown()) {
    camera.holdsWaiting.erase(group);
    return Clock::now() + hold;
  }
  camera.holdsWaiting[group] = hold;
  return TimePoint::max();
}

// The camera's launch stops are out: the holds and the step asked
// meanwhile run their whole time from now.
void Server::StartWaitingClocks(Served& camera) {
  const auto now = Clock::now();
  for (const auto& [group, hold] : camera.holdsWaiting) camera.state.Reschedule(group, now + hold);
  camera.holdsWaiting.clear();
  if (camera.stepWaiting) ArmNextStep(camera, *camera.stepWaiting);
  camera.stepWaiting.reset();
  ArmHoldTimer();
}

void Server::CancelSteps(Served& camera) {
  camera.stepWaiting.reset();
  camera.steps.clear();
  ++camera.stepsRun;
  camera.nextStep.cancel();
}

// --- requests ------------------------------------------------------------

void Server::NeedLine() const {
  if (!lineUp_)
    throw RequestError{"line_lost",
                       "the line is lost; the server is reopening it (nothing was queued)"};
}

std::vector<ServerAccess::CameraStatus> Server::Statuses() const {
  std::vector<CameraStatus> out;
  for (const auto& camera : cameras_)
    out.push_back({camera->config.name, camera->config.deviceId, camera->config.channel,
                   camera->config.address, camera->state.Moving(), camera->state.motionKnown(),
                   camera->state.touring});
  return out;
}

std::string Server::LineDown() const {
  if (lineUp_) return "";
  return lineDown_.empty() ? "the line is lost" : lineDown_;
}

std::string Server::CameraNamedBy(const std::string& text) {
  for (auto& camera : cameras_)
    if (camera->config.name == text) return text;
  for (auto& camera : cameras_)
    if (std::to_string(camera->config.deviceId) == text) return camera->config.name;
  throw RequestError{"unknown_camera", "no camera " + Quoted(text) + " is served"};
}

uint16_t Server::SpeedWord(const std::string& name) {
  const void* word = CameraNamed(name).driver->GetParam(1, 0);
  return word != nullptr ? *static_cast<const uint16_t*>(word) : 0;
}

bool Server::RunCommands(const std::string& name, std::vector<HostCommand> steps, uint64_t owner,
                         int holdMs, const std::optional<std::string>& presetName) {
  Served& camera = CameraNamed(name);
  NeedLine();
  const HostCommand first = steps[0];
  json answer;
  if (holdMs > 0) {
    CancelSteps(camera);
    answer = ManualCommand(camera, first, owner, true, holdMs);
  } else {
    answer = RunSteps(camera, std::move(steps), owner);
  }
  if (presetName) NotePreset(camera, first.code, first.parameter, presetName);
  return answer.value("refreshed", false);
}

std::vector<uint8_t> Server::StopAll(const std::string& name) {
  Served& camera = CameraNamed(name);
  NeedLine();
  CancelSteps(camera);
  const std::vector<uint8_t> stopped = StopCamera(camera, "stop");
  camera.resume.cancel();
  StateEvent(camera, "stop");
  return stopped;
}

std::vector<uint8_t> Server::StopOnly(const std::string& name, const std::vector<uint8_t>& groups) {
  Served& camera = CameraNamed(name);
  NeedLine();
  // A command string may move any group: what is left of it would undo
  // the stop, as after any stop.
  CancelSteps(camera);
  StopGroups(camera, groups);
  StateEvent(camera, "stop");
  return groups;
}

int Server::StartTour(const std::string& name, const std::vector<std::string>& given) {
  Served& camera = CameraNamed(name);
  const std::vector<std::string>& entries = given.empty() ? camera.config.tour : given;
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
  return block[0];
}

bool Server::EndTour(const std::string& name) {
  Served& camera = CameraNamed(name);
  NeedLine();
  const bool was = camera.state.touring;
  if (was) StopTour(camera, "command");
  camera.resume.cancel();
  return was;
}

ServerAccess::SpeedDone Server::SetSpeed(const std::string& name, uint16_t speed, uint64_t owner) {
  Served& camera = CameraNamed(name);
  NeedLine();
  HostCommand command{"speed",
                      TARVEX_CODE_SET_SPEED,
                      {static_cast<uint8_t>(speed & 0xFF), static_cast<uint8_t>(speed >> 8)}};
  // Whether the word reached ini/PTZ.ini: the module's result says nothing of it.
  const SettingsSnapshot before = TakeSettingsSnapshot();
  const auto started = Clock::now();
  ManualCommand(camera, command, owner, false, 0);
  const SaveOutcome saved =
      JudgeSave(before, camera.config.deviceId, speed,
                SavedSpeedWord(module_.exports(), camera.config.deviceId),
                std::chrono::duration<double>(Clock::now() - started).count());
  return {saved.saved, saved.why};
}

void Server::ClientLeft(uint64_t id, const std::string& why) {
  if (shutDown_) return;
  for (auto& camera : cameras_) {
    if (camera->stepsClient == id) CancelSteps(*camera);
    const std::vector<uint8_t> owned = camera->state.OwnedBy(id);
    if (owned.empty()) continue;
    if (lineUp_) StopGroups(*camera, owned);
    camera->state.Stopped(owned);
    Log(LogLevel::kInfo,
        "camera " + camera->config.name + ": " + GroupsText(owned) + " stopped, " + why);
    StateEvent(*camera, "client_left");
  }
  ArmHoldTimer();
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
      if (holdMs <= 0) return "code " + std::to_string(code) + " is not a move";
      Served& camera = CameraNamed(name);
      WriteOwnMove(camera, code, speedWord, kFrontEndClient,
                   HoldEnd(camera, code, std::chrono::milliseconds(holdMs)));
      return std::string();
    } catch (const RequestError& error) {
      return error.message;
    }
  });
}

bool Server::MoveAtSpeed(const std::string& name, int code, uint16_t speedWord, uint64_t owner,
                         int holdMs) {
  Served& camera = CameraNamed(name);
  NeedLine();
  CancelSteps(camera);
  std::optional<TimePoint> deadline;
  if (holdMs > 0) deadline = HoldEnd(camera, code, std::chrono::milliseconds(holdMs));
  if (deadline && camera.state.Refresh(code, owner, *deadline, speedWord)) {
    ArmHoldTimer();
    return true;
  }
  WriteOwnMove(camera, code, speedWord, owner, deadline);
  return false;
}

// The move's frame from the code table at the move's own word: the
// driver's speed word, what its other moves and ini/PTZ.ini hold, stays.
void Server::WriteOwnMove(Served& camera, int code, uint16_t speedWord, uint64_t owner,
                          std::optional<TimePoint> deadline) {
  const auto frame =
      EncodeFrame(code, static_cast<uint8_t>(camera.config.address & 0xFF), speedWord);
  if (!frame || GroupOfCode(code) == 0)
    throw RequestError{"bad_request", "code " + std::to_string(code) + " is not a move"};
  NeedLine();
  const bool resumable = camera.state.touring;
  if (resumable) StopTour(camera, "manual");
  PushOwnFrame(camera, *frame);
  camera.state.Wrote(code, owner, deadline, speedWord);
  ArmHoldTimer();
  if (resumable || camera.resume.expiry() > Clock::now()) ArmResume(camera);
  StateEvent(camera, "command");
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

}  // namespace

int RunServer(const ServerOptions& options, const HostModule& module, LineOpener openLine) {
  Server server(options, module, std::move(openLine));
  return server.Run();
}

}  // namespace tarvex::cli::serve
