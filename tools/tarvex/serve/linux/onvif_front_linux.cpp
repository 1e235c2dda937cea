// SPDX-License-Identifier: Apache-2.0
// The ONVIF front end on the server: tarvex::onvif's device, its
// PtzBackend carried out through ServerAccess on the server's thread.
//
// A camera's ONVIF id is its name.
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>

#include "onvif/server.h"
#include "serve/camera_state.h"
#include "serve/endpoints.h"
#include "serve/onvif_front.h"
#include "serve/state_file.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {
namespace {

namespace ov = tarvex::onvif;
using nlohmann::json;

// The device's own state beside the preset book: its serial number (made
// once, so a recorder knows the device again after a restart) and what
// SetConfiguration and Add/RemovePTZConfiguration changed per camera.
//
//   {"serial": "...", "cameras": {"<name>": {"timeout_ms": 5000, "pan": [-1, 1],
//    "tilt": [-1, 1], "zoom": [-1, 1], "bound": true}}}
class DeviceState {
 public:
  explicit DeviceState(std::string path) : path_(std::move(path)) {
    std::optional<std::string> text = ReadStateFile(path_);
    try {
      if (text) Read(json::parse(*text));
    } catch (const std::exception& error) {
      throw StateFileError(path_ + ": not a device state: " + error.what());
    }
    if (serial_.empty()) {
      std::random_device random;
      char made[24];
      std::snprintf(made, sizeof made, "TX-%08X%08X", random(), random());
      serial_ = made;
      Save();
    }
  }
  const std::string& serial() const { return serial_; }
  // The camera's settings as kept, else `configured`.
  ov::PtzSettings Settings(const std::string& camera, const ov::PtzSettings& configured) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = cameras_.find(camera);
    return found == cameras_.end() ? configured : found->second;
  }
  void Keep(const std::string& camera, const ov::PtzSettings& settings) {
    std::lock_guard<std::mutex> hold(mutex_);
    cameras_[camera] = settings;
    Save();
  }

 private:
  void Read(const json& doc) {
    serial_ = doc.at("serial").get<std::string>();
    for (const auto& [name, entry] : doc.at("cameras").items()) {
      ov::PtzSettings s;
      s.defaultTimeout = std::chrono::milliseconds(entry.at("timeout_ms").get<long long>());
      s.panMin = entry.at("pan").at(0);
      s.panMax = entry.at("pan").at(1);
      s.tiltMin = entry.at("tilt").at(0);
      s.tiltMax = entry.at("tilt").at(1);
      s.zoomMin = entry.at("zoom").at(0);
      s.zoomMax = entry.at("zoom").at(1);
      s.bound = entry.at("bound");
      cameras_[name] = s;
    }
  }
  void Save() const {
    json cameras = json::object();
    for (const auto& [name, s] : cameras_) {
      json entry = json::object();
      entry["timeout_ms"] = s.defaultTimeout.count();
      entry["pan"] = json::array({s.panMin, s.panMax});
      entry["tilt"] = json::array({s.tiltMin, s.tiltMax});
      entry["zoom"] = json::array({s.zoomMin, s.zoomMax});
      entry["bound"] = s.bound;
      cameras[name] = entry;
    }
    json doc = json::object();
    doc["serial"] = serial_;
    doc["cameras"] = cameras;
    ReplaceStateFile(path_, doc.dump(2) + "\n");
  }
  std::string path_;
  mutable std::mutex mutex_;
  std::string serial_;
  std::map<std::string, ov::PtzSettings> cameras_;
};

// Pan-tilt is every group that pans or tilts (the pan speed's too), zoom
// the lens group.
unsigned OnvifGroupOf(uint8_t group) {
  const GroupRow* row = FindGroup(group);
  const unsigned moves = row != nullptr ? row->moves : 0;
  return ((moves & TARVEX_MOVES_PAN_TILT) != 0 ? ov::kPanTilt : 0u) |
         ((moves & TARVEX_MOVES_LENS) != 0 ? ov::kZoom : 0u);
}

class ServeBackend : public ov::PtzBackend {
 public:
  ServeBackend(ServerAccess& server, DeviceState& state) : server_(server), state_(state) {
    for (const ServerAccess::CameraInfo& info : server.Cameras()) {
      const CameraConfig& c = info.config;
      ov::Camera camera;
      camera.name = camera.id = info.name;
      camera.homePreset = info.home;
      camera.video = {c.stream, c.snapshot, c.videoWidth, c.videoHeight, c.encoding};
      camera.ptz.defaultTimeout = std::chrono::milliseconds(c.ptzTimeoutMs);
      camera.speedCurve = c.speedCurve;
      cameras_.push_back(camera);
    }
  }
  std::vector<ov::Camera> Cameras() const override {
    std::vector<ov::Camera> cameras = cameras_;
    for (ov::Camera& camera : cameras) camera.ptz = state_.Settings(camera.id, camera.ptz);
    return cameras;
  }

  // Each group's frame at the order's own speed, written by the server:
  // the camera's speed word, shared with every client, stays as it is.
  ov::Outcome Move(const std::string& id, const ov::MoveOrder& order) override {
    const int holdMs = static_cast<int>(order.timeout.count());
    if (order.panTilt) {
      ov::Outcome done =
          order.panTilt->code == 0
              ? Stop(id, ov::kPanTilt)
              : Done(server_.Move(id, order.panTilt->code, order.panTilt->speedWord, holdMs));
      if (!done.ok) return done;
    }
    if (order.zoom) {
      ov::Outcome done =
          *order.zoom == 0 ? Stop(id, ov::kZoom) : Done(server_.Move(id, *order.zoom, 0, holdMs));
      if (!done.ok) return done;
    }
    return {};
  }

  ov::Outcome Stop(const std::string& id, unsigned groups) override {
    std::vector<uint8_t> bytes;
    for (uint8_t group : kMovingGroups)
      if (OnvifGroupOf(group) & groups) bytes.push_back(group);
    return Done(server_.Stop(id, bytes));
  }

  std::map<int, std::string> Presets(const std::string& id) const override {
    return server_.Presets(id);
  }

  ov::Outcome Preset(const std::string& id, ov::PresetAction action, int number,
                     const std::optional<std::string>& name) override {
    const ServerAccess::PresetDone done =
        server_.Preset(id, static_cast<int>(action), number, name);
    ov::Outcome outcome = Done(done.error);
    outcome.number = done.number;
    return outcome;
  }

  unsigned Moving(const std::string& id) const override {
    unsigned groups = 0;
    for (uint8_t group : server_.Moving(id)) groups |= OnvifGroupOf(group);
    return groups;
  }

  ov::Outcome Configure(const std::string& id, const ov::PtzSettings& settings) override {
    try {
      state_.Keep(id, settings);
    } catch (const StateFileError& error) {
      return {false, error.what()};
    }
    return {};
  }

 private:
  // The server's answer to an order: empty when it was taken.
  static ov::Outcome Done(const std::string& error) { return {error.empty(), error}; }
  ServerAccess& server_;
  DeviceState& state_;
  std::vector<ov::Camera> cameras_;
};

class OnvifFrontEnd : public FrontEnd {
 public:
  OnvifFrontEnd(OnvifSettings settings, std::optional<ov::UsersFile> users,
                asio::ip::tcp::endpoint at)
      : settings_(std::move(settings)), users_(std::move(users)), at_(at) {}

  void Start(ServerAccess& server) override {
    try {
      state_ = std::make_unique<DeviceState>(settings_.stateFile);
    } catch (const StateFileError& error) {
      throw RunError(error.what());
    }
    backend_ = std::make_unique<ServeBackend>(server, *state_);
    ov::ServiceOptions options;
    options.serial = state_->serial();
    options.version = settings_.version;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') options.hostname = host;
    if (users_) {
      options.users = users_->users;
      options.viewOnly = users_->viewOnly;
    }
    options.nonceReuse = settings_.nonceReuse;
    service_ = std::make_unique<ov::OnvifService>(*backend_, options);
    ov::ServerOptions network;
    network.host = at_.address().to_string();
    network.port = at_.port();
    network.discovery = settings_.discovery;
    network.discoveryInterfaces = settings_.discoveryOn;
    network.log = [](ov::Severity severity, const std::string& line) {
      Log(severity == ov::Severity::kWarning  ? LogLevel::kWarning
          : severity == ov::Severity::kNotice ? LogLevel::kNotice
          : severity == ov::Severity::kInfo   ? LogLevel::kInfo
                                              : LogLevel::kDebug,
          line);
    };
    try {
      // On the server's own thread: a request's move reaches the line's
      // queue with no hand-off between threads.
      server_ = std::make_unique<ov::OnvifServer>(*service_, network, server.Io());
    } catch (const ov::ServerError& error) {
      throw RunError(error.what());
    }
    server_->Start();
    Log(LogLevel::kNotice,
        "ONVIF on " + settings_.address + " (port " + std::to_string(server_->httpPort()) + ")" +
            (users_ ? "" : ", without --users: no authentication, loopback only") +
            (settings_.discovery ? ", WS-Discovery on UDP 3702" : ""));
  }

  void Stop() override {
    if (server_) server_->Stop();
  }

 private:
  OnvifSettings settings_;
  std::optional<ov::UsersFile> users_;
  asio::ip::tcp::endpoint at_;
  std::unique_ptr<DeviceState> state_;
  std::unique_ptr<ServeBackend> backend_;
  std::unique_ptr<ov::OnvifService> service_;
  std::unique_ptr<ov::OnvifServer> server_;
};

std::string ReadCredential(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ov::UsersFileError(path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ov::UsersFile ReadUsers(const std::string& path, bool fromCredential) {
  try {
    return fromCredential ? ov::ParseUsersFile(ReadCredential(path), path) : ov::LoadUsers(path);
  } catch (const ov::UsersFileError& error) {
    throw RunError(std::string("--users ") + error.what());
  }
}

}  // namespace

login::PanelUsers ReadPanelUsers(const std::string& path, bool fromCredential) {
  const ov::UsersFile file = ReadUsers(path, fromCredential);
  login::PanelUsers users;
  for (const auto& [name, password] : file.users)
    users[name] = {password, file.viewOnly.count(name) > 0};
  return users;
}

std::shared_ptr<FrontEnd> MakeOnvifFrontEnd(const OnvifSettings& settings) {
  asio::ip::tcp::endpoint at = ParseTcpAddress(settings.address);
  std::optional<ov::UsersFile> users;
  if (!settings.usersFile.empty()) {
    users = ReadUsers(settings.usersFile, settings.usersFromCredential);
  } else if (!at.address().is_loopback()) {
    throw UsageError("--onvif " + settings.address +
                     " is reachable from other machines: give --users FILE as well");
  }
  return std::make_shared<OnvifFrontEnd>(settings, std::move(users), at);
}

}  // namespace tarvex::cli::serve
