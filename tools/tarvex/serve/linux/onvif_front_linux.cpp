// SPDX-License-Identifier: Apache-2.0
// The ONVIF front end on the server: tarvex::onvif's device, its
// PtzBackend carried out through ServerAccess on the server's thread.
//
// Groups: ONVIF's pan-tilt is the move group (0x80, and 0x8E, which also
// pans), its zoom the lens group (0x81). A camera's ONVIF id is its name;
// the device's serial number is the first camera's identifier.
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "onvif/server.h"
#include "serve/camera_state.h"
#include "serve/endpoints.h"
#include "serve/onvif_front.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {
namespace {

namespace ov = tarvex::onvif;

class ServeBackend : public ov::PtzBackend {
 public:
  explicit ServeBackend(ServerAccess& server) : server_(server) {
    for (const ServerAccess::CameraInfo& camera : server.Cameras()) {
      cameras_.push_back({camera.name, camera.name, camera.home, std::to_string(camera.deviceId)});
    }
  }
  std::vector<ov::Camera> Cameras() const override { return cameras_; }

  ov::Outcome Move(const std::string& id, const ov::MoveOrder& order) override {
    const int holdMs = order.timeout ? static_cast<int>(order.timeout->count()) : 0;
    if (order.speedWord) {
      uint16_t word = *order.speedWord;
      ov::Outcome done = Done(
          server_.Command(id, TARVEX_CODE_SET_SPEED,
                          {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)}, 0));
      if (!done.ok) return done;
    }
    if (order.panTilt) {
      ov::Outcome done = *order.panTilt == 0
                             ? Stop(id, ov::kPanTilt)
                             : Done(server_.Command(id, *order.panTilt, {}, holdMs));
      if (!done.ok) return done;
    }
    if (order.zoom) {
      ov::Outcome done = *order.zoom == 0 ? Stop(id, ov::kZoom)
                                          : Done(server_.Command(id, *order.zoom, {}, holdMs));
      if (!done.ok) return done;
    }
    return {};
  }

  ov::Outcome Stop(const std::string& id, unsigned groups) override {
    std::vector<uint8_t> bytes;
    bytes.reserve(3);
    if (groups & ov::kPanTilt) {
      bytes.push_back(kMoveGroup);
      bytes.push_back(kGroup8E);
    }
    if (groups & ov::kZoom) bytes.push_back(kLensGroup);
    return Done(server_.Stop(id, bytes));
  }

  ov::Outcome Preset(const std::string& id, ov::PresetAction action, int number) override {
    return Done(
        server_.Command(id, static_cast<int>(action), {static_cast<uint8_t>(number), 0, 0, 0}, 0));
  }

  unsigned Moving(const std::string& id) const override {
    unsigned groups = 0;
    for (uint8_t group : server_.Moving(id)) {
      if (group == kMoveGroup || group == kGroup8E) groups |= ov::kPanTilt;
      if (group == kLensGroup) groups |= ov::kZoom;
    }
    return groups;
  }

 private:
  // The server's answer to an order: empty when it was taken.
  static ov::Outcome Done(const std::string& error) { return {error.empty(), error}; }
  ServerAccess& server_;
  std::vector<ov::Camera> cameras_;
};

class OnvifFrontEnd : public FrontEnd {
 public:
  OnvifFrontEnd(OnvifSettings settings, std::optional<ov::Users> users, asio::ip::tcp::endpoint at)
      : settings_(std::move(settings)), users_(std::move(users)), at_(at) {}

  void Start(ServerAccess& server) override {
    backend_ = std::make_unique<ServeBackend>(server);
    try {
      book_ = std::make_unique<ov::PresetBook>(settings_.stateFile);
    } catch (const ov::PresetBookError& error) {
      throw RunError(error.what());
    }
    ov::ServiceOptions options;
    options.version = settings_.version;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') options.hostname = host;
    options.users = users_;
    options.nonceReuse = settings_.nonceReuse;
    service_ = std::make_unique<ov::OnvifService>(*backend_, *book_, options);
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
      server_ = std::make_unique<ov::OnvifServer>(*service_, network);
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
  std::optional<ov::Users> users_;
  asio::ip::tcp::endpoint at_;
  std::unique_ptr<ServeBackend> backend_;
  std::unique_ptr<ov::PresetBook> book_;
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

}  // namespace

std::shared_ptr<FrontEnd> MakeOnvifFrontEnd(const OnvifSettings& settings) {
  asio::ip::tcp::endpoint at = ParseTcpAddress(settings.address);
  std::optional<ov::Users> users;
  if (!settings.usersFile.empty()) {
    try {
      users = settings.usersFromCredential
                  ? ov::ParseUsers(ReadCredential(settings.usersFile), settings.usersFile)
                  : ov::LoadUsersFile(settings.usersFile);
    } catch (const ov::UsersFileError& error) {
      throw RunError(std::string("--users ") + error.what());
    }
  } else if (!at.address().is_loopback()) {
    throw UsageError("--onvif " + settings.address +
                     " is reachable from other machines: give --users FILE as well");
  }
  return std::make_shared<OnvifFrontEnd>(settings, std::move(users), at);
}

}  // namespace tarvex::cli::serve
