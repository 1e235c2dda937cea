// SPDX-License-Identifier: Apache-2.0
// What `tarvex serve` serves: the line, where clients connect, and the
// cameras by name. Read from a small INI file a technician edits by hand
// (docs/serve.md shows one) and from --camera NAME=ID:ADDRESS[:CHANNEL].
// Pure: no I/O but the text it is given; bad input throws UsageError with
// the line it was on.
#ifndef TARVEX_TOOLS_SERVE_CONFIG_H
#define TARVEX_TOOLS_SERVE_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::cli::serve {

struct CameraConfig {
  std::string name;       // how clients name it: letters, digits, '-', '_', '.'
  uint64_t deviceId = 1;  // its key in ini/PTZ.ini
  int channel = 1;
  int address = 1;
  int home = -1;                  // preset recalled at launch; -1: none
  std::vector<std::string> tour;  // PRESET:SPEED:DWELL entries started at launch
  double tourResumeSeconds = 0;   // quiet time after a manual command; 0: no resume
  // What ONVIF clients are told of the camera (docs/serve.md).
  std::string stream;     // `stream`: its video's rtsp:// URI; empty: no video
  std::string snapshot;   // `snapshot`: a still image's http:// URI; empty: none
  int videoWidth = 1920;  // `resolution = WIDTHxHEIGHT` of the stream
  int videoHeight = 1080;
  std::string encoding = "H264";  // `encoding`: H264, H265 or JPEG
  int ptzTimeoutMs = 5000;        // `ptz_timeout` (seconds): a move given no Timeout
  double speedCurve = 1.0;        // `speed_curve`: rate grows as the speed byte to this power
};

// The [onvif] section, or --onvif and the options that go with it.
struct OnvifConfig {
  std::string address;      // HOST:PORT; empty: no ONVIF front end
  std::string usersFile;    // name:password lines; empty: none (loopback only)
  bool discovery = true;    // WS-Discovery on UDP 3702
  std::string discoveryOn;  // interface names, comma-separated; empty: every one
  bool nonceReuse = false;
};

// The [mqtt] section, or --mqtt: the server on a message broker
// (docs/mqtt.md).
struct MqttConfig {
  std::string broker;        // mqtt://HOST[:PORT] or mqtts://; empty: no MQTT front end
  std::string name;          // the server's name in topics; empty: the host's name
  std::string clientId;      // empty: tarvex-<name>
  std::string user;          // empty: none
  std::string passwordFile;  // its first line is the password
  std::string caFile;        // mqtts: the CA that signed the broker's certificate
  std::string prefix;        // empty: tarvex/<name>
  std::string discoveryPrefix = "homeassistant";
  int qos = 1;
  int moveLifeMs = 3000;  // `move_life` (seconds): a plain move's life
};

// The [http] section beyond its address: the panel's login and TLS
// (docs/panel.md).
struct HttpConfig {
  std::string usersFile;       // `users`; empty: [onvif]'s users file, if any
  std::string certFile;        // `cert`: PEM; with keyFile, --http speaks TLS
  std::string keyFile;         // `key`: PEM
  int sessionSeconds = 43200;  // `session_life`: how long a login lasts
};

// Each key has the command-line option of the same name (docs/serve.md),
// which overrides it.
struct ServeConfig {
  std::string port;            // the line
  std::string connectTimeout;  // seconds, for a network line; empty: the default
  std::string socket;          // the Unix socket's path; empty: the default
  std::string socketGroup;     // the socket's group; empty: the process's
  std::string listen;          // HOST:PORT for TCP clients; empty: none
  std::string tokenFile;       // needed for a non-loopback listen
  int holdMs = 250;            // how long a held move lives without a refresh
  OnvifConfig onvif;
  MqttConfig mqtt;
  std::string http;  // [http] address: HOST:PORT of the WebSocket; empty: none
  HttpConfig panel;
  std::vector<CameraConfig> cameras;
};

// Reads the INI text: a [serve] section, an [onvif] section, an [mqtt] section and one
// [camera NAME] section per camera. `source` names the file in messages.
ServeConfig ParseConfig(const std::string& text, const std::string& source);
// NAME=ID:ADDRESS[:CHANNEL], as --camera takes it.
CameraConfig ParseCameraSpec(const std::string& spec);
// Adds `camera`, refusing a name or identifier already served, or a second
// camera on the same channel and address (two drivers would drive one
// head).
void AddCamera(ServeConfig* config, CameraConfig camera);
// The socket path when none is given: $XDG_RUNTIME_DIR/tarvex/serve.sock
// when that is set, else /run/tarvex/serve.sock.
std::string DefaultSocketPath(const char* runtimeDir);
// A secret file as the configuration names it: "credential:NAME" is the
// credential NAME that systemd gives the service (LoadCredential=) in
// `credentialsDir` ($CREDENTIALS_DIRECTORY), so that a root-only file
// reaches a service that runs as a dynamic user; anything else is a path.
// `what` names the setting in messages. Throws UsageError.
struct SecretFile {
  std::string path;
  bool credential = false;  // systemd vouches for who may read it
};
SecretFile ResolveSecretFile(const std::string& what, const std::string& value,
                             const char* credentialsDir);

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_CONFIG_H
