// SPDX-License-Identifier: Apache-2.0
// tarvex serve: one process owns the line; many cameras on it and many
// clients share it through a socket (docs/serve.md).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/subcommand.h"
#include "host/host_module.h"
#include "host/open_line.h"
#include "host/session.h"
#include "line/line_address.h"
#include "serve/endpoints.h"
#include "serve/mqtt_front.h"
#include "serve/onvif_front.h"
#include "serve/server.h"
#include "serve/server_link.h"
#include "serve/tls_front.h"
#include "serve/websocket.h"

namespace tarvex::cli {

namespace {

struct ServeOptions {
  std::string port;
  std::string config;
  std::vector<std::string> cameras;
  std::string socket;
  std::string socketGroup;
  std::string listen;
  std::string tokenFile;
  std::string holdMs;
  std::string onvif;
  std::string http;
  std::string httpCert;
  std::string httpKey;
  std::string users;
  bool noDiscovery = false;
  std::string discoveryOn;
  std::string connectTimeout = "3";
  bool nonceReuse = false;
  std::string mqtt;
};
ServeOptions options;
// Given or not: its default must not override the file's key.
const CLI::Option* connectTimeoutOption = nullptr;

void AddOptions(CLI::App& command) {
  static const std::string portHelp =
      "the line the cameras hang on: a serial device (or COMn), or a serial device server: " +
      NetworkForms();
  AddOptionRows(
      command,
      {
          {"--port", &options.port, "LINE", portHelp.c_str()},
          ConnectTimeoutRow(&options.connectTimeout),
          {"--config", &options.config, "FILE", "the cameras and the server's settings (INI)"},
          {"--camera", &options.cameras, "SPEC",
           "a camera without a file: NAME=ID:ADDRESS[:CHANNEL] (repeatable), e.g. lobby=5:0x17"},
          {"--socket", &options.socket, "PATH",
           "the Unix socket clients connect to ('none': no socket); default "
           "$XDG_RUNTIME_DIR/tarvex/serve.sock, else /run/tarvex/serve.sock"},
          {"--socket-group", &options.socketGroup, "GROUP",
           "give the socket to this group (the server must be one of its members), so that its "
           "members may connect"},
          {"--listen", &options.listen, "ADDRESS",
           "also take TCP clients on HOST:PORT (a bare PORT: 127.0.0.1); an address other than "
           "loopback needs --token-file"},
          {"--token-file", &options.tokenFile, "FILE",
           "a file holding the token every TCP request must carry"},
          {"--hold", &options.holdMs, "MS",
           "how long a held move lives without a refresh, milliseconds (default 250)"},
          {"--onvif", &options.onvif, "ADDRESS",
           "also serve the cameras to ONVIF clients (PTZ, no video) on HOST:PORT (a bare PORT: "
           "127.0.0.1); an address other than loopback needs --users"},
          {"--http", &options.http, "ADDRESS",
           "also serve the browser panel on HOST:PORT (a bare PORT: 127.0.0.1), and JSON "
           "clients over a WebSocket at /ws; an address other than loopback needs --users (the "
           "panel's login) or --token-file (the WebSocket alone)"},
          {"--http-cert", &options.httpCert, "FILE",
           "serve --http over TLS (https, wss) with this certificate chain (PEM), and --http-key"},
          {"--http-key", &options.httpKey, "FILE",
           "the private key (PEM) of --http-cert, or credential:NAME"},
          {"--users", &options.users, "FILE",
           "the users of ONVIF and of the panel's login, name:password a line ('view-only "
           "name:password': may look, not move); refused unless only its owner may read it "
           "(chmod 600)"},
          {"--no-discovery", &options.noDiscovery, nullptr,
           "no WS-Discovery (UDP 3702) for the ONVIF device"},
          {"--discovery-on", &options.discoveryOn, "NAMES",
           "WS-Discovery only on these network interfaces, comma-separated (default: every one "
           "with an IPv4 address the ONVIF address covers)"},
          {"--onvif-nonce-reuse", &options.nonceReuse, nullptr,
           "accept an ONVIF nonce seen before (clients such as onvif-util keep one for a "
           "session); the 5-minute window still holds"},
          {"--mqtt", &options.mqtt, "URL",
           "also serve the cameras on an MQTT broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT] "
           "(the rest in [mqtt], docs/mqtt.md)"},
      });
  connectTimeoutOption = command.get_option("--connect-timeout");
  // The protocol's document where this copy's package put it.
  command.footer(
      "Exit status:\n"
      "  0  ended by SIGTERM, SIGINT (Ctrl-C) or SIGHUP, its normal end, after\n"
      "     stopping every moving camera and tour, releasing the drivers and giving\n"
      "     the line back\n"
      "  1  it could not start: the module failed, a socket or address is taken or\n"
      "     refused, a file cannot be read\n"
      "  2  a bad command line or configuration file\n"
      "The protocol, the configuration and the service are described in\n  " +
      DocumentPath("serve.md"));
}

std::string ReadFile(const std::string& what, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunError("cannot read " + what + " " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code failure;
  const std::filesystem::path full = std::filesystem::absolute(path, failure);
  return failure ? path : full.string();
}

// A line that names a file is made absolute, so that the reopening after a
// loss finds it from inside --workdir; a network line and a Windows device
// name (COM3, \\.\COM12) stay as given.
std::string LinePath(const std::string& port) {
  if (port.find("://") != std::string::npos || port.rfind("\\\\.\\", 0) == 0) return port;
  if (port.size() > 3 && (port[0] == 'C' || port[0] == 'c') && (port[1] == 'O' || port[1] == 'o') &&
      (port[2] == 'M' || port[2] == 'm') &&
      port.find_first_not_of("0123456789", 3) == std::string::npos)
    return port;
  return Absolute(port);
}

// The command line over the file: each option given replaces its key.
void ApplyOptions(serve::ServeConfig* config) {
  const std::pair<const std::string*, std::string*> texts[] = {
      {&options.port, &config->port},
      {&options.socket, &config->socket},
      {&options.socketGroup, &config->socketGroup},
      {&options.listen, &config->listen},
      {&options.tokenFile, &config->tokenFile},
      {&options.onvif, &config->onvif.address},
      {&options.http, &config->http},
      {&options.users, &config->onvif.usersFile},
      {&options.users, &config->panel.usersFile},
      {&options.httpCert, &config->panel.certFile},
      {&options.httpKey, &config->panel.keyFile},
      {&options.discoveryOn, &config->onvif.discoveryOn},
      {&options.mqtt, &config->mqtt.broker},
  };
  for (const auto& [given, key] : texts)
    if (!given->empty()) *key = *given;
  if (connectTimeoutOption->count() > 0 || config->connectTimeout.empty())
    config->connectTimeout = options.connectTimeout;
  if (!options.holdMs.empty())
    config->holdMs = static_cast<int>(ParseNumber("--hold", options.holdMs, 20, 60000));
  if (options.noDiscovery) config->onvif.discovery = false;
  if (options.nonceReuse) config->onvif.nonceReuse = true;
}

// A missing or empty configuration says how to start, in the log a
// service leaves, rather than a bare "no such file".
serve::ServeConfig LoadConfig() {
  serve::ServeConfig config;
  if (!options.config.empty()) {
    std::error_code failure;
    if (!std::filesystem::exists(options.config, failure))
      throw UsageError("--config " + options.config +
                       ": no such file; write one (docs/serve.md; the package's example is "
                       "/etc/tarvex/serve.ini) with the line and a [camera NAME] section");
    config = serve::ParseConfig(ReadFile("--config", options.config), options.config);
  }
  for (const std::string& spec : options.cameras)
    serve::AddCamera(&config, serve::ParseCameraSpec(spec));
  if (config.cameras.empty() && !options.config.empty())
    throw UsageError(options.config +
                     " names no camera: set port in [serve] and add a [camera NAME] section with "
                     "its id and address (docs/serve.md)");
  if (config.cameras.empty())
    throw UsageError("no camera to serve: give --config FILE or --camera NAME=ID:ADDRESS");
  ApplyOptions(&config);
  if (config.port.empty()) throw UsageError("no line: give --port LINE (or port in [serve])");
  return config;
}

// A secret file's path, made absolute before --workdir moves away.
serve::SecretFile Secret(const std::string& what, const std::string& value) {
  serve::SecretFile secret =
      serve::ResolveSecretFile(what, value, std::getenv("CREDENTIALS_DIRECTORY"));
  secret.path = Absolute(secret.path);
  return secret;
}

// Who the panel lets in: the users of [http] (else of [onvif], one file
// for both as --users gives it) and how long a login lasts.
serve::login::GateSettings PanelSettings(const serve::ServeConfig& config, bool loopback) {
  serve::login::GateSettings panel;
  panel.loopbackAddress = loopback;
  panel.lifetime = std::chrono::seconds(config.panel.sessionSeconds);
  const std::string& users =
      config.panel.usersFile.empty() ? config.onvif.usersFile : config.panel.usersFile;
  if (!users.empty()) {
    const serve::SecretFile file = Secret("users", users);
    panel.users = serve::ReadPanelUsers(file.path, file.credential);
  }
  return panel;
}

int Run(const GlobalOptions& global) {
  const serve::ServeConfig config = LoadConfig();

  serve::ServerOptions server;
  if (config.socket == "none") {
    server.socketPath.clear();
  } else if (!config.socket.empty()) {
    server.socketPath = Absolute(config.socket);
  } else if (serve::HaveLocalSockets()) {
    server.socketPath = serve::DefaultSocketPath(std::getenv("XDG_RUNTIME_DIR"));
  }
  server.socketGroup = config.socketGroup;
  server.listen = config.listen;
  if (!serve::HaveLocalSockets() && server.listen.empty()) server.listen = "127.0.0.1:4750";
  if (server.socketPath.empty() && server.listen.empty() && config.http.empty())
    throw UsageError("--socket none leaves no way in: give --listen or --http too");
  if (!server.listen.empty()) {
    const auto address = serve::ParseTcpAddress(server.listen).address();
    if (!config.tokenFile.empty()) {
      // The file's first line, read as the clients read it.
      server.token = serve::ReadTokenFile(Secret("token_file", config.tokenFile).path);
    } else if (!address.is_loopback()) {
      throw UsageError("--listen " + server.listen +
                       " is reachable from other machines: give --token-file as well");
    }
  }
  server.http = config.http;
  if (!server.http.empty()) {
    if (!serve::ws::HaveWebSocket()) throw UsageError("--http is served by the Linux build only");
    const auto address = serve::ParseTcpAddress(server.http).address();
    if (server.token.empty() && !config.tokenFile.empty())
      server.token = serve::ReadTokenFile(Secret("token_file", config.tokenFile).path);
    server.panel = PanelSettings(config, address.is_loopback());
    if (!config.panel.certFile.empty() || !config.panel.keyFile.empty()) {
      if (!serve::HaveTls()) throw UsageError("--http-cert is served by the Linux build only");
      if (config.panel.certFile.empty() || config.panel.keyFile.empty())
        throw UsageError("--http-cert and --http-key (cert and key in [http]) go together");
      server.httpCert = Secret("cert", config.panel.certFile).path;
      server.httpKey = Secret("key", config.panel.keyFile).path;
      server.panel.tls = true;
    }
    if (!server.panel.users && server.token.empty() && !address.is_loopback())
      throw UsageError("--http " + server.http +
                       " is reachable from other machines: give --users FILE as well (the "
                       "panel's login), or --token-file (the WebSocket alone, for programs)");
  } else if (!config.panel.certFile.empty() || !config.panel.keyFile.empty()) {
    throw UsageError("--http-cert and --http-key (cert and key in [http]) go with --http");
  }
  if (!config.onvif.address.empty()) {
    serve::OnvifSettings onvif;
    onvif.address = config.onvif.address;
    if (!config.onvif.usersFile.empty()) {
      const serve::SecretFile users = Secret("users", config.onvif.usersFile);
      onvif.usersFile = users.path;
      onvif.usersFromCredential = users.credential;
    }
    onvif.discovery = config.onvif.discovery;
    const std::string& names = config.onvif.discoveryOn;
    for (size_t at = 0; at < names.size();) {
      size_t comma = std::min(names.find(',', at), names.size());
      if (comma > at) onvif.discoveryOn.push_back(names.substr(at, comma - at));
      at = comma + 1;
    }
    onvif.nonceReuse = config.onvif.nonceReuse;
    // Read once into the preset book: where earlier versions kept ONVIF's
    // preset names, in the working folder or beside the configuration.
    const std::filesystem::path work = global.workdirGiven
                                           ? std::filesystem::path(Absolute(global.workdir))
                                           : std::filesystem::current_path();
    server.presetBookImport = (work / "onvif-presets.json").string();
    std::error_code ignored;
    if (!options.config.empty() && !std::filesystem::exists(server.presetBookImport, ignored)) {
      server.presetBookImport =
          (std::filesystem::path(Absolute(options.config)).parent_path() / "onvif-presets.json")
              .string();
    }
    // The device's own state, in the working folder beside the preset book.
    onvif.stateFile = "onvif-state.json";
    onvif.version = TARVEX_VERSION;
    server.frontEnds.push_back(serve::MakeOnvifFrontEnd(onvif));
  } else if ((!config.onvif.usersFile.empty() && server.http.empty()) || !config.onvif.discovery ||
             config.onvif.nonceReuse || !config.onvif.discoveryOn.empty()) {
    throw UsageError(
        "--users, --no-discovery, --discovery-on and --onvif-nonce-reuse (users, discovery, "
        "discovery_on and nonce_reuse in [onvif]) go with --onvif (address in [onvif]); "
        "--users goes with --http too");
  }
  if (!config.mqtt.broker.empty()) {
    serve::MqttSettings mqtt;
    mqtt.config = config.mqtt;
    if (!config.mqtt.passwordFile.empty())
      mqtt.password = serve::ReadTokenFile(Secret("password_file", config.mqtt.passwordFile).path);
    if (!config.mqtt.caFile.empty()) mqtt.config.caFile = Absolute(config.mqtt.caFile);
    mqtt.version = TARVEX_VERSION;
    mqtt.holdMs = config.holdMs;
    server.frontEnds.push_back(serve::MakeMqttFrontEnd(mqtt));
  }
  // The line is reopened after a loss, from inside --workdir.
  const std::string line = LinePath(config.port);
  // A line of no known form is the user's mistake, found before serving;
  // one that is only missing is waited for.
  ParseLineAddress("--port", line);
  LineOptions open;
  open.connectTimeoutMs = ParseConnectTimeout(config.connectTimeout);
  server.config = config;
  server.config.port = line;
  // The server's state lives in the working folder (the state folder under
  // systemd), entered below.
  server.presetBook = "presets.json";

  HostModule module(global.module);
  open.line = module.DefaultLine();
  EnterWorkdir(global);
  return serve::RunServer(server, module, [line, open] { return OpenLine(line, open); });
}

}  // namespace

extern const Subcommand kServeCommand{
    "serve", "own a line and share its cameras with many clients over a socket", AddOptions, Run,
    // A stop signal is its normal end; it writes nothing on standard output.
    kExitDone, kExitDone};

}  // namespace tarvex::cli
