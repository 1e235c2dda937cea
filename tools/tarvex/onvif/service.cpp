// SPDX-License-Identifier: Apache-2.0
#include "onvif/service.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "onvif/velocity.h"
#include "wire/number_text.h"

namespace tarvex::onvif {

// A fault thrown by a handler; Handle turns it into the reply.
struct FaultThrown {
  Fault fault;
};

struct OnvifService::Call {
  const SoapRequest& request;
  const RequestContext& context;
  SystemTime now;
  pugi::xml_node op() const { return request.operation; }
  // The text of the operation's child `local` in the operation's namespace.
  std::string Arg(const char* local) const {
    return ChildElement(op(), request.operationUri.c_str(), local).text().get();
  }
  bool Has(const char* local) const {
    return bool(ChildElement(op(), request.operationUri.c_str(), local));
  }
};

namespace {

constexpr const char* kMinTimeout = "PT0.1S";
constexpr std::chrono::milliseconds kMinTimeoutMs{100};
constexpr const char* kMaxTimeout = "PT1H";
constexpr std::chrono::milliseconds kMaxTimeoutMs{3600 * 1000};
constexpr size_t kMaxPresetName = 64;

[[noreturn]] void Throw(Fault fault) { throw FaultThrown{std::move(fault)}; }

Reply FaultReply(const Fault& fault) { return {fault.httpStatus(), FaultEnvelope(fault)}; }

[[noreturn]] void InvalidArg(const char* subcode, std::string reason) {
  Throw(SenderFault({"ter:InvalidArgVal", subcode}, std::move(reason)));
}

std::string Tag(const char* name, std::string_view text) {
  return std::string("<") + name + ">" + XmlEscape(text) + "</" + name + ">";
}

std::string Range(const char* name, const char* min, const char* max) {
  return std::string("<tt:") + name + "><tt:Min>" + min + "</tt:Min><tt:Max>" + max +
         "</tt:Max></tt:" + name + ">";
}

std::string VelocitySpaces() {
  return std::string("<tt:ContinuousPanTiltVelocitySpace><tt:URI>") + kPanTiltVelocitySpace +
         "</tt:URI>" + Range("XRange", "-1", "1") + Range("YRange", "-1", "1") +
         "</tt:ContinuousPanTiltVelocitySpace><tt:ContinuousZoomVelocitySpace><tt:URI>" +
         kZoomVelocitySpace + "</tt:URI>" + Range("XRange", "-1", "1") +
         "</tt:ContinuousZoomVelocitySpace>";
}

// A velocity component from its attribute, within -1..1.
double Component(pugi::xml_node vector, const char* name) {
  pugi::xml_attribute a = AttributeOf(vector, nullptr, name);
  if (!a) InvalidArg("ter:InvalidVelocity", std::string("the velocity has no ") + name);
  const char* text = a.value();
  double v = 0.0;
  if (!cli::ReadWholeNumber(text, &v) || !std::isfinite(v)) {
    InvalidArg("ter:InvalidVelocity", std::string("not a number: ") + text);
  }
  if (v < -1.0 || v > 1.0) InvalidArg("ter:InvalidVelocity", std::string("outside -1..1: ") + text);
  return v;
}

void CheckSpace(pugi::xml_node vector, const char* space) {
  pugi::xml_attribute a = AttributeOf(vector, nullptr, "space");
  if (a && std::string_view(a.value()) != space) {
    InvalidArg("ter:SpaceNotSupported", std::string("space not supported: ") + a.value());
  }
}

bool ParseBool(const std::string& text, bool absent) {
  if (text.empty()) return absent;
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  Throw(SenderFault({"ter:InvalidArgVal"}, "not a boolean: " + text));
}

// "0" to "255" exactly; -1 otherwise.
int PresetNumber(const std::string& token) {
  if (token.empty() || token.size() > 3) return -1;
  int n = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  if (n > 255 || std::to_string(n) != token) return -1;
  return n;
}

std::string HostOnly(const std::string& host) {
  if (!host.empty() && host[0] == '[') return host.substr(1, host.find(']') - 1);
  size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

// The PTZ calls that move or stop a head, which the log shows.
bool DrivesAHead(const std::string& operation) {
  for (const char* name : {"ContinuousMove", "Stop", "GotoPreset", "GotoHomePosition"}) {
    if (operation == name) return true;
  }
  return false;
}

// What a view-only user may not call: a head moved or stopped, a preset or
// a setting changed.
bool ChangesSomething(const std::string& operation) {
  for (const char* name : {"SetPreset", "RemovePreset", "SetHomePosition", "SetConfiguration",
                           "AbsoluteMove", "RelativeMove"}) {
    if (operation == name) return true;
  }
  return DrivesAHead(operation);
}

std::string Xaddr(const RequestContext& context, const char* path) {
  return "http://" + context.host + path;
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view t) {
  if (t.size() < 3 || t[0] != 'P') return std::nullopt;
  size_t at = 1;
  bool inTime = false;
  bool any = false;
  double total = 0.0;
  while (at < t.size()) {
    if (t[at] == 'T') {
      if (inTime) return std::nullopt;
      inTime = true;
      ++at;
      continue;
    }
    size_t start = at;
    while (at < t.size() && ((t[at] >= '0' && t[at] <= '9') || t[at] == '.')) ++at;
    if (at == start || at >= t.size()) return std::nullopt;
    std::string number(t.substr(start, at - start));
    if (number.find('.') != number.rfind('.')) return std::nullopt;
    double v = std::strtod(number.c_str(), nullptr);
    char unit = t[at++];
    if (number.find('.') != std::string::npos && unit != 'S') return std::nullopt;
    if (!inTime && unit == 'D') {
      total += v * 86400;
    } else if (inTime && unit == 'H') {
      total += v * 3600;
    } else if (inTime && unit == 'M') {
      total += v * 60;
    } else if (inTime && unit == 'S') {
      total += v;
    } else {
      return std::nullopt;  // years and months, or a unit out of place
    }
    any = true;
  }
  if (!any || total > 1e9) return std::nullopt;
  return std::chrono::milliseconds(std::llround(total * 1000.0));
}

namespace {

// A duration element's value within PT0.1S..PT1H; faults otherwise.
std::chrono::milliseconds Timeout(const std::string& text) {
  std::optional<std::chrono::milliseconds> timeout = ParseDuration(text);
  if (!timeout || *timeout < kMinTimeoutMs || *timeout > kMaxTimeoutMs)
    InvalidArg("ter:TimeoutNotSupported", "Timeout outside PT0.1S..PT1H: " + text);
  return *timeout;
}

double Clamp(double v, double min, double max) { return v < min ? min : (v > max ? max : v); }

}  // namespace

const OnvifService::Operation OnvifService::kOperations[] = {
    {ns::kDevice, "GetSystemDateAndTime", &OnvifService::GetSystemDateAndTime, true},
    {ns::kDevice, "GetCapabilities", &OnvifService::GetCapabilities, false},
    {ns::kDevice, "GetServices", &OnvifService::GetServices, false},
    {ns::kDevice, "GetServiceCapabilities", &OnvifService::DeviceServiceCapabilities, false},
    {ns::kDevice, "GetDeviceInformation", &OnvifService::GetDeviceInformation, false},
    {ns::kDevice, "GetScopes", &OnvifService::GetScopes, false},
    {ns::kDevice, "GetHostname", &OnvifService::GetHostname, false},
    {ns::kDevice, "GetNetworkInterfaces", &OnvifService::GetNetworkInterfaces, false},
    {ns::kDevice, "GetNetworkDefaultGateway", &OnvifService::GetNetworkDefaultGateway, false},
    {ns::kDevice, "GetDNS", &OnvifService::GetDNS, false},
    {ns::kMedia, "GetServiceCapabilities", &OnvifService::MediaServiceCapabilities, false},
    {ns::kMedia, "GetProfiles", &OnvifService::GetProfiles, false},
    {ns::kMedia, "GetProfile", &OnvifService::GetProfile, false},
    {ns::kMedia, "GetVideoSources", &OnvifService::GetVideoSources, false},
    {ns::kMedia, "GetStreamUri", &OnvifService::GetStreamUri, false},
    {ns::kMedia, "GetSnapshotUri", &OnvifService::GetSnapshotUri, false},
    {ns::kMedia, "AddPTZConfiguration", &OnvifService::AddPTZConfiguration, false},
    {ns::kMedia, "RemovePTZConfiguration", &OnvifService::RemovePTZConfiguration, false},
    {kMedia2, "GetServiceCapabilities", &OnvifService::Media2ServiceCapabilities, false},
    {kMedia2, "GetProfiles", &OnvifService::GetProfiles2, false},
    {kMedia2, "GetStreamUri", &OnvifService::GetStreamUri2, false},
    {kMedia2, "GetSnapshotUri", &OnvifService::GetSnapshotUri2, false},
    {kMedia2, "GetVideoSources", &OnvifService::GetVideoSources2, false},
    {kMedia2, "GetVideoSourceConfigurations", &OnvifService::GetSourceConfigurations2, false},
    {kMedia2, "GetVideoEncoderConfigurations", &OnvifService::GetEncoderConfigurations2, false},
    {ns::kPtz, "GetServiceCapabilities", &OnvifService::PtzServiceCapabilities, false},
    {ns::kPtz, "GetNodes", &OnvifService::GetNodes, false},
    {ns::kPtz, "GetNode", &OnvifService::GetNode, false},
    {ns::kPtz, "GetConfigurations", &OnvifService::GetConfigurations, false},
    {ns::kPtz, "GetConfiguration", &OnvifService::GetConfiguration, false},
    {ns::kPtz, "GetConfigurationOptions", &OnvifService::GetConfigurationOptions, false},
    {ns::kPtz, "GetCompatibleConfigurations", &OnvifService::GetCompatibleConfigurations, false},
    {ns::kPtz, "SetConfiguration", &OnvifService::SetConfiguration, false},
    {ns::kPtz, "ContinuousMove", &OnvifService::ContinuousMove, false},
    {ns::kPtz, "Stop", &OnvifService::Stop, false},
    {ns::kPtz, "GetStatus", &OnvifService::GetStatus, false},
    {ns::kPtz, "GetPresets", &OnvifService::GetPresets, false},
    {ns::kPtz, "SetPreset", &OnvifService::SetPreset, false},
    {ns::kPtz, "GotoPreset", &OnvifService::GotoPreset, false},
    {ns::kPtz, "RemovePreset", &OnvifService::RemovePreset, false},
    {ns::kPtz, "GotoHomePosition", &OnvifService::GotoHomePosition, false},
    {ns::kPtz, "SetHomePosition", &OnvifService::SetHomePosition, false},
    {ns::kPtz, "AbsoluteMove", &OnvifService::NoPosition, false},
    {ns::kPtz, "RelativeMove", &OnvifService::NoPosition, false},
};

OnvifService::OnvifService(PtzBackend& backend, ServiceOptions options)
    : backend_(backend), options_(std::move(options)) {
  if (options_.users) auth_.emplace(*options_.users, options_.nonceReuse);
}

SystemTime OnvifService::Now() const {
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

Reply OnvifService::Handle(std::string_view body, const RequestContext& context) {
  SoapRequest request;
  Fault fault;
  if (!ParseSoapRequest(body, &request, &fault)) {
    // HTTP clients (curl --digest) send a POST's first try without a body
    // and its credentials only once challenged.
    if (auth_ && body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      Login::Outcome login =
          auth_->Check(std::nullopt, context.authorization, "POST", context.target, Now());
      if (!login.ok) return Refusal(login, Now());
    }
    return FaultReply(fault);
  }
  const Operation* operation = nullptr;
  for (const Operation& o : kOperations) {
    if (request.operationUri == o.uri && request.operationName == o.name) operation = &o;
  }
  if (operation == nullptr) {
    return FaultReply(ReceiverFault({"ter:ActionNotSupported"},
                                    "operation not supported: " + request.operationName));
  }
  Call call{request, context, Now()};
  Login::Outcome login;
  if (auth_ && !operation->open) {
    login = auth_->Check(request.token, context.authorization, "POST", context.target, call.now);
    if (!login.ok) return Refusal(login, call.now);
  }
  Reply reply;
  try {
    if (request.operationUri == ns::kPtz && options_.viewOnly.count(login.user) > 0 &&
        ChangesSomething(request.operationName))
      throw FaultThrown{
          SenderFault({"ter:NotAuthorized"},
                      "user " + login.user + " may only view: no " + request.operationName)};
    reply = {200, Envelope((this->*operation->handler)(call))};
  } catch (const FaultThrown& thrown) {
    reply = FaultReply(thrown.fault);
  }
  reply.user = login.user;
  reply.how = login.how;
  if (request.operationUri == ns::kPtz && DrivesAHead(request.operationName)) {
    reply.action = request.operationName + " " + call.Arg("ProfileToken");
    if (reply.status != 200) reply.action += " (refused)";
  }
  return reply;
}

Reply OnvifService::Refusal(const Login::Outcome& login, SystemTime now) const {
  Reply reply = FaultReply(
      SenderFault({"ter:NotAuthorized"},
                  "sender not authorized" + (login.reason.empty() ? "" : ": " + login.reason)));
  if (login.challenge) {
    reply.status = 401;
    reply.challenges = auth_->Challenges(now, login.stale);
    reply.stale = login.stale;
  }
  reply.user = login.user;
  reply.how = login.how;
  reply.refusal = login.reason;
  return reply;
}

std::vector<std::string> OnvifService::Scopes() const {
  return {"onvif://www.onvif.org/type/ptz", "onvif://www.onvif.org/name/Tarvex",
          "onvif://www.onvif.org/hardware/Tarvex_line_server", "onvif://www.onvif.org/location/"};
}

Camera OnvifService::CameraByToken(const std::string& token, const char* prefix,
                                   const char* subcode) const {
  std::string_view p(prefix);
  if (token.compare(0, p.size(), p) == 0) {
    for (Camera& camera : backend_.Cameras()) {
      if (token.size() == p.size() + camera.id.size() &&
          token.compare(p.size(), std::string::npos, camera.id) == 0) {
        return camera;
      }
    }
  }
  InvalidArg(subcode, "no such token: " + token);
}

Camera OnvifService::ProfileCamera(const Call& call) const {
  return CameraByToken(call.Arg("ProfileToken"), "profile-", "ter:NoProfile");
}

void OnvifService::Require(const Outcome& outcome) const {
  if (!outcome.ok)
    Throw(ReceiverFault({"ter:Action"}, "the line server refused: " + outcome.reason));
}

// ---- Device management ----

std::string OnvifService::GetSystemDateAndTime(const Call& call) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(call.now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::string dateTime = "<tt:Time>" + Tag("tt:Hour", std::to_string(utc.tm_hour)) +
                         Tag("tt:Minute", std::to_string(utc.tm_min)) +
                         Tag("tt:Second", std::to_string(utc.tm_sec)) + "</tt:Time><tt:Date>" +
                         Tag("tt:Year", std::to_string(utc.tm_year + 1900)) +
                         Tag("tt:Month", std::to_string(utc.tm_mon + 1)) +
                         Tag("tt:Day", std::to_string(utc.tm_mday)) + "</tt:Date>";
  return "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
         "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
         "<tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone><tt:UTCDateTime>" +
         dateTime + "</tt:UTCDateTime><tt:LocalDateTime>" + dateTime +
         "</tt:LocalDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>";
}

std::string OnvifService::GetCapabilities(const Call& call) {
  std::string category = call.Arg("Category");
  bool all = category.empty() || category == "All";
  if (!all && category != "Device" && category != "Media" && category != "PTZ") {
    Throw(ReceiverFault({"ter:ActionNotSupported", "ter:NoSuchService"},
                        "no " + category + " service on this device"));
  }
  std::string out = "<tds:GetCapabilitiesResponse><tds:Capabilities>";
  if (all || category == "Device") {
    out += "<tt:Device>" + Tag("tt:XAddr", Xaddr(call.context, kDevicePath)) +
           "<tt:Network><tt:IPFilter>false</tt:IPFilter><tt:ZeroConfiguration>false"
           "</tt:ZeroConfiguration><tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>false"
           "</tt:DynDNS></tt:Network><tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve>"
           "<tt:DiscoveryBye>true</tt:DiscoveryBye><tt:RemoteDiscovery>false</tt:RemoteDiscovery>"
           "<tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging>"
           "<tt:FirmwareUpgrade>false</tt:FirmwareUpgrade><tt:SupportedVersions><tt:Major>2"
           "</tt:Major><tt:Minor>60</tt:Minor></tt:SupportedVersions></tt:System><tt:Security>"
           "<tt:TLS1.1>false</tt:TLS1.1><tt:TLS1.2>false</tt:TLS1.2><tt:OnboardKeyGeneration>"
           "false</tt:OnboardKeyGeneration><tt:AccessPolicyConfig>false</tt:AccessPolicyConfig>"
           "<tt:X.509Token>false</tt:X.509Token><tt:SAMLToken>false</tt:SAMLToken>"
           "<tt:KerberosToken>false</tt:KerberosToken><tt:RELToken>false</tt:RELToken>"
           "</tt:Security></tt:Device>";
  }
  if (all || category == "Media") {
    out += "<tt:Media>" + Tag("tt:XAddr", Xaddr(call.context, kMediaPath)) +
           "<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>false"
           "</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities>"
           "</tt:Media>";
  }
  if (all || category == "PTZ") {
    out += "<tt:PTZ>" + Tag("tt:XAddr", Xaddr(call.context, kPtzPath)) + "</tt:PTZ>";
  }
  return out + "</tds:Capabilities></tds:GetCapabilitiesResponse>";
}

namespace {

std::string DeviceCapabilitiesElement(const char* element) {
  return std::string("<") + element +
         "><tds:Network IPFilter=\"false\" ZeroConfiguration=\"false\" IPVersion6=\"false\""
         " DynDNS=\"false\" Dot11Configuration=\"false\" HostnameFromDHCP=\"false\" NTP=\"0\"/>"
         "<tds:Security TLS1.0=\"false\" TLS1.1=\"false\" TLS1.2=\"false\""
         " OnboardKeyGeneration=\"false\" AccessPolicyConfig=\"false\" "
         "DefaultAccessPolicy=\"false\""
         " Dot1X=\"false\" RemoteUserHandling=\"false\" X.509Token=\"false\" SAMLToken=\"false\""
         " KerberosToken=\"false\" UsernameToken=\"true\" HttpDigest=\"false\" RELToken=\"false\"/>"
         "<tds:System DiscoveryResolve=\"false\" DiscoveryBye=\"true\" RemoteDiscovery=\"false\""
         " SystemBackup=\"false\" SystemLogging=\"false\" FirmwareUpgrade=\"false\""
         " HttpFirmwareUpgrade=\"false\" HttpSystemBackup=\"false\" HttpSystemLogging=\"false\""
         " HttpSupportInformation=\"false\"/></" +
         element + ">";
}

std::string MediaCapabilitiesElement(const char* element, size_t profiles) {
  return std::string("<") + element +
         " SnapshotUri=\"true\" Rotation=\"false\" VideoSourceMode=\"false\" OSD=\"false\">"
         "<trt:ProfileCapabilities MaximumNumberOfProfiles=\"" +
         std::to_string(profiles) +
         "\"/><trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"false\""
         " RTP_RTSP_TCP=\"true\" NonAggregateControl=\"false\" NoRTSPStreaming=\"false\"/></" +
         element + ">";
}

// Declares tr2 itself: the envelope declares only the services of version 1.
std::string Media2CapabilitiesElement(size_t profiles) {
  return std::string("<tr2:Capabilities xmlns:tr2=\"") + kMedia2 +
         "\" SnapshotUri=\"true\" Rotation=\"false\" VideoSourceMode=\"false\" OSD=\"false\""
         " TemporaryOSDText=\"false\" Mask=\"false\" SourceMask=\"false\">"
         "<tr2:ProfileCapabilities MaximumNumberOfProfiles=\"" +
         std::to_string(profiles) +
         "\" ConfigurationsSupported=\"VideoSource VideoEncoder PTZ\"/>"
         "<tr2:StreamingCapabilities RTSPStreaming=\"true\" RTPMulticast=\"false\""
         " RTP_RTSP_TCP=\"true\" NonAggregateControl=\"false\" AutoStartMulticast=\"false\"/>"
         "</tr2:Capabilities>";
}

std::string PtzCapabilitiesElement(const char* element) {
  return std::string("<") + element +
         " EFlip=\"false\" Reverse=\"false\" GetCompatibleConfigurations=\"true\""
         " MoveStatus=\"true\" StatusPosition=\"false\"/>";
}

}  // namespace

std::string OnvifService::GetServices(const Call& call) {
  bool withCapabilities = ParseBool(call.Arg("IncludeCapability"), false);
  struct Entry {
    const char* uri;
    const char* path;
    std::string capabilities;
  };
  Entry entries[] = {
      {ns::kDevice, kDevicePath, DeviceCapabilitiesElement("tds:Capabilities")},
      {ns::kMedia, kMediaPath,
       MediaCapabilitiesElement("trt:Capabilities", backend_.Cameras().size())},
      {ns::kPtz, kPtzPath, PtzCapabilitiesElement("tptz:Capabilities")},
      {kMedia2, kMedia2Path, Media2CapabilitiesElement(backend_.Cameras().size())},
  };
  std::string out = "<tds:GetServicesResponse>";
  for (const Entry& e : entries) {
    out += "<tds:Service>" + Tag("tds:Namespace", e.uri) +
           Tag("tds:XAddr", Xaddr(call.context, e.path));
    if (withCapabilities) out += "<tds:Capabilities>" + e.capabilities + "</tds:Capabilities>";
    out += "<tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version></tds:Service>";
  }
  return out + "</tds:GetServicesResponse>";
}

std::string OnvifService::DeviceServiceCapabilities(const Call&) {
  return "<tds:GetServiceCapabilitiesResponse>" + DeviceCapabilitiesElement("tds:Capabilities") +
         "</tds:GetServiceCapabilitiesResponse>";
}

std::string OnvifService::GetDeviceInformation(const Call&) {
  return "<tds:GetDeviceInformationResponse>" + Tag("tds:Manufacturer", "Tarvex") +
         Tag("tds:Model", "Tarvex line server") + Tag("tds:FirmwareVersion", options_.version) +
         Tag("tds:SerialNumber", options_.serial) + Tag("tds:HardwareId", "tarvex-serve") +
         "</tds:GetDeviceInformationResponse>";
}

std::string OnvifService::GetScopes(const Call&) {
  std::string out = "<tds:GetScopesResponse>";
  for (const std::string& scope : Scopes()) {
    out += "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef>" + Tag("tt:ScopeItem", scope) +
           "</tds:Scopes>";
  }
  return out + "</tds:GetScopesResponse>";
}

std::string OnvifService::GetHostname(const Call&) {
  return "<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>" +
         Tag("tt:Name", options_.hostname) + "</tds:HostnameInformation></tds:GetHostnameResponse>";
}

std::string OnvifService::GetNetworkInterfaces(const Call& call) {
  // The interface the client reached us on, as far as the Host header says.
  return "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">"
         "<tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name>"
         "<tt:HwAddress>00:00:00:00:00:00</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info>"
         "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual>" +
         Tag("tt:Address", HostOnly(call.context.host)) +
         "<tt:PrefixLength>8</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:Config>"
         "</tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>";
}

std::string OnvifService::GetNetworkDefaultGateway(const Call&) {
  return "<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway/>"
         "</tds:GetNetworkDefaultGatewayResponse>";
}

std::string OnvifService::GetDNS(const Call&) {
  return "<tds:GetDNSResponse><tds:DNSInformation><tt:FromDHCP>false</tt:FromDHCP>"
         "</tds:DNSInformation></tds:GetDNSResponse>";
}

// ---- Media ----

namespace {

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// As xs:duration: "PT5S", "PT0.25S".
std::string Milliseconds(std::chrono::milliseconds ms) {
  return "PT" + Number(static_cast<double>(ms.count()) / 1000.0) + "S";
}

std::string Resolution(const Video& video) {
  return "<tt:Resolution>" + Tag("tt:Width", std::to_string(video.width)) +
         Tag("tt:Height", std::to_string(video.height)) + "</tt:Resolution>";
}

// The video source configuration: the whole picture of the camera's video.
std::string SourceConfigurationXml(const Camera& camera, const std::string& element) {
  return "<" + element + " token=\"vsc-" + XmlEscape(camera.id) + "\">" +
         Tag("tt:Name", camera.name) + "<tt:UseCount>1</tt:UseCount>" +
         Tag("tt:SourceToken", "video-" + camera.id) + "<tt:Bounds x=\"0\" y=\"0\" width=\"" +
         std::to_string(camera.video.width) + "\" height=\"" + std::to_string(camera.video.height) +
         "\"/></" + element + ">";
}

// Media's encodings have no H.265: such a stream is described by Media2
// only.
bool Media1Encoding(const Video& video) { return video.encoding != "H265"; }

std::string EncoderConfigurationXml(const Camera& camera) {
  const Video& v = camera.video;
  std::string out = "<tt:VideoEncoderConfiguration token=\"vec-" + XmlEscape(camera.id) + "\">" +
                    Tag("tt:Name", camera.name) + "<tt:UseCount>1</tt:UseCount>" +
                    Tag("tt:Encoding", v.encoding) + Resolution(v) +
                    "<tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25"
                    "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
                    "<tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>";
  if (v.encoding == "H264")
    out +=
        "<tt:H264><tt:GovLength>25</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>";
  return out +
         "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0"
         "</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false"
         "</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>"
         "</tt:VideoEncoderConfiguration>";
}

std::string Encoder2Xml(const Camera& camera, const std::string& element = "tr2:VideoEncoder") {
  const Video& v = camera.video;
  return "<" + element + " token=\"vec-" + XmlEscape(camera.id) + "\"" +
         (v.encoding == "JPEG" ? "" : " GovLength=\"25\" Profile=\"Main\"") + ">" +
         Tag("tt:Name", camera.name) + "<tt:UseCount>1</tt:UseCount>" +
         Tag("tt:Encoding", v.encoding) + Resolution(v) +
         "<tt:RateControl ConstantBitRate=\"false\"><tt:FrameRateLimit>25</tt:FrameRateLimit>"
         "<tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl><tt:Quality>5</tt:Quality></" +
         element + ">";
}

std::string VideoSourceXml(const Camera& camera, const char* element) {
  return std::string("<") + element + " token=\"video-" + XmlEscape(camera.id) + "\">" +
         "<tt:Framerate>25</tt:Framerate>" + Resolution(camera.video) + "</" + element + ">";
}

}  // namespace

std::string OnvifService::ConfigurationXml(const Camera& camera, const char* element) const {
  const PtzSettings& ptz = camera.ptz;
  return std::string("<") + element + " token=\"ptz-" + XmlEscape(camera.id) + "\">" +
         Tag("tt:Name", camera.name) + "<tt:UseCount>" + (ptz.bound ? "1" : "0") +
         "</tt:UseCount>" + Tag("tt:NodeToken", "node-" + camera.id) +
         Tag("tt:DefaultContinuousPanTiltVelocitySpace", kPanTiltVelocitySpace) +
         Tag("tt:DefaultContinuousZoomVelocitySpace", kZoomVelocitySpace) +
         Tag("tt:DefaultPTZTimeout", Milliseconds(ptz.defaultTimeout)) +
         "<tt:PanTiltLimits><tt:Range>" + Tag("tt:URI", kPanTiltVelocitySpace) +
         Range("XRange", Number(ptz.panMin).c_str(), Number(ptz.panMax).c_str()) +
         Range("YRange", Number(ptz.tiltMin).c_str(), Number(ptz.tiltMax).c_str()) +
         "</tt:Range></tt:PanTiltLimits><tt:ZoomLimits><tt:Range>" +
         Tag("tt:URI", kZoomVelocitySpace) +
         Range("XRange", Number(ptz.zoomMin).c_str(), Number(ptz.zoomMax).c_str()) +
         "</tt:Range></tt:ZoomLimits></" + element + ">";
}

std::string OnvifService::ProfileXml(const Camera& camera, const char* element) const {
  const bool video = !camera.video.stream.empty();
  return std::string("<") + element + " token=\"profile-" + XmlEscape(camera.id) +
         "\" fixed=\"true\">" + Tag("tt:Name", camera.name) +
         (video ? SourceConfigurationXml(camera, "tt:VideoSourceConfiguration") : "") +
         (video && Media1Encoding(camera.video) ? EncoderConfigurationXml(camera) : "") +
         (camera.ptz.bound ? ConfigurationXml(camera, "tt:PTZConfiguration") : "") + "</" +
         element + ">";
}

std::string OnvifService::EveryCamera(const char* response, CameraXml xml,
                                      const char* element) const {
  std::string out = std::string("<") + response + ">";
  for (const Camera& camera : backend_.Cameras()) out += (this->*xml)(camera, element);
  return out + "</" + response + ">";
}

std::string OnvifService::MediaServiceCapabilities(const Call&) {
  return "<trt:GetServiceCapabilitiesResponse>" +
         MediaCapabilitiesElement("trt:Capabilities", backend_.Cameras().size()) +
         "</trt:GetServiceCapabilitiesResponse>";
}

std::string OnvifService::GetProfiles(const Call&) {
  return EveryCamera("trt:GetProfilesResponse", &OnvifService::ProfileXml, "trt:Profiles");
}

std::string OnvifService::GetProfile(const Call& call) {
  return "<trt:GetProfileResponse>" + ProfileXml(ProfileCamera(call), "trt:Profile") +
         "</trt:GetProfileResponse>";
}

std::string OnvifService::GetVideoSources(const Call&) {
  std::string out = "<trt:GetVideoSourcesResponse>";
  for (const Camera& camera : backend_.Cameras())
    if (!camera.video.stream.empty()) out += VideoSourceXml(camera, "trt:VideoSources");
  return out + "</trt:GetVideoSourcesResponse>";
}

Camera OnvifService::VideoCamera(const Call& call, bool snapshot) const {
  Camera camera = ProfileCamera(call);
  const std::string& uri = snapshot ? camera.video.snapshot : camera.video.stream;
  if (uri.empty()) {
    Throw(ReceiverFault({"ter:Action", "ter:IncompleteConfiguration"},
                        snapshot
                            ? "the camera has no snapshot configured"
                            : "the profile has no video: the camera has no stream configured"));
  }
  return camera;
}

namespace {

std::string MediaUri(const std::string& uri) {
  return "<trt:MediaUri>" + Tag("tt:Uri", uri) +
         "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
         "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>";
}

}  // namespace

std::string OnvifService::GetStreamUri(const Call& call) {
  return "<trt:GetStreamUriResponse>" + MediaUri(VideoCamera(call, false).video.stream) +
         "</trt:GetStreamUriResponse>";
}

std::string OnvifService::GetSnapshotUri(const Call& call) {
  return "<trt:GetSnapshotUriResponse>" + MediaUri(VideoCamera(call, true).video.snapshot) +
         "</trt:GetSnapshotUriResponse>";
}

// A profile is its camera's: only its own PTZ configuration goes in it.
std::string OnvifService::AddPTZConfiguration(const Call& call) {
  Camera camera = ProfileCamera(call);
  const Camera wanted = CameraByToken(call.Arg("ConfigurationToken"), "ptz-", "ter:NoConfig");
  if (wanted.id != camera.id) {
    Throw(SenderFault({"ter:InvalidArgVal", "ter:ConfigurationConflict"},
                      "ptz-" + wanted.id + " drives another head than profile-" + camera.id));
  }
  PtzSettings settings = camera.ptz;
  settings.bound = true;
  Keep(camera, settings);
  return "<trt:AddPTZConfigurationResponse/>";
}

std::string OnvifService::RemovePTZConfiguration(const Call& call) {
  Camera camera = ProfileCamera(call);
  if (camera.ptz.bound) Require(backend_.Stop(camera.id, kPanTilt | kZoom));
  PtzSettings settings = camera.ptz;
  settings.bound = false;
  Keep(camera, settings);
  return "<trt:RemovePTZConfigurationResponse/>";
}

void OnvifService::Keep(const Camera& camera, const PtzSettings& settings) {
  if (settings == camera.ptz) return;
  Require(backend_.Configure(camera.id, settings));
}

// ---- Media2 ----

std::string OnvifService::Media2ServiceCapabilities(const Call&) {
  return std::string("<tr2:GetServiceCapabilitiesResponse xmlns:tr2=\"") + kMedia2 + "\">" +
         Media2CapabilitiesElement(backend_.Cameras().size()) +
         "</tr2:GetServiceCapabilitiesResponse>";
}

// `types`: the Type words asked for ("All", "VideoSource", "PTZ", ...); a
// profile carries only the configurations asked for.
std::string OnvifService::Profile2Xml(const Camera& camera, const std::string& types) const {
  auto wants = [&](const char* type) {
    return types.find(" All ") != std::string::npos ||
           types.find(std::string(" ") + type + " ") != std::string::npos;
  };
  const bool video = !camera.video.stream.empty();
  std::string configurations;
  if (video && wants("VideoSource"))
    configurations += SourceConfigurationXml(camera, "tr2:VideoSource");
  if (video && wants("VideoEncoder")) configurations += Encoder2Xml(camera);
  if (camera.ptz.bound && wants("PTZ")) configurations += ConfigurationXml(camera, "tr2:PTZ");
  return "<tr2:Profiles token=\"profile-" + XmlEscape(camera.id) + "\" fixed=\"true\">" +
         Tag("tr2:Name", camera.name) +
         (configurations.empty()
              ? ""
              : "<tr2:Configurations>" + configurations + "</tr2:Configurations>") +
         "</tr2:Profiles>";
}

std::string OnvifService::GetProfiles2(const Call& call) {
  std::string types = " ";
  for (pugi::xml_node type = ChildElement(call.op(), kMedia2, "Type"); type;
       type = type.next_sibling()) {
    if (IsElement(type, kMedia2, "Type")) types += std::string(type.text().get()) + " ";
  }
  const std::string token = call.Arg("Token");
  std::vector<Camera> cameras;
  if (token.empty())
    cameras = backend_.Cameras();
  else
    cameras.push_back(CameraByToken(token, "profile-", "ter:NoProfile"));
  std::string out = std::string("<tr2:GetProfilesResponse xmlns:tr2=\"") + kMedia2 + "\">";
  for (const Camera& camera : cameras) out += Profile2Xml(camera, types);
  return out + "</tr2:GetProfilesResponse>";
}

std::string OnvifService::GetStreamUri2(const Call& call) {
  return std::string("<tr2:GetStreamUriResponse xmlns:tr2=\"") + kMedia2 + "\">" +
         Tag("tr2:Uri", VideoCamera(call, false).video.stream) + "</tr2:GetStreamUriResponse>";
}

std::string OnvifService::GetSnapshotUri2(const Call& call) {
  return std::string("<tr2:GetSnapshotUriResponse xmlns:tr2=\"") + kMedia2 + "\">" +
         Tag("tr2:Uri", VideoCamera(call, true).video.snapshot) + "</tr2:GetSnapshotUriResponse>";
}

// The cameras a Media2 configuration request names: its ProfileToken's, or
// every camera with video.
std::vector<Camera> OnvifService::VideoCameras2(const Call& call) const {
  std::vector<Camera> cameras;
  const std::string profile = call.Arg("ProfileToken");
  if (!profile.empty()) {
    cameras.push_back(CameraByToken(profile, "profile-", "ter:NoProfile"));
  } else {
    cameras = backend_.Cameras();
  }
  std::vector<Camera> video;
  for (const Camera& camera : cameras)
    if (!camera.video.stream.empty()) video.push_back(camera);
  return video;
}

std::string OnvifService::GetSourceConfigurations2(const Call& call) {
  std::string out =
      std::string("<tr2:GetVideoSourceConfigurationsResponse xmlns:tr2=\"") + kMedia2 + "\">";
  for (const Camera& camera : VideoCameras2(call))
    out += SourceConfigurationXml(camera, "tr2:Configurations");
  return out + "</tr2:GetVideoSourceConfigurationsResponse>";
}

std::string OnvifService::GetEncoderConfigurations2(const Call& call) {
  std::string out =
      std::string("<tr2:GetVideoEncoderConfigurationsResponse xmlns:tr2=\"") + kMedia2 + "\">";
  for (const Camera& camera : VideoCameras2(call)) out += Encoder2Xml(camera, "tr2:Configurations");
  return out + "</tr2:GetVideoEncoderConfigurationsResponse>";
}

std::string OnvifService::GetVideoSources2(const Call&) {
  std::string out = std::string("<tr2:GetVideoSourcesResponse xmlns:tr2=\"") + kMedia2 + "\">";
  for (const Camera& camera : backend_.Cameras())
    if (!camera.video.stream.empty()) out += VideoSourceXml(camera, "tr2:VideoSources");
  return out + "</tr2:GetVideoSourcesResponse>";
}

// ---- PTZ ----

std::string OnvifService::NodeXml(const Camera& camera, const char* element) const {
  return std::string("<") + element + " token=\"node-" + XmlEscape(camera.id) +
         "\" FixedHomePosition=\"false\" GeoMove=\"false\">" + Tag("tt:Name", camera.name) +
         "<tt:SupportedPTZSpaces>" + VelocitySpaces() +
         "</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>256</tt:MaximumNumberOfPresets>" +
         Tag("tt:HomeSupported", camera.homePreset >= 0 ? "true" : "false") + "</" + element + ">";
}

std::string OnvifService::PtzServiceCapabilities(const Call&) {
  return "<tptz:GetServiceCapabilitiesResponse>" + PtzCapabilitiesElement("tptz:Capabilities") +
         "</tptz:GetServiceCapabilitiesResponse>";
}

std::string OnvifService::GetNodes(const Call&) {
  return EveryCamera("tptz:GetNodesResponse", &OnvifService::NodeXml, "tptz:PTZNode");
}

std::string OnvifService::GetNode(const Call& call) {
  Camera camera = CameraByToken(call.Arg("NodeToken"), "node-", "ter:NoEntity");
  return "<tptz:GetNodeResponse>" + NodeXml(camera, "tptz:PTZNode") + "</tptz:GetNodeResponse>";
}

std::string OnvifService::GetConfigurations(const Call&) {
  return EveryCamera("tptz:GetConfigurationsResponse", &OnvifService::ConfigurationXml,
                     "tptz:PTZConfiguration");
}

std::string OnvifService::GetConfiguration(const Call& call) {
  Camera camera = CameraByToken(call.Arg("PTZConfigurationToken"), "ptz-", "ter:NoConfig");
  return "<tptz:GetConfigurationResponse>" + ConfigurationXml(camera, "tptz:PTZConfiguration") +
         "</tptz:GetConfigurationResponse>";
}

std::string OnvifService::GetCompatibleConfigurations(const Call& call) {
  Camera camera = ProfileCamera(call);
  return "<tptz:GetCompatibleConfigurationsResponse>" +
         ConfigurationXml(camera, "tptz:PTZConfiguration") +
         "</tptz:GetCompatibleConfigurationsResponse>";
}

namespace {

// A Range's XRange (and YRange) within -1..1, into min and max.
void ReadRange(pugi::xml_node range, const char* axis, double* min, double* max) {
  pugi::xml_node r = ChildElement(range, ns::kSchema, axis);
  if (!r) return;
  double low = 0, high = 0;
  const std::string lowText = ChildElement(r, ns::kSchema, "Min").text().get();
  const std::string highText = ChildElement(r, ns::kSchema, "Max").text().get();
  if (!cli::ReadWholeNumber(lowText, &low) || !cli::ReadWholeNumber(highText, &high) ||
      !(low >= -1.0) || !(high <= 1.0) || !(low < high)) {
    InvalidArg("ter:ConfigModify",
               std::string(axis) + " is not a range within -1..1: " + lowText + ".." + highText);
  }
  *min = low;
  *max = high;
}

void ReadLimits(pugi::xml_node limits, const char* space, double* xMin, double* xMax, double* yMin,
                double* yMax) {
  pugi::xml_node range = ChildElement(limits, ns::kSchema, "Range");
  if (!range) return;
  const std::string uri = ChildElement(range, ns::kSchema, "URI").text().get();
  if (!uri.empty() && uri != space)
    InvalidArg("ter:ConfigModify", "limits in a space not supported: " + uri);
  ReadRange(range, "XRange", xMin, xMax);
  if (yMin != nullptr) ReadRange(range, "YRange", yMin, yMax);
}

}  // namespace

// Keeps what this device can do with: the default timeout and the
// velocity limits. The rest of the configuration is fixed.
std::string OnvifService::SetConfiguration(const Call& call) {
  pugi::xml_node config = ChildElement(call.op(), ns::kPtz, "PTZConfiguration");
  if (!config) InvalidArg("ter:NoConfig", "no PTZConfiguration");
  Camera camera =
      CameraByToken(AttributeOf(config, nullptr, "token").value(), "ptz-", "ter:NoConfig");
  const std::string node = ChildElement(config, ns::kSchema, "NodeToken").text().get();
  if (!node.empty() && node != "node-" + camera.id)
    InvalidArg("ter:ConfigModify", "a configuration stays on its own node: " + node);
  PtzSettings settings = camera.ptz;
  if (pugi::xml_node timeout = ChildElement(config, ns::kSchema, "DefaultPTZTimeout"))
    settings.defaultTimeout = Timeout(timeout.text().get());
  ReadLimits(ChildElement(config, ns::kSchema, "PanTiltLimits"), kPanTiltVelocitySpace,
             &settings.panMin, &settings.panMax, &settings.tiltMin, &settings.tiltMax);
  ReadLimits(ChildElement(config, ns::kSchema, "ZoomLimits"), kZoomVelocitySpace, &settings.zoomMin,
             &settings.zoomMax, nullptr, nullptr);
  Keep(camera, settings);
  return "<tptz:SetConfigurationResponse/>";
}

std::string OnvifService::GetConfigurationOptions(const Call& call) {
  CameraByToken(call.Arg("ConfigurationToken"), "ptz-", "ter:NoConfig");
  return std::string(
             "<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions>"
             "<tt:Spaces>") +
         VelocitySpaces() + "</tt:Spaces>" + Range("PTZTimeout", kMinTimeout, kMaxTimeout) +
         "</tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>";
}

Camera OnvifService::PtzCamera(const Call& call) const {
  Camera camera = ProfileCamera(call);
  if (!camera.ptz.bound) {
    InvalidArg("ter:NoPTZProfile",
               "profile-" + camera.id + " has no PTZ configuration (AddPTZConfiguration)");
  }
  return camera;
}

std::string OnvifService::ContinuousMove(const Call& call) {
  Camera camera = PtzCamera(call);
  pugi::xml_node velocity = ChildElement(call.op(), ns::kPtz, "Velocity");
  if (!velocity) Throw(SenderFault({"ter:InvalidArgVal", "ter:InvalidVelocity"}, "no Velocity"));
  const PtzSettings& limits = camera.ptz;
  MoveOrder order;
  if (pugi::xml_node panTilt = ChildElement(velocity, ns::kSchema, "PanTilt")) {
    CheckSpace(panTilt, kPanTiltVelocitySpace);
    const double pan = Clamp(Component(panTilt, "x"), limits.panMin, limits.panMax);
    const double tilt = Clamp(Component(panTilt, "y"), limits.tiltMin, limits.tiltMax);
    PanTiltMove move = MapPanTilt(pan, tilt, camera.speedCurve);
    order.panTilt = MoveOrder::PanTilt{move.code, move.code != 0 ? move.speedWord : uint16_t{0}};
  }
  if (pugi::xml_node zoom = ChildElement(velocity, ns::kSchema, "Zoom")) {
    CheckSpace(zoom, kZoomVelocitySpace);
    order.zoom = MapZoom(Clamp(Component(zoom, "x"), limits.zoomMin, limits.zoomMax));
  }
  // A zero beside a move (clients send Zoom 0 with every pan) stops a
  // group only where it moves: one frame a move, not a stop besides.
  const bool moves =
      (order.panTilt && order.panTilt->code != 0) || (order.zoom && *order.zoom != 0);
  if (moves) {
    const unsigned moving = backend_.Moving(camera.id);
    if (order.panTilt && order.panTilt->code == 0 && (moving & kPanTilt) == 0)
      order.panTilt.reset();
    if (order.zoom && *order.zoom == 0 && (moving & kZoom) == 0) order.zoom.reset();
  }
  // Without a Timeout the configuration's: no client leaves a head moving
  // for good by never sending its Stop.
  order.timeout = call.Has("Timeout") ? Timeout(call.Arg("Timeout")) : limits.defaultTimeout;
  if (order.panTilt || order.zoom) Require(backend_.Move(camera.id, order));
  return "<tptz:ContinuousMoveResponse/>";
}

std::string OnvifService::Stop(const Call& call) {
  Camera camera = PtzCamera(call);
  unsigned groups = (ParseBool(call.Arg("PanTilt"), true) ? kPanTilt : 0u) |
                    (ParseBool(call.Arg("Zoom"), true) ? kZoom : 0u);
  if (groups != 0) Require(backend_.Stop(camera.id, groups));
  return "<tptz:StopResponse/>";
}

std::string OnvifService::GetStatus(const Call& call) {
  Camera camera = ProfileCamera(call);
  unsigned moving = backend_.Moving(camera.id);
  auto state = [&](unsigned group) { return (moving & group) != 0 ? "MOVING" : "IDLE"; };
  return std::string("<tptz:GetStatusResponse><tptz:PTZStatus><tt:MoveStatus>") +
         Tag("tt:PanTilt", state(kPanTilt)) + Tag("tt:Zoom", state(kZoom)) + "</tt:MoveStatus>" +
         Tag("tt:UtcTime", FormatDateTime(call.now)) + "</tptz:PTZStatus></tptz:GetStatusResponse>";
}

namespace {

// What a client sees of a preset stored without a name.
std::string ShownName(int number, const std::string& name) {
  return name.empty() ? "Preset " + std::to_string(number) : name;
}

}  // namespace

std::string OnvifService::GetPresets(const Call& call) {
  Camera camera = ProfileCamera(call);
  std::string out = "<tptz:GetPresetsResponse>";
  for (const auto& [number, name] : backend_.Presets(camera.id)) {
    out += "<tptz:Preset token=\"" + std::to_string(number) + "\">" +
           Tag("tt:Name", ShownName(number, name)) + "</tptz:Preset>";
  }
  return out + "</tptz:GetPresetsResponse>";
}

std::string OnvifService::SetPreset(const Call& call) {
  Camera camera = PtzCamera(call);
  std::map<int, std::string> known = backend_.Presets(camera.id);
  int number = -1;  // the backend takes the lowest free number
  if (call.Has("PresetToken")) {
    number = PresetNumber(call.Arg("PresetToken"));
    if (number < 0 || known.count(number) == 0) {
      InvalidArg("ter:NoToken", "no such preset: " + call.Arg("PresetToken"));
    }
  } else if (known.size() >= 256) {
    Throw(ReceiverFault({"ter:Action", "ter:TooManyPresets"}, "every preset is taken"));
  }
  std::optional<std::string> name;
  if (call.Has("PresetName") && !call.Arg("PresetName").empty()) name = call.Arg("PresetName");
  if (name && name->size() > kMaxPresetName)
    InvalidArg("ter:InvalidPresetName", "the name is too long");
  for (const auto& [other, otherName] : known) {
    if (name && other != number && ShownName(other, otherName) == *name) {
      InvalidArg("ter:PresetExist", "another preset has the name " + *name);
    }
  }
  if (backend_.Moving(camera.id) != 0) {
    Throw(ReceiverFault({"ter:Action", "ter:MovingPTZ"}, "the head is moving"));
  }
  Outcome stored = backend_.Preset(camera.id, PresetAction::kStore, number, name);
  Require(stored);
  return "<tptz:SetPresetResponse>" + Tag("tptz:PresetToken", std::to_string(stored.number)) +
         "</tptz:SetPresetResponse>";
}

int OnvifService::KnownPreset(const Camera& camera, const Call& call) const {
  const int number = PresetNumber(call.Arg("PresetToken"));
  if (number < 0 || backend_.Presets(camera.id).count(number) == 0) {
    InvalidArg("ter:NoToken", "no such preset: " + call.Arg("PresetToken"));
  }
  return number;
}

std::string OnvifService::GotoPreset(const Call& call) {
  Camera camera = PtzCamera(call);
  const int number = KnownPreset(camera, call);
  Require(backend_.Preset(camera.id, PresetAction::kRecall, number));
  return "<tptz:GotoPresetResponse/>";
}

std::string OnvifService::RemovePreset(const Call& call) {
  Camera camera = PtzCamera(call);
  const int number = KnownPreset(camera, call);
  Require(backend_.Preset(camera.id, PresetAction::kForget, number));
  return "<tptz:RemovePresetResponse/>";
}

// The home position is the preset the configuration names for it.
void OnvifService::HomePreset(const Call& call, PresetAction action, const char* missing) {
  Camera camera = PtzCamera(call);
  if (camera.homePreset < 0) {
    Throw(ReceiverFault({"ter:Action", missing}, "no home preset is configured"));
  }
  Require(backend_.Preset(camera.id, action, camera.homePreset));
}

std::string OnvifService::GotoHomePosition(const Call& call) {
  HomePreset(call, PresetAction::kRecall, "ter:NoHomePosition");
  return "<tptz:GotoHomePositionResponse/>";
}

std::string OnvifService::SetHomePosition(const Call& call) {
  HomePreset(call, PresetAction::kStore, "ter:CannotOverwriteHome");
  return "<tptz:SetHomePositionResponse/>";
}

std::string OnvifService::NoPosition(const Call& call) {
  ProfileCamera(call);
  Throw(ReceiverFault({"ter:ActionNotSupported", "ter:PTZNotSupported"},
                      "the head reports no position: only continuous moves and presets"));
}

}  // namespace tarvex::onvif
