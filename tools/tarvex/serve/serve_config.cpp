// SPDX-License-Identifier: Apache-2.0
#include "serve/serve_config.h"

#include <cmath>
#include <initializer_list>
#include <sstream>

#include "wire/command_words.h"
#include "wire/number_text.h"

namespace tarvex::cli::serve {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool GoodName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

double ParseResume(const std::string& what, const std::string& text) {
  double seconds = -1;
  if (!ReadWholeNumber(text, &seconds) || !(seconds >= 0) || seconds > 86400)
    throw UsageError(what + ": '" + text + "' is not a time in seconds, 0 to 86400");
  return seconds;
}

bool ParseYesNo(const std::string& what, const std::string& text) {
  for (const char* yes : {"yes", "true", "on", "1"})
    if (text == yes) return true;
  for (const char* no : {"no", "false", "off", "0"})
    if (text == no) return false;
  throw UsageError(what + ": '" + text + "' is not yes or no");
}

// One KEY = VALUE of [serve]; false when the section has no such key.
bool ServeKey(ServeConfig* config, const std::string& what, const std::string& key,
              const std::string& value) {
  if (key == "port") {
    config->port = value;
  } else if (key == "connect_timeout") {
    config->connectTimeout = value;
  } else if (key == "socket") {
    config->socket = value;
  } else if (key == "socket_group") {
    config->socketGroup = value;
  } else if (key == "listen") {
    config->listen = value;
  } else if (key == "token_file") {
    config->tokenFile = value;
  } else if (key == "hold_ms") {
    config->holdMs = static_cast<int>(ParseNumber(what, value, 20, 60000));
  } else {
    return false;
  }
  return true;
}

// One KEY = VALUE of [onvif]; false when the section has no such key.
bool OnvifKey(OnvifConfig* onvif, const std::string& what, const std::string& key,
              const std::string& value) {
  if (key == "address") {
    onvif->address = value;
  } else if (key == "users") {
    onvif->usersFile = value;
  } else if (key == "discovery") {
    onvif->discovery = ParseYesNo(what, value);
  } else if (key == "discovery_on") {
    onvif->discoveryOn = value;
  } else if (key == "nonce_reuse") {
    onvif->nonceReuse = ParseYesNo(what, value);
  } else {
    return false;
  }
  return true;
}

// One KEY = VALUE of [http]; false when the section has no such key.
bool HttpKey(ServeConfig* config, const std::string& what, const std::string& key,
             const std::string& value) {
  const std::pair<const char*, std::string*> texts[] = {
      {"address", &config->http},
      {"users", &config->panel.usersFile},
      {"cert", &config->panel.certFile},
      {"key", &config->panel.keyFile},
  };
  for (const auto& [name, field] : texts) {
    if (key != name) continue;
    *field = value;
    return true;
  }
  if (key != "session_life") return false;
  // Up to 30 days: a login is not for ever.
  config->panel.sessionSeconds = static_cast<int>(ParseNumber(what, value, 1, 30 * 86400));
  return true;
}

// One KEY = VALUE of [mqtt]; false when the section has no such key.
bool MqttKey(MqttConfig* mqtt, const std::string& what, const std::string& key,
             const std::string& value) {
  const std::pair<const char*, std::string*> texts[] = {
      {"broker", &mqtt->broker},
      {"name", &mqtt->name},
      {"client_id", &mqtt->clientId},
      {"user", &mqtt->user},
      {"password_file", &mqtt->passwordFile},
      {"ca_file", &mqtt->caFile},
      {"prefix", &mqtt->prefix},
      {"discovery_prefix", &mqtt->discoveryPrefix},
  };
  for (const auto& [name, field] : texts) {
    if (key != name) continue;
    *field = value;
    return true;
  }
  if (key == "qos") {
    mqtt->qos = static_cast<int>(ParseNumber(what, value, 0, 2));
  } else if (key == "move_life") {
    mqtt->moveLifeMs = static_cast<int>(std::llround(ParseResume(what, value) * 1000));
    if (mqtt->moveLifeMs < 100 || mqtt->moveLifeMs > 60000)
      throw UsageError(what + ": '" + value + "' is not 0.1 to 60 seconds");
  } else {
    return false;
  }
  return true;
}

void ParseResolution(const std::string& what, const std::string& text, CameraConfig* camera) {
  const size_t x = text.find('x');
  if (x == std::string::npos)
    throw UsageError(what + ": '" + text + "' is not WIDTHxHEIGHT, e.g. 1920x1080");
  camera->videoWidth = static_cast<int>(ParseNumber(what + " width", text.substr(0, x), 16, 16384));
  camera->videoHeight =
      static_cast<int>(ParseNumber(what + " height", text.substr(x + 1), 16, 16384));
}

std::string UriOf(const std::string& what, const std::string& text,
                  std::initializer_list<const char*> schemes) {
  for (const char* scheme : schemes) {
    const std::string prefix = std::string(scheme) + "://";
    if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
        text.find_first_of(" \t\"<>") == std::string::npos)
      return text;
  }
  throw UsageError(what + ": '" + text + "' is not a " + *schemes.begin() + ":// URI");
}

// The keys that say what ONVIF clients see of the camera; false for a key
// that is not one of them.
bool ParseOnvifKey(const std::string& key, const std::string& value, const std::string& what,
                   CameraConfig* camera) {
  double number = 0;
  if (key == "stream") {
    camera->stream = UriOf(what, value, {"rtsp", "rtsps"});
  } else if (key == "snapshot") {
    camera->snapshot = UriOf(what, value, {"http", "https"});
  } else if (key == "resolution") {
    ParseResolution(what, value, camera);
  } else if (key == "encoding") {
    if (value != "H264" && value != "H265" && value != "JPEG")
      throw UsageError(what + ": '" + value + "' is not H264, H265 or JPEG");
    camera->encoding = value;
  } else if (key == "ptz_timeout") {
    if (!ReadWholeNumber(value, &number) || !(number >= 0.1) || number > 3600)
      throw UsageError(what + ": '" + value + "' is not a time in seconds, 0.1 to 3600");
    camera->ptzTimeoutMs = static_cast<int>(number * 1000 + 0.5);
  } else if (key == "speed_curve") {
    if (!ReadWholeNumber(value, &number) || !(number >= 0.25) || number > 4)
      throw UsageError(what + ": '" + value + "' is not a power, 0.25 to 4");
    camera->speedCurve = number;
  } else {
    return false;
  }
  return true;
}

}  // namespace

SecretFile ResolveSecretFile(const std::string& what, const std::string& value,
                             const char* credentialsDir) {
  static const std::string kPrefix = "credential:";
  if (value.rfind(kPrefix, 0) != 0) return {value, false};
  const std::string name = value.substr(kPrefix.size());
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    throw UsageError(what + " " + value + ": a credential is named by a plain file name");
  if (credentialsDir == nullptr || credentialsDir[0] == '\0')
    throw UsageError(what + " " + value +
                     ": no $CREDENTIALS_DIRECTORY; credentials come from LoadCredential= in the "
                     "service's systemd unit");
  return {std::string(credentialsDir) + "/" + name, true};
}

std::string DefaultSocketPath(const char* runtimeDir) {
  if (runtimeDir != nullptr && runtimeDir[0] != '\0')
    return std::string(runtimeDir) + "/tarvex/serve.sock";
  return "/run/tarvex/serve.sock";
}

void AddCamera(ServeConfig* config, CameraConfig camera) {
  for (const CameraConfig& other : config->cameras) {
    if (other.name == camera.name) throw UsageError("camera " + camera.name + " is named twice");
    if (other.deviceId == camera.deviceId)
      throw UsageError("cameras " + other.name + " and " + camera.name +
                       " have the same identifier " + std::to_string(camera.deviceId));
    if (other.channel == camera.channel && other.address == camera.address)
      throw UsageError("cameras " + other.name + " and " + camera.name +
                       " have the same channel and address");
  }
  config->cameras.push_back(std::move(camera));
}

CameraConfig ParseCameraSpec(const std::string& spec) {
  const std::string what = "--camera " + spec;
  const size_t equals = spec.find('=');
  if (equals == std::string::npos)
    throw UsageError(what + ": give NAME=ID:ADDRESS[:CHANNEL], e.g. lobby=5:0x17");
  CameraConfig camera;
  camera.name = spec.substr(0, equals);
  if (!GoodName(camera.name))
    throw UsageError(what + ": a name is 1 to 64 letters, digits, '-', '_' or '.'");
  std::vector<std::string> parts;
  std::string rest = spec.substr(equals + 1);
  for (size_t at; (at = rest.find(':')) != std::string::npos; rest = rest.substr(at + 1))
    parts.push_back(rest.substr(0, at));
  parts.push_back(rest);
  if (parts.size() < 2 || parts.size() > 3)
    throw UsageError(what + ": give NAME=ID:ADDRESS[:CHANNEL], e.g. lobby=5:0x17");
  camera.deviceId = ParseUnsigned64(what + " identifier", parts[0]);
  camera.address = static_cast<int>(ParseNumber(what + " address", parts[1], 0, 0xFF));
  if (parts.size() == 3)
    camera.channel = static_cast<int>(ParseNumber(what + " channel", parts[2], 0, 0xFFFF));
  return camera;
}

ServeConfig ParseConfig(const std::string& text, const std::string& source) {
  ServeConfig config;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  enum class Section { kNone, kServe, kOnvif, kMqtt, kHttp, kCamera } section = Section::kNone;
  CameraConfig camera;
  bool haveCamera = false;
  bool haveId = false;
  bool haveAddress = false;
  auto where = [&] { return source + ":" + std::to_string(number); };
  auto closeCamera = [&] {
    if (!haveCamera) return;
    if (!haveId || !haveAddress)
      throw UsageError(source + ": camera " + camera.name + " needs both id and address");
    AddCamera(&config, camera);
    haveCamera = false;
  };
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') throw UsageError(where() + ": a section line ends with ']'");
      const std::string title = Trim(line.substr(1, line.size() - 2));
      closeCamera();
      if (title == "serve" || title == "onvif" || title == "mqtt" || title == "http") {
        section = title == "serve"   ? Section::kServe
                  : title == "onvif" ? Section::kOnvif
                  : title == "mqtt"  ? Section::kMqtt
                                     : Section::kHttp;
        continue;
      }
      if (title.rfind("camera", 0) == 0 && title.size() > 6 &&
          (title[6] == ' ' || title[6] == '\t')) {
        section = Section::kCamera;
        camera = CameraConfig{};
        camera.name = Trim(title.substr(6));
        if (!GoodName(camera.name))
          throw UsageError(where() +
                           ": a camera's name is 1 to 64 letters, digits, '-', '_' or '.'");
        haveCamera = true;
        haveId = haveAddress = false;
        continue;
      }
      throw UsageError(where() + ": unknown section [" + title +
                       "]; the sections are [serve], [onvif], [mqtt], [http] and [camera NAME]");
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) throw UsageError(where() + ": expected KEY = VALUE");
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    const std::string what = where() + ": " + key;
    if (section == Section::kServe) {
      if (!ServeKey(&config, what, key, value))
        throw UsageError(where() + ": unknown key " + key +
                         " in [serve] (port, connect_timeout, socket, socket_group, listen, "
                         "token_file, hold_ms)");
      continue;
    }
    if (section == Section::kOnvif) {
      if (!OnvifKey(&config.onvif, what, key, value))
        throw UsageError(where() + ": unknown key " + key +
                         " in [onvif] (address, users, discovery, discovery_on, nonce_reuse)");
      continue;
    }
    if (section == Section::kMqtt) {
      if (!MqttKey(&config.mqtt, what, key, value))
        throw UsageError(where() + ": unknown key " + key +
                         " in [mqtt] (broker, name, client_id, user, password_file, ca_file, "
                         "prefix, discovery_prefix, qos, move_life)");
      continue;
    }
    if (section == Section::kHttp) {
      if (!HttpKey(&config, what, key, value))
        throw UsageError(where() + ": unknown key " + key +
                         " in [http] (address, users, cert, key, session_life)");
      continue;
    }
    if (section == Section::kCamera) {
      if (key == "id") {
        camera.deviceId = ParseUnsigned64(what, value);
        haveId = true;
      } else if (key == "address") {
        camera.address = static_cast<int>(ParseNumber(what, value, 0, 0xFF));
        haveAddress = true;
      } else if (key == "channel") {
        camera.channel = static_cast<int>(ParseNumber(what, value, 0, 0xFFFF));
      } else if (key == "home") {
        camera.home = static_cast<int>(ParseNumber(what, value, 0, 0xFF));
      } else if (key == "tour") {
        camera.tour = Words(value);
        try {
          BuildTourBlock(camera.tour);  // refused here rather than at launch
        } catch (const UsageError& error) {
          throw UsageError(what + ": " + error.what());
        }
      } else if (key == "tour_resume") {
        camera.tourResumeSeconds = ParseResume(what, value);
      } else if (!ParseOnvifKey(key, value, what, &camera)) {
        throw UsageError(where() + ": unknown key " + key +
                         " in a camera (id, address, channel, home, tour, tour_resume, stream,"
                         " snapshot, resolution, encoding, ptz_timeout, speed_curve)");
      }
      continue;
    }
    throw UsageError(where() + ": " + key + " is outside a section");
  }
  closeCamera();
  return config;
}

}  // namespace tarvex::cli::serve
