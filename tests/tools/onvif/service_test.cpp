// SPDX-License-Identifier: Apache-2.0
// The ONVIF services against a recording backend: one table of operations
// (in order, on one device) with the calls each makes and what its answer
// holds, one of bad requests with the fault each gets, and the
// authentication cases.
#include "onvif/service.h"

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "onvif/digest.h"
#include "tool_process.h"

namespace tarvex::onvif {
namespace {

using testing::FakeBackend;

const char* kNamespaces =
    " xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
    " xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\"";

std::string Soap(const std::string& body, const std::string& header = "") {
  return std::string("<s:Envelope") + kNamespaces + "><s:Header>" + header + "</s:Header><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

std::string Profile(const char* camera = "cam1") {
  return std::string("<tptz:ProfileToken>profile-") + camera + "</tptz:ProfileToken>";
}

std::string Move(const std::string& velocity, const std::string& extra = "") {
  return "<tptz:ContinuousMove>" + Profile() + "<tptz:Velocity>" + velocity + "</tptz:Velocity>" +
         extra + "</tptz:ContinuousMove>";
}

// Lobby has video and home 9, Gate neither, Yard home 0 and a head whose
// rate grows as the square of its speed byte.
std::vector<Camera> Cameras() {
  Camera lobby{"Lobby", "cam1", 9, {}, {}, 1.0};
  lobby.video = {"rtsp://10.0.0.9/ch1", "http://10.0.0.9/snap.jpg", 704, 576, "H264"};
  Camera gate{"Gate", "cam2", -1, {}, {}, 1.0};
  Camera yard{"Yard", "cam3", 0, {}, {}, 2.0};
  return {lobby, gate, yard};
}

SystemTime FixedNow() { return *ParseDateTime("2026-12-25T14:00:00Z"); }

// The fault's code and subcodes, outermost first; empty when not a fault.
std::vector<std::string> FaultCodes(const std::string& reply) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(reply.c_str())) << reply;
  pugi::xml_node body = ChildElement(doc.document_element(), ns::kSoap12, "Body");
  pugi::xml_node level =
      ChildElement(ChildElement(body, ns::kSoap12, "Fault"), ns::kSoap12, "Code");
  std::vector<std::string> codes;
  while (level) {
    codes.push_back(ChildElement(level, ns::kSoap12, "Value").text().get());
    level = ChildElement(level, ns::kSoap12, "Subcode");
  }
  return codes;
}

class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(std::optional<Users> users = std::nullopt,
                       std::set<std::string> viewOnly = {})
      : backend_(Cameras()), service_(backend_, Options(std::move(users), std::move(viewOnly))) {}
  static ServiceOptions Options(std::optional<Users> users, std::set<std::string> viewOnly) {
    ServiceOptions o;
    o.version = "1.2.3";
    o.serial = "TX-1";
    o.clock = FixedNow;
    o.users = std::move(users);
    o.viewOnly = std::move(viewOnly);
    return o;
  }
  Reply Call(const std::string& body, const std::string& header = "") {
    return service_.Handle(Soap(body, header), RequestContext{"127.0.0.1:8000"});
  }
  FakeBackend backend_;
  OnvifService service_;
};

TEST_F(ServiceTest, OperationsInOrder) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> calls;
    std::vector<std::string> holds;  // pieces of the answer
    std::vector<std::string> lacks = {};
  } cases[] = {
      {"time",
       "<tds:GetSystemDateAndTime/>",
       {},
       {"<tt:UTCDateTime><tt:Time><tt:Hour>14</tt:Hour><tt:Minute>0</tt:Minute>",
        "<tt:Year>2026</tt:Year><tt:Month>12</tt:Month><tt:Day>25</tt:Day>"}},
      {"capabilities",
       "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>",
       {},
       {"<tt:PTZ><tt:XAddr>http://127.0.0.1:8000/onvif/ptz_service</tt:XAddr></tt:PTZ>",
        "<tt:XAddr>http://127.0.0.1:8000/onvif/media_service</tt:XAddr>"}},
      {"services",
       "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>",
       {},
       {"<tds:Namespace>http://www.onvif.org/ver20/ptz/wsdl</tds:Namespace><tds:XAddr>"
        "http://127.0.0.1:8000/onvif/ptz_service</tds:XAddr><tds:Capabilities><tptz:Capabilities",
        "MoveStatus=\"true\" StatusPosition=\"false\"", "MaximumNumberOfProfiles=\"3\"",
        "<tds:Namespace>http://www.onvif.org/ver20/media/wsdl</tds:Namespace><tds:XAddr>"
        "http://127.0.0.1:8000/onvif/media2_service</tds:XAddr>"}},
      {"device information",
       "<tds:GetDeviceInformation/>",
       {},
       {"<tds:Model>Tarvex line server</tds:Model><tds:FirmwareVersion>1.2.3</tds:FirmwareVersion>"
        "<tds:SerialNumber>TX-1</tds:SerialNumber>"}},
      {"scopes",
       "<tds:GetScopes/>",
       {},
       {"<tt:ScopeItem>onvif://www.onvif.org/type/ptz</tt:ScopeItem>"}},
      // A camera with a stream: its profile describes the video first.
      {"profiles",
       "<trt:GetProfiles/>",
       {},
       {"<trt:Profiles token=\"profile-cam1\" fixed=\"true\"><tt:Name>Lobby</tt:Name>"
        "<tt:VideoSourceConfiguration token=\"vsc-cam1\"><tt:Name>Lobby</tt:Name><tt:UseCount>1"
        "</tt:UseCount><tt:SourceToken>video-cam1</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" "
        "width=\"704\" height=\"576\"/></tt:VideoSourceConfiguration>"
        "<tt:VideoEncoderConfiguration token=\"vec-cam1\">",
        "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>704</tt:Width><tt:Height>576"
        "</tt:Height></tt:Resolution>",
        "</tt:VideoEncoderConfiguration><tt:PTZConfiguration token=\"ptz-cam1\">",
        "<trt:Profiles token=\"profile-cam2\" fixed=\"true\"><tt:Name>Gate</tt:Name>"
        "<tt:PTZConfiguration token=\"ptz-cam2\">",
        "<tt:NodeToken>node-cam2</tt:NodeToken>"},
       {"vsc-cam2", "vec-cam2"}},
      {"profile",
       "<trt:GetProfile><trt:ProfileToken>profile-cam2</trt:ProfileToken></trt:GetProfile>",
       {},
       {"<trt:Profile token=\"profile-cam2\" fixed=\"true\"><tt:Name>Gate</tt:Name>"}},
      {"video sources",
       "<trt:GetVideoSources/>",
       {},
       {"<trt:GetVideoSourcesResponse><trt:VideoSources token=\"video-cam1\"><tt:Framerate>25"
        "</tt:Framerate><tt:Resolution><tt:Width>704</tt:Width>"},
       {"video-cam2"}},
      {"stream",
       "<trt:GetStreamUri><trt:ProfileToken>profile-cam1</trt:ProfileToken></trt:GetStreamUri>",
       {},
       {"<trt:MediaUri><tt:Uri>rtsp://10.0.0.9/ch1</tt:Uri>"}},
      {"snapshot",
       "<trt:GetSnapshotUri><trt:ProfileToken>profile-cam1</trt:ProfileToken></trt:GetSnapshotUri>",
       {},
       {"<tt:Uri>http://10.0.0.9/snap.jpg</tt:Uri>"}},
      {"media2 capabilities",
       "<tr2:GetServiceCapabilities/>",
       {},
       {"MaximumNumberOfProfiles=\"3\" ConfigurationsSupported=\"VideoSource VideoEncoder PTZ\""}},
      {"media2 profiles, all configurations",
       "<tr2:GetProfiles><tr2:Type>All</tr2:Type></tr2:GetProfiles>",
       {},
       {"<tr2:Profiles token=\"profile-cam1\" fixed=\"true\"><tr2:Name>Lobby</tr2:Name>"
        "<tr2:Configurations><tr2:VideoSource token=\"vsc-cam1\">",
        "<tr2:VideoEncoder token=\"vec-cam1\" GovLength=\"25\" Profile=\"Main\">",
        "<tr2:PTZ token=\"ptz-cam1\">", "<tr2:Profiles token=\"profile-cam2\""},
       {"vsc-cam2"}},
      {"media2 profile by token, the types asked for",
       "<tr2:GetProfiles><tr2:Token>profile-cam1</tr2:Token><tr2:Type>PTZ</tr2:Type>"
       "</tr2:GetProfiles>",
       {},
       {"<tr2:Configurations><tr2:PTZ token=\"ptz-cam1\">"},
       {"profile-cam2", "tr2:VideoSource"}},
      {"media2 profiles, no types",
       "<tr2:GetProfiles/>",
       {},
       {"<tr2:Name>Lobby</tr2:Name></tr2:Profiles>"},
       {"tr2:Configurations"}},
      {"media2 stream",
       "<tr2:GetStreamUri><tr2:Protocol>RTSP</tr2:Protocol><tr2:ProfileToken>profile-cam1"
       "</tr2:ProfileToken></tr2:GetStreamUri>",
       {},
       {"<tr2:Uri>rtsp://10.0.0.9/ch1</tr2:Uri>"}},
      {"media2 video sources",
       "<tr2:GetVideoSources/>",
       {},
       {"<tr2:VideoSources token=\"video-cam1\">"}},
      {"nodes",
       "<tptz:GetNodes/>",
       {},
       {"<tptz:PTZNode token=\"node-cam1\"", "<tt:HomeSupported>true</tt:HomeSupported>",
        "<tt:HomeSupported>false</tt:HomeSupported>",
        "<tt:URI>http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace</tt:URI>"}},
      {"node",
       "<tptz:GetNode><tptz:NodeToken>node-cam2</tptz:NodeToken></tptz:GetNode>",
       {},
       {"<tptz:PTZNode token=\"node-cam2\""}},
      {"configurations",
       "<tptz:GetConfigurations/>",
       {},
       {"<tptz:PTZConfiguration token=\"ptz-cam1\">", "<tptz:PTZConfiguration token=\"ptz-cam2\">",
        "<tt:DefaultPTZTimeout>PT5S</tt:DefaultPTZTimeout><tt:PanTiltLimits><tt:Range><tt:URI>"
        "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace</tt:URI><tt:XRange>"
        "<tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"}},
      {"compatible configurations",
       "<tptz:GetCompatibleConfigurations>" + Profile() + "</tptz:GetCompatibleConfigurations>",
       {},
       {"<tptz:GetCompatibleConfigurationsResponse><tptz:PTZConfiguration token=\"ptz-cam1\">"},
       {"ptz-cam2"}},
      {"configuration options",
       "<tptz:GetConfigurationOptions><tptz:ConfigurationToken>ptz-cam1</tptz:ConfigurationToken>"
       "</tptz:GetConfigurationOptions>",
       {},
       {"<tt:PTZTimeout><tt:Min>PT0.1S</tt:Min><tt:Max>PT1H</tt:Max></tt:PTZTimeout>"}},
      {"status still",
       "<tptz:GetStatus>" + Profile() + "</tptz:GetStatus>",
       {},
       {"<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt><tt:Zoom>IDLE</tt:Zoom></tt:MoveStatus>"
        "<tt:UtcTime>2026-12-25T14:00:00Z</tt:UtcTime>"}},
      // Velocities: the direction picks the code, the magnitudes the word
      // (low byte pan, high byte tilt, in hundredths).
      {"up at half",
       Move("<tt:PanTilt x=\"0\" y=\"0.5\"/>"),
       {"move cam1 speed=0x3200 pantilt=1 timeout=5000ms"},
       {"<tptz:ContinuousMoveResponse/>"}},
      {"status tilting",
       "<tptz:GetStatus>" + Profile() + "</tptz:GetStatus>",
       {},
       {"<tt:PanTilt>MOVING</tt:PanTilt><tt:Zoom>IDLE</tt:Zoom>"}},
      {"up-left, zoom zero",
       Move("<tt:PanTilt x=\"-1\" y=\"0.25\"/><tt:Zoom x=\"0\"/>"),
       {"move cam1 speed=0x1964 pantilt=5 timeout=5000ms"},  // the zoom is still
       {}},
      {"down-right",
       Move("<tt:PanTilt x=\"0.3\" y=\"-0.7\"/>"),
       {"move cam1 speed=0x461E pantilt=8 timeout=5000ms"},
       {}},
      {"down-left, rounding",
       Move("<tt:PanTilt x=\"-0.125\" y=\"-0.994\"/>"),
       {"move cam1 speed=0x630D pantilt=7 timeout=5000ms"},
       {}},
      {"up-right at full",
       Move("<tt:PanTilt x=\"1\" y=\"1\"/>"),
       {"move cam1 speed=0x6464 pantilt=6 timeout=5000ms"},
       {}},
      {"right, least speed",
       Move("<tt:PanTilt x=\"0.01\" y=\"0\"/>"),
       {"move cam1 speed=0x0002 pantilt=4 timeout=5000ms"},
       {}},
      {"left",
       Move("<tt:PanTilt x=\"-0.5\" y=\"0\"/>"),
       {"move cam1 speed=0x0032 pantilt=3 timeout=5000ms"},
       {}},
      {"down, pan rounds to still",
       Move("<tt:PanTilt x=\"0.004\" y=\"-0.006\"/>"),
       {"move cam1 speed=0x0200 pantilt=2 timeout=5000ms"},
       {}},
      {"speed curve: even degrees a second",
       "<tptz:ContinuousMove>" + Profile("cam3") +
           "<tptz:Velocity><tt:PanTilt x=\"0.25\" y=\"-0.01\"/></tptz:Velocity>"
           "</tptz:ContinuousMove>",
       {"move cam3 speed=0x0A32 pantilt=8 timeout=5000ms"},
       {}},
      {"pan-tilt zero stops it",
       Move("<tt:PanTilt x=\"0\" y=\"0\"/>"),
       {"move cam1 pantilt=0 timeout=5000ms"},
       {}},
      {"zoom in", Move("<tt:Zoom x=\"0.2\"/>"), {"move cam1 zoom=10 timeout=5000ms"}, {}},
      {"pan while zooming, zoom zero stops it",
       Move("<tt:PanTilt x=\"0.5\" y=\"0\"/><tt:Zoom x=\"0\"/>"),
       {"move cam1 speed=0x0032 pantilt=4 zoom=0 timeout=5000ms"},
       {}},
      {"zoom out, timeout",
       Move("<tt:Zoom x=\"-1\"/>", "<tptz:Timeout>PT1S</tptz:Timeout>"),
       {"move cam1 zoom=11 timeout=1000ms"},
       {}},
      {"generic space named, fractional timeout",
       Move("<tt:PanTilt x=\"0.5\" y=\"0\" space=\"http://www.onvif.org/ver10/tptz/PanTiltSpaces/"
            "VelocityGenericSpace\"/>",
            "<tptz:Timeout>PT0.5S</tptz:Timeout>"),
       {"move cam1 speed=0x0032 pantilt=4 timeout=500ms"},
       {}},
      {"status both",
       "<tptz:GetStatus>" + Profile() + "</tptz:GetStatus>",
       {},
       {"<tt:PanTilt>MOVING</tt:PanTilt><tt:Zoom>MOVING</tt:Zoom>"}},
      {"stop pan-tilt only",
       "<tptz:Stop>" + Profile() +
           "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>false</tptz:Zoom></tptz:Stop>",
       {"stop cam1 pantilt"},
       {"<tptz:StopResponse/>"}},
      {"stop, both by default",
       "<tptz:Stop>" + Profile() + "</tptz:Stop>",
       {"stop cam1 pantilt+zoom"},
       {}},
      {"stop nothing",
       "<tptz:Stop>" + Profile() +
           "<tptz:PanTilt>false</tptz:PanTilt><tptz:Zoom>false</tptz:Zoom></tptz:Stop>",
       {},
       {}},
      // Presets: numbers from 0 up, the home preset (9) kept out.
      {"set preset",
       "<tptz:SetPreset>" + Profile() + "<tptz:PresetName>Door</tptz:PresetName></tptz:SetPreset>",
       {"preset cam1 store 0 \"Door\""},
       {"<tptz:PresetToken>0</tptz:PresetToken>"}},
      {"set preset unnamed",
       "<tptz:SetPreset>" + Profile() + "</tptz:SetPreset>",
       {"preset cam1 store 1"},
       {"<tptz:PresetToken>1</tptz:PresetToken>"}},
      {"unnamed shown by number",
       "<tptz:GetPresets>" + Profile() + "</tptz:GetPresets>",
       {},
       {"<tptz:Preset token=\"1\"><tt:Name>Preset 1</tt:Name></tptz:Preset>"}},
      {"rename preset",
       "<tptz:SetPreset>" + Profile() +
           "<tptz:PresetName>Hall</tptz:PresetName>"
           "<tptz:PresetToken>1</tptz:PresetToken></tptz:SetPreset>",
       {"preset cam1 store 1 \"Hall\""},
       {"<tptz:PresetToken>1</tptz:PresetToken>"}},
      {"presets",
       "<tptz:GetPresets>" + Profile() + "</tptz:GetPresets>",
       {},
       {"<tptz:Preset token=\"0\"><tt:Name>Door</tt:Name></tptz:Preset>"
        "<tptz:Preset token=\"1\"><tt:Name>Hall</tt:Name></tptz:Preset>"}},
      {"goto preset",
       "<tptz:GotoPreset>" + Profile() + "<tptz:PresetToken>1</tptz:PresetToken></tptz:GotoPreset>",
       {"preset cam1 recall 1"},
       {"<tptz:GotoPresetResponse/>"}},
      {"remove preset",
       "<tptz:RemovePreset>" + Profile() +
           "<tptz:PresetToken>0</tptz:PresetToken></tptz:RemovePreset>",
       {"preset cam1 forget 0"},
       {"<tptz:RemovePresetResponse/>"}},
      {"presets after",
       "<tptz:GetPresets>" + Profile() + "</tptz:GetPresets>",
       {},
       {"<tptz:GetPresetsResponse><tptz:Preset token=\"1\">"}},
      {"lowest free again",
       "<tptz:SetPreset>" + Profile() + "<tptz:PresetName>Door</tptz:PresetName></tptz:SetPreset>",
       {"preset cam1 store 0 \"Door\""},
       {"<tptz:PresetToken>0</tptz:PresetToken>"}},
      {"other camera's presets apart",
       "<tptz:SetPreset>" + Profile("cam2") + "</tptz:SetPreset>",
       {"preset cam2 store 0"},
       {}},
      {"home",
       "<tptz:GotoHomePosition>" + Profile() + "</tptz:GotoHomePosition>",
       {"preset cam1 recall 9"},
       {"<tptz:GotoHomePositionResponse/>"}},
      {"set home",
       "<tptz:SetHomePosition>" + Profile() + "</tptz:SetHomePosition>",
       {"preset cam1 store 9"},
       {"<tptz:SetHomePositionResponse/>"}},
      {"home preset 0",
       "<tptz:GotoHomePosition>" + Profile("cam3") + "</tptz:GotoHomePosition>",
       {"preset cam3 recall 0"},
       {}},
      // The configuration: a default timeout and velocity limits, kept.
      {"set configuration",
       "<tptz:SetConfiguration><tptz:PTZConfiguration token=\"ptz-cam1\"><tt:Name>x</tt:Name>"
       "<tt:NodeToken>node-cam1</tt:NodeToken><tt:DefaultPTZTimeout>PT2S</tt:DefaultPTZTimeout>"
       "<tt:PanTiltLimits><tt:Range><tt:URI>http://www.onvif.org/ver10/tptz/PanTiltSpaces/"
       "VelocityGenericSpace</tt:URI><tt:XRange><tt:Min>-0.5</tt:Min><tt:Max>0.5</tt:Max>"
       "</tt:XRange></tt:Range></tt:PanTiltLimits></tptz:PTZConfiguration>"
       "<tptz:ForcePersistence>true</tptz:ForcePersistence></tptz:SetConfiguration>",
       {"configure cam1 timeout=2000ms pan=-0.5..0.5 tilt=-1..1 zoom=-1..1 bound"},
       {"<tptz:SetConfigurationResponse/>"}},
      {"the limits cut a move, its timeout the default",
       Move("<tt:PanTilt x=\"1\" y=\"1\"/>"),
       {"move cam1 speed=0x6432 pantilt=6 timeout=2000ms"},
       {}},
      {"the configuration shows them",
       "<tptz:GetConfiguration><tptz:PTZConfigurationToken>ptz-cam1</tptz:PTZConfigurationToken>"
       "</tptz:GetConfiguration>",
       {},
       {"<tt:DefaultPTZTimeout>PT2S</tt:DefaultPTZTimeout>",
        "<tt:XRange><tt:Min>-0.5</tt:Min><tt:Max>0.5</tt:Max></tt:XRange><tt:YRange><tt:Min>-1"}},
      // Unbound from its profile and bound again, as a recorder does.
      {"remove PTZ configuration",
       "<trt:RemovePTZConfiguration><trt:ProfileToken>profile-cam2</trt:ProfileToken>"
       "</trt:RemovePTZConfiguration>",
       {"stop cam2 pantilt+zoom", "configure cam2 timeout=5000ms pan=-1..1 tilt=-1..1 zoom=-1..1"},
       {"<trt:RemovePTZConfigurationResponse/>"}},
      {"profile without PTZ",
       "<trt:GetProfile><trt:ProfileToken>profile-cam2</trt:ProfileToken></trt:GetProfile>",
       {},
       {"<tt:Name>Gate</tt:Name></trt:Profile>"}},
      {"add PTZ configuration",
       "<trt:AddPTZConfiguration><trt:ProfileToken>profile-cam2</trt:ProfileToken>"
       "<trt:ConfigurationToken>ptz-cam2</trt:ConfigurationToken></trt:AddPTZConfiguration>",
       {"configure cam2 timeout=5000ms pan=-1..1 tilt=-1..1 zoom=-1..1 bound"},
       {"<trt:AddPTZConfigurationResponse/>"}},
      {"add it again: nothing changes",
       "<trt:AddPTZConfiguration><trt:ProfileToken>profile-cam2</trt:ProfileToken>"
       "<trt:ConfigurationToken>ptz-cam2</trt:ConfigurationToken></trt:AddPTZConfiguration>",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Call(c.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(backend_.TakeCalls(), c.calls);
    for (const std::string& piece : c.holds) {
      EXPECT_NE(reply.body.find(piece), std::string::npos) << piece << "\nin " << reply.body;
    }
    for (const std::string& piece : c.lacks) {
      EXPECT_EQ(reply.body.find(piece), std::string::npos) << piece << "\nin " << reply.body;
    }
  }
}

TEST_F(ServiceTest, NamesAreMatchedByNamespaceNotPrefix) {
  // Prefixes of the client's own choosing, and default namespaces.
  std::string odd =
      "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
      "<tptz:GetProfiles "
      "xmlns:tptz=\"http://www.onvif.org/ver10/media/wsdl\"/></e:Body></e:Envelope>";
  Reply reply = service_.Handle(odd, {"h:1"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<trt:GetProfilesResponse>"), std::string::npos);
  std::string defaults =
      "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body>"
      "<ContinuousMove xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"><ProfileToken>profile-cam1"
      "</ProfileToken><Velocity><PanTilt xmlns=\"http://www.onvif.org/ver10/schema\" x=\"0\" "
      "y=\"1\"/>"
      "</Velocity></ContinuousMove></Body></Envelope>";
  EXPECT_EQ(service_.Handle(defaults, {"h:1"}).status, 200);
  EXPECT_EQ(backend_.TakeCalls(),
            std::vector<std::string>{"move cam1 speed=0x6400 pantilt=1 timeout=5000ms"});
  // The velocity's PanTilt in another namespace is not a velocity.
  std::string foreign = Move("<x:PanTilt xmlns:x=\"urn:other\" x=\"0\" y=\"1\"/>");
  EXPECT_EQ(Call(foreign).status, 200);
  EXPECT_TRUE(backend_.TakeCalls().empty());
}

TEST_F(ServiceTest, BadRequestsGetTheirFaults) {
  const std::string soap11 =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<tds:GetScopes xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/></s:Body></s:Envelope>";
  const std::string doctype = "<!DOCTYPE s:Envelope [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
                              Soap("<tds:GetHostname>&x;</tds:GetHostname>");
  struct Case {
    const char* name;
    std::string text;  // the whole request
    int status;
    std::vector<std::string> codes;
  } cases[] = {
      {"malformed",
       "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>",
       400,
       {"env:Sender", "ter:WellFormed"}},
      {"not XML", "GET / HTTP/1.1", 400, {"env:Sender", "ter:WellFormed"}},
      {"doctype and external entity", doctype, 400, {"env:Sender", "ter:WellFormed"}},
      {"SOAP 1.1", soap11, 400, {"env:VersionMismatch"}},
      {"empty body", Soap(""), 400, {"env:Sender", "ter:InvalidArgs"}},
      {"unknown operation",
       Soap("<tptz:Frobnicate/>"),
       500,
       {"env:Receiver", "ter:ActionNotSupported"}},
      {"known name, other service",
       Soap("<tptz:GetProfiles/>"),
       500,
       {"env:Receiver", "ter:ActionNotSupported"}},
      {"header not understood",
       Soap("<tds:GetScopes/>", "<x:Trace xmlns:x=\"urn:t\" s:mustUnderstand=\"true\"/>"),
       400,
       {"env:MustUnderstand"}},
      {"unknown profile",
       Soap("<tptz:GetStatus><tptz:ProfileToken>profile-cam9</tptz:ProfileToken></tptz:GetStatus>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:NoProfile"}},
      {"profile token of a node",
       Soap("<trt:GetProfile><trt:ProfileToken>node-cam1</trt:ProfileToken></trt:GetProfile>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:NoProfile"}},
      {"unknown node",
       Soap("<tptz:GetNode><tptz:NodeToken>node-x</tptz:NodeToken></tptz:GetNode>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:NoEntity"}},
      {"unknown configuration",
       Soap("<tptz:GetConfiguration><tptz:PTZConfigurationToken>x</tptz:PTZConfigurationToken></"
            "tptz:GetConfiguration>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:NoConfig"}},
      {"unknown preset",
       Soap("<tptz:GotoPreset>" + Profile() +
            "<tptz:PresetToken>77</tptz:PresetToken></tptz:GotoPreset>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:NoToken"}},
      {"preset token not a number",
       Soap("<tptz:RemovePreset>" + Profile() +
            "<tptz:PresetToken>007</tptz:PresetToken></tptz:RemovePreset>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:NoToken"}},
      {"set preset on a token not made",
       Soap("<tptz:SetPreset>" + Profile() +
            "<tptz:PresetToken>5</tptz:PresetToken></tptz:SetPreset>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:NoToken"}},
      {"preset name too long",
       Soap("<tptz:SetPreset>" + Profile() + "<tptz:PresetName>" + std::string(65, 'n') +
            "</tptz:PresetName></tptz:SetPreset>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:InvalidPresetName"}},
      {"velocity out of range",
       Soap(Move("<tt:PanTilt x=\"1.5\" y=\"0\"/>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity"}},
      {"velocity below range",
       Soap(Move("<tt:Zoom x=\"-1.01\"/>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity"}},
      {"velocity not a number",
       Soap(Move("<tt:PanTilt x=\"nan\" y=\"0\"/>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity"}},
      {"velocity too large to read",
       Soap(Move("<tt:PanTilt x=\"1e999\" y=\"0\"/>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity"}},
      {"velocity with text after it",
       Soap(Move("<tt:PanTilt x=\"0.5s\" y=\"0\"/>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity"}},
      {"velocity component in a namespace",
       Soap(Move("<tt:PanTilt tt:x=\"0.5\" y=\"0\"/>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity"}},
      {"velocity without y",
       Soap(Move("<tt:PanTilt x=\"0.5\"/>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity"}},
      {"no velocity",
       Soap("<tptz:ContinuousMove>" + Profile() + "</tptz:ContinuousMove>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity"}},
      {"other space",
       Soap(Move("<tt:PanTilt x=\"0\" y=\"0\" space=\"urn:mine\"/>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:SpaceNotSupported"}},
      {"timeout too long",
       Soap(Move("<tt:Zoom x=\"1\"/>", "<tptz:Timeout>PT2H</tptz:Timeout>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:TimeoutNotSupported"}},
      {"timeout in months",
       Soap(Move("<tt:Zoom x=\"1\"/>", "<tptz:Timeout>P1M</tptz:Timeout>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:TimeoutNotSupported"}},
      {"timeout not a duration",
       Soap(Move("<tt:Zoom x=\"1\"/>", "<tptz:Timeout>1s</tptz:Timeout>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:TimeoutNotSupported"}},
      {"stop flag not a boolean",
       Soap("<tptz:Stop>" + Profile() + "<tptz:Zoom>maybe</tptz:Zoom></tptz:Stop>"),
       400,
       {"env:Sender", "ter:InvalidArgVal"}},
      {"absolute move",
       Soap("<tptz:AbsoluteMove>" + Profile() + "</tptz:AbsoluteMove>"),
       500,
       {"env:Receiver", "ter:ActionNotSupported", "ter:PTZNotSupported"}},
      {"relative move",
       Soap("<tptz:RelativeMove>" + Profile() + "</tptz:RelativeMove>"),
       500,
       {"env:Receiver", "ter:ActionNotSupported", "ter:PTZNotSupported"}},
      {"timeout below the least",
       Soap(Move("<tt:Zoom x=\"1\"/>", "<tptz:Timeout>PT0.099S</tptz:Timeout>")),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:TimeoutNotSupported"}},
      {"stream of a camera without video",
       Soap("<trt:GetStreamUri><trt:ProfileToken>profile-cam2</trt:ProfileToken></"
            "trt:GetStreamUri>"),
       500,
       {"env:Receiver", "ter:Action", "ter:IncompleteConfiguration"}},
      {"snapshot of a camera without one",
       Soap("<trt:GetSnapshotUri><trt:ProfileToken>profile-cam3</trt:ProfileToken>"
            "</trt:GetSnapshotUri>"),
       500,
       {"env:Receiver", "ter:Action", "ter:IncompleteConfiguration"}},
      {"media2 stream of a camera without video",
       Soap("<tr2:GetStreamUri>"
            "<tr2:ProfileToken>profile-cam2</tr2:ProfileToken></tr2:GetStreamUri>"),
       500,
       {"env:Receiver", "ter:Action", "ter:IncompleteConfiguration"}},
      {"media2 profile unknown",
       Soap("<tr2:GetProfiles>"
            "<tr2:Token>profile-x</tr2:Token></tr2:GetProfiles>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:NoProfile"}},
      {"another head's PTZ configuration",
       Soap("<trt:AddPTZConfiguration><trt:ProfileToken>profile-cam1</trt:ProfileToken>"
            "<trt:ConfigurationToken>ptz-cam2</trt:ConfigurationToken></trt:AddPTZConfiguration>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:ConfigurationConflict"}},
      {"configuration's timeout below the least",
       Soap(
           "<tptz:SetConfiguration><tptz:PTZConfiguration token=\"ptz-cam1\"><tt:DefaultPTZTimeout>"
           "PT0.05S</tt:DefaultPTZTimeout></tptz:PTZConfiguration></tptz:SetConfiguration>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:TimeoutNotSupported"}},
      {"configuration's limits out of range",
       Soap("<tptz:SetConfiguration><tptz:PTZConfiguration token=\"ptz-cam1\"><tt:ZoomLimits>"
            "<tt:Range><tt:XRange><tt:Min>-2</tt:Min><tt:Max>1</tt:Max></tt:XRange></tt:Range>"
            "</tt:ZoomLimits></tptz:PTZConfiguration></tptz:SetConfiguration>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:ConfigModify"}},
      {"configuration's limits reversed",
       Soap("<tptz:SetConfiguration><tptz:PTZConfiguration token=\"ptz-cam1\"><tt:PanTiltLimits>"
            "<tt:Range><tt:YRange><tt:Min>0.5</tt:Min><tt:Max>0.5</tt:Max></tt:YRange></tt:Range>"
            "</tt:PanTiltLimits></tptz:PTZConfiguration></tptz:SetConfiguration>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:ConfigModify"}},
      {"configuration moved to another node",
       Soap("<tptz:SetConfiguration><tptz:PTZConfiguration token=\"ptz-cam1\"><tt:NodeToken>"
            "node-cam2</tt:NodeToken></tptz:PTZConfiguration></tptz:SetConfiguration>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:ConfigModify"}},
      {"configuration unknown",
       Soap("<tptz:SetConfiguration><tptz:PTZConfiguration token=\"ptz-x\"/>"
            "</tptz:SetConfiguration>"),
       400,
       {"env:Sender", "ter:InvalidArgVal", "ter:NoConfig"}},
      {"no home",
       Soap("<tptz:GotoHomePosition>" + Profile("cam2") + "</tptz:GotoHomePosition>"),
       500,
       {"env:Receiver", "ter:Action", "ter:NoHomePosition"}},
      {"no home to overwrite",
       Soap("<tptz:SetHomePosition>" + Profile("cam2") + "</tptz:SetHomePosition>"),
       500,
       {"env:Receiver", "ter:Action", "ter:CannotOverwriteHome"}},
      {"capabilities of a service not here",
       Soap("<tds:GetCapabilities><tds:Category>Events</tds:Category></tds:GetCapabilities>"),
       500,
       {"env:Receiver", "ter:ActionNotSupported", "ter:NoSuchService"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = service_.Handle(c.text, {"127.0.0.1:8000"});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(FaultCodes(reply.body), c.codes) << reply.body;
    EXPECT_TRUE(backend_.TakeCalls().empty());
  }
}

TEST_F(ServiceTest, RefusalsOfTheServerAndOfTheHeadState) {
  backend_.FailNext("line lost");
  Reply reply = Call(Move("<tt:PanTilt x=\"0\" y=\"1\"/>"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(FaultCodes(reply.body), (std::vector<std::string>{"env:Receiver", "ter:Action"}));
  EXPECT_NE(reply.body.find("line lost"), std::string::npos);
  backend_.TakeCalls();
  // A preset is not stored while the head moves; a failed store keeps no name.
  Call(Move("<tt:PanTilt x=\"0\" y=\"1\"/>"));
  reply = Call("<tptz:SetPreset>" + Profile() + "</tptz:SetPreset>");
  EXPECT_EQ(FaultCodes(reply.body),
            (std::vector<std::string>{"env:Receiver", "ter:Action", "ter:MovingPTZ"}));
  Call("<tptz:Stop>" + Profile() + "</tptz:Stop>");
  backend_.FailNext("line lost");
  EXPECT_EQ(Call("<tptz:SetPreset>" + Profile() + "</tptz:SetPreset>").status, 500);
  EXPECT_TRUE(backend_.Presets("cam1").empty());
  // Two presets of one name are refused.
  EXPECT_EQ(
      Call("<tptz:SetPreset>" + Profile() + "<tptz:PresetName>A</tptz:PresetName></tptz:SetPreset>")
          .status,
      200);
  reply = Call("<tptz:SetPreset>" + Profile() +
               "<tptz:PresetName>A</tptz:PresetName></tptz:SetPreset>");
  EXPECT_EQ(FaultCodes(reply.body),
            (std::vector<std::string>{"env:Sender", "ter:InvalidArgVal", "ter:PresetExist"}));
}

TEST_F(ServiceTest, EveryFreeNumberThenTooMany) {
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(Call("<tptz:SetPreset>" + Profile() + "</tptz:SetPreset>").status, 200) << i;
  }
  EXPECT_EQ(backend_.Presets("cam1").size(), 256u);
  backend_.TakeCalls();
  Reply reply = Call("<tptz:SetPreset>" + Profile() + "</tptz:SetPreset>");
  EXPECT_EQ(FaultCodes(reply.body),
            (std::vector<std::string>{"env:Receiver", "ter:Action", "ter:TooManyPresets"}));
  EXPECT_TRUE(backend_.TakeCalls().empty());
}

// A profile whose PTZ configuration a recorder removed drives nothing.
TEST_F(ServiceTest, AnUnboundProfileRefusesMoves) {
  ASSERT_EQ(Call("<trt:RemovePTZConfiguration><trt:ProfileToken>profile-cam1</trt:ProfileToken>"
                 "</trt:RemovePTZConfiguration>")
                .status,
            200);
  backend_.TakeCalls();
  for (const std::string& body :
       {Move("<tt:PanTilt x=\"0\" y=\"1\"/>"), "<tptz:Stop>" + Profile() + "</tptz:Stop>",
        "<tptz:GotoHomePosition>" + Profile() + "</tptz:GotoHomePosition>",
        "<tptz:SetPreset>" + Profile() + "</tptz:SetPreset>"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(FaultCodes(Call(body).body),
              (std::vector<std::string>{"env:Sender", "ter:InvalidArgVal", "ter:NoPTZProfile"}));
  }
  EXPECT_TRUE(backend_.TakeCalls().empty());
  // GetStatus still answers: a recorder looks before it binds.
  EXPECT_EQ(Call("<tptz:GetStatus>" + Profile() + "</tptz:GetStatus>").status, 200);
}

class AuthServiceTest : public ServiceTest {
 protected:
  AuthServiceTest() : ServiceTest(Users{{"admin", "secret"}, {"guard", "pw"}}, {"guard"}) {}
  static std::string Security(const std::string& user, const std::string& password,
                              const std::string& nonce, const std::string& created) {
    return "<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"" + std::string(ns::kWsse) +
           "\" xmlns:wsu=\"" + ns::kWsu + "\"><wsse:UsernameToken><wsse:Username>" + user +
           "</wsse:Username><wsse:Password Type=\"" + kPasswordDigest + "\">" +
           PasswordDigest(nonce, created, password) + "</wsse:Password><wsse:Nonce>" +
           Base64Encode(nonce) + "</wsse:Nonce><wsu:Created>" + created +
           "</wsu:Created></wsse:UsernameToken></wsse:Security>";
  }
};

TEST_F(AuthServiceTest, TokensAreCheckedButTheTimeIsOpen) {
  const std::vector<std::string> refused{"env:Sender", "ter:NotAuthorized"};
  EXPECT_EQ(Call("<tds:GetSystemDateAndTime/>").status, 200);
  // No credentials at all: HTTP Digest is offered beside the fault.
  Reply reply = Call("<trt:GetProfiles/>");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.challenges.size(), 2u);
  EXPECT_EQ(FaultCodes(reply.body), refused);
  // So is an empty body, which HTTP clients send before they are challenged.
  for (const char* empty : {"", " \r\n"}) {
    Reply probe = service_.Handle(empty, RequestContext("127.0.0.1:8000"));
    EXPECT_EQ(probe.status, 401);
    EXPECT_EQ(probe.challenges.size(), 2u);
  }
  std::string good = Security("admin", "secret", "n1", "2026-12-25T14:01:00Z");
  EXPECT_EQ(Call("<trt:GetProfiles/>", good).status, 200);
  // Replayed, wrong password, stale.
  EXPECT_EQ(FaultCodes(Call("<trt:GetProfiles/>", good).body), refused);
  EXPECT_EQ(FaultCodes(
                Call("<trt:GetProfiles/>", Security("admin", "guess", "n2", "2026-12-25T14:00:00Z"))
                    .body),
            refused);
  EXPECT_EQ(FaultCodes(Call("<trt:GetProfiles/>",
                            Security("admin", "secret", "n3", "2026-12-25T13:50:00Z"))
                           .body),
            refused);
  // PasswordText with a Type left out (text by default): taken with a
  // fresh Nonce and Created, never bare (it could be sent again as it is).
  auto text = [](const std::string& extra) {
    return "<wsse:Security xmlns:wsse=\"" + std::string(ns::kWsse) + "\" xmlns:wsu=\"" + ns::kWsu +
           "\"><wsse:UsernameToken><wsse:Username>admin</wsse:Username><wsse:Password>"
           "secret</wsse:Password>" +
           extra + "</wsse:UsernameToken></wsse:Security>";
  };
  const std::string fresh = text(
      "<wsse:Nonce>dDE=</wsse:Nonce><wsu:Created>2026-12-25T14:00:00Z"
      "</wsu:Created>");
  EXPECT_EQ(Call("<trt:GetProfiles/>", fresh).status, 200);
  EXPECT_EQ(FaultCodes(Call("<trt:GetProfiles/>", fresh).body), refused);
  EXPECT_EQ(FaultCodes(Call("<trt:GetProfiles/>", text("")).body), refused);
  // The security header under a namespace that is not WS-Security's is no token.
  std::string lookalike = good;
  lookalike.replace(lookalike.find(ns::kWsse), std::string(ns::kWsse).size(), "urn:fake");
  EXPECT_EQ(FaultCodes(Call("<trt:GetProfiles/>", lookalike).body),
            (std::vector<std::string>{"env:MustUnderstand"}));
  EXPECT_TRUE(backend_.TakeCalls().empty());
}

// A view-only user reads everything and changes nothing: every call that
// moves, stops, stores or sets is refused before the backend hears of it.
TEST_F(AuthServiceTest, AViewOnlyUserReadsButMovesNothing) {
  int nonce = 0;
  const auto as = [&](const std::string& user, const std::string& password) {
    return Security(user, password, "v" + std::to_string(++nonce), "2026-12-25T14:00:00Z");
  };
  for (const std::string& body :
       {Move("<tt:PanTilt x=\"0.5\" y=\"0\"/>"), "<tptz:Stop>" + Profile() + "</tptz:Stop>",
        "<tptz:GotoPreset>" + Profile() +
            "<tptz:PresetToken>1</tptz:PresetToken></tptz:GotoPreset>",
        "<tptz:SetPreset>" + Profile() + "</tptz:SetPreset>",
        "<tptz:RemovePreset>" + Profile() +
            "<tptz:PresetToken>1</tptz:PresetToken></tptz:RemovePreset>",
        "<tptz:GotoHomePosition>" + Profile() + "</tptz:GotoHomePosition>",
        "<tptz:SetHomePosition>" + Profile() + "</tptz:SetHomePosition>"}) {
    SCOPED_TRACE(body);
    const Reply refused = Call(body, as("guard", "pw"));
    EXPECT_EQ(FaultCodes(refused.body),
              (std::vector<std::string>{"env:Sender", "ter:NotAuthorized"}));
    EXPECT_NE(refused.body.find("may only view"), std::string::npos) << refused.body;
  }
  EXPECT_TRUE(backend_.TakeCalls().empty());
  EXPECT_EQ(Call("<tptz:GetPresets>" + Profile() + "</tptz:GetPresets>", as("guard", "pw")).status,
            200);
  EXPECT_EQ(Call("<tptz:GetStatus>" + Profile() + "</tptz:GetStatus>", as("guard", "pw")).status,
            200);
  EXPECT_EQ(Call(Move("<tt:PanTilt x=\"0.5\" y=\"0\"/>"), as("admin", "secret")).status, 200);
}

TEST(DurationTest, ReadsXmlDurations) {
  struct Case {
    const char* text;
    long long ms;  // -1: refused
  } cases[] = {{"PT1S", 1000},       {"PT0.5S", 500}, {"PT1M30S", 90000}, {"PT2H", 7200000},
               {"P1DT1S", 86401000}, {"PT0.001S", 1}, {"P1M", -1},        {"P1Y", -1},
               {"PT", -1},           {"P", -1},       {"PT1.5M", -1},     {"T1S", -1},
               {"PT1S2", -1},        {"PT1..5S", -1}, {"PTS", -1}};
  for (const Case& c : cases) {
    std::optional<std::chrono::milliseconds> got = ParseDuration(c.text);
    EXPECT_EQ(got ? got->count() : -1, c.ms) << c.text;
  }
}

}  // namespace
}  // namespace tarvex::onvif
