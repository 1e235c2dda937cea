// SPDX-License-Identifier: Apache-2.0
// The ONVIF device: the device management, media (versions 1 and 2) and
// PTZ services answering SOAP 1.2 requests. Each camera of the backend is
// one media profile with its own PTZ node and PTZ configuration; a camera
// with a stream configured also has a video source and a video encoder
// configuration describing it (the video comes from an encoder of its
// own), and without one a stream request faults.
//
// Tokens: for a camera of id ID the profile is "profile-ID", the node
// "node-ID", the PTZ configuration "ptz-ID", the video source "video-ID",
// its configuration "vsc-ID" and the encoder's "vec-ID". A preset's token
// is the head's preset number in decimal ("0" to "255").
//
// Thread-safe: Handle may be called from several threads at once.
#ifndef TARVEX_TOOLS_ONVIF_SERVICE_H
#define TARVEX_TOOLS_ONVIF_SERVICE_H

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "onvif/auth.h"
#include "onvif/backend.h"
#include "onvif/soap.h"

namespace tarvex::onvif {

struct ServiceOptions {
  std::string version = "0";          // FirmwareVersion
  std::string hostname = "tarvex";    // GetHostname
  std::string serial;                 // the device's serial number
  std::optional<Users> users;         // absent: every request is served without a token
  std::set<std::string> viewOnly;     // users who may read but neither move nor change
  bool nonceReuse = false;            // accept a nonce seen before (see Authenticator)
  std::function<SystemTime()> clock;  // empty: the system's clock
};

// What the HTTP side knows of a request.
struct RequestContext {
  RequestContext(std::string h = {}) : host(std::move(h)) {}  // NOLINT: a host alone
  std::string host;  // the address and port the request came to: "127.0.0.1:8000", "[::1]:8000"
  std::string authorization;                     // the Authorization header; empty when none
  std::string target = "/onvif/device_service";  // the request line's path
};

struct Reply {
  Reply(int s = 200, std::string b = {}) : status(s), body(std::move(b)) {}
  int status;
  std::string body;
  std::vector<std::string> challenges;  // the WWW-Authenticate values of a 401
  bool stale = false;                   // refused only for an old nonce, as clients meet daily
  // For the log: who logged in and how, why a login was refused, and what
  // a call that drives a head asked ("ContinuousMove profile-yard").
  std::string user, how, refusal, action;
};

// Service paths, one per service; any of them serves every operation.
inline constexpr const char* kDevicePath = "/onvif/device_service";
inline constexpr const char* kMediaPath = "/onvif/media_service";
inline constexpr const char* kPtzPath = "/onvif/ptz_service";
inline constexpr const char* kMedia2Path = "/onvif/media2_service";
// Media2's namespace, declared on its responses (tr2).
inline constexpr const char* kMedia2 = "http://www.onvif.org/ver20/media/wsdl";

inline constexpr const char* kPanTiltVelocitySpace =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
inline constexpr const char* kZoomVelocitySpace =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";

// ISO 8601 duration as xs:duration writes it ("PT1S", "PT0.5S", "PT1M30S",
// "P1DT2H"); years and months are refused (no fixed length).
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);

class OnvifService {
 public:
  OnvifService(PtzBackend& backend, ServiceOptions options);

  Reply Handle(std::string_view body, const RequestContext& context);

  // The ONVIF scopes of this device, for discovery too.
  std::vector<std::string> Scopes() const;
  const ServiceOptions& options() const { return options_; }

 private:
  struct Call;
  using Handler = std::string (OnvifService::*)(const Call&);
  struct Operation {
    const char* uri;
    const char* name;
    Handler handler;
    bool open;  // served without a token (GetSystemDateAndTime)
  };
  static const Operation kOperations[];

  SystemTime Now() const;
  // The answer to a request whose login failed: a NotAuthorized fault, as
  // a 401 with challenges where HTTP Digest is asked for.
  Reply Refusal(const Login::Outcome& login, SystemTime now) const;
  Camera ProfileCamera(const Call& call) const;  // faults NoProfile
  Camera CameraByToken(const std::string& token, const char* prefix, const char* fault) const;
  void Require(const Outcome& outcome) const;
  std::string ProfileXml(const Camera& camera, const char* element) const;
  std::string Profile2Xml(const Camera& camera, const std::string& types) const;
  // The profile's camera with its PTZ configuration bound; faults
  // NoPTZProfile otherwise.
  Camera PtzCamera(const Call& call) const;
  // The camera's video; faults when it has no stream (or snapshot).
  Camera VideoCamera(const Call& call, bool snapshot) const;
  std::string NodeXml(const Camera& camera, const char* element) const;
  std::string ConfigurationXml(const Camera& camera, const char* element) const;
  // A response that lists every camera, each as `element`.
  using CameraXml = std::string (OnvifService::*)(const Camera&, const char*) const;
  std::string EveryCamera(const char* response, CameraXml xml, const char* element) const;
  // The preset a call's PresetToken names, if the book knows it; faults
  // NoToken.
  int KnownPreset(const Camera& camera, const Call& call) const;
  void Keep(const Camera& camera, const PtzSettings& settings);
  // Recalls or stores the home preset; `missing`: the fault's subcode when
  // none is configured.
  void HomePreset(const Call& call, PresetAction action, const char* missing);

  // Device management.
  std::string GetSystemDateAndTime(const Call& call);
  std::string GetCapabilities(const Call& call);
  std::string GetServices(const Call& call);
  std::string DeviceServiceCapabilities(const Call& call);
  std::string GetDeviceInformation(const Call& call);
  std::string GetScopes(const Call& call);
  std::string GetHostname(const Call& call);
  std::string GetNetworkInterfaces(const Call& call);
  std::string GetNetworkDefaultGateway(const Call& call);
  std::string GetDNS(const Call& call);
  // Media.
  std::string MediaServiceCapabilities(const Call& call);
  std::string GetProfiles(const Call& call);
  std::string GetProfile(const Call& call);
  std::string GetVideoSources(const Call& call);
  std::string GetStreamUri(const Call& call);
  std::string GetSnapshotUri(const Call& call);
  std::string AddPTZConfiguration(const Call& call);
  std::string RemovePTZConfiguration(const Call& call);
  // Media2.
  std::string Media2ServiceCapabilities(const Call& call);
  std::string GetProfiles2(const Call& call);
  std::string GetStreamUri2(const Call& call);
  std::string GetSnapshotUri2(const Call& call);
  std::string GetVideoSources2(const Call& call);
  std::string GetSourceConfigurations2(const Call& call);
  std::string GetEncoderConfigurations2(const Call& call);
  std::vector<Camera> VideoCameras2(const Call& call) const;
  // PTZ.
  std::string PtzServiceCapabilities(const Call& call);
  std::string GetNodes(const Call& call);
  std::string GetNode(const Call& call);
  std::string GetConfigurations(const Call& call);
  std::string GetConfiguration(const Call& call);
  std::string GetConfigurationOptions(const Call& call);
  std::string GetCompatibleConfigurations(const Call& call);
  std::string SetConfiguration(const Call& call);
  std::string ContinuousMove(const Call& call);
  std::string Stop(const Call& call);
  std::string GetStatus(const Call& call);
  std::string GetPresets(const Call& call);
  std::string SetPreset(const Call& call);
  std::string GotoPreset(const Call& call);
  std::string RemovePreset(const Call& call);
  std::string GotoHomePosition(const Call& call);
  std::string SetHomePosition(const Call& call);
  std::string NoPosition(const Call& call);

  PtzBackend& backend_;
  ServiceOptions options_;
  std::optional<Login> auth_;
};

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_SERVICE_H
