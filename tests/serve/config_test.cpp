// SPDX-License-Identifier: Apache-2.0
// serve.ini as a site writes it: every key of [serve] and [onvif], the
// secret files that come as systemd credentials, and the example the
// package ships, which holds a key for every option of `tarvex serve`.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "serve/serve_config.h"
#include "tool_process.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {
namespace {

const std::string kCamera = "[camera a]\nid = 1\naddress = 1\n";

TEST(ServeConfigKeys, EveryKeyOfMqttIsRead) {
  const ServeConfig config = ParseConfig(
      "[mqtt]\n"
      "broker = mqtts://broker.site\n"
      "name = line1\n"
      "client_id = tx1\n"
      "user = site\n"
      "password_file = credential:tarvex_mqtt-password\n"
      "ca_file = /etc/ssl/ca.pem\n"
      "prefix = site/line1\n"
      "discovery_prefix = ha\n"
      "qos = 2\n"
      "move_life = 1.5\n" +
          kCamera,
      "serve.ini");
  const MqttConfig& m = config.mqtt;
  EXPECT_EQ(m.broker, "mqtts://broker.site");
  EXPECT_EQ(m.name, "line1");
  EXPECT_EQ(m.clientId, "tx1");
  EXPECT_EQ(m.user, "site");
  EXPECT_EQ(m.passwordFile, "credential:tarvex_mqtt-password");
  EXPECT_EQ(m.caFile, "/etc/ssl/ca.pem");
  EXPECT_EQ(m.prefix, "site/line1");
  EXPECT_EQ(m.discoveryPrefix, "ha");
  EXPECT_EQ(m.qos, 2);
  EXPECT_EQ(m.moveLifeMs, 1500);
  const MqttConfig plain = ParseConfig(kCamera, "serve.ini").mqtt;
  EXPECT_EQ(plain.discoveryPrefix, "homeassistant");
  EXPECT_EQ(plain.qos, 1);
  EXPECT_EQ(plain.moveLifeMs, 3000);
  for (const char* bad : {"qos = 3", "move_life = 0", "move_life = 61", "move_life = soon"})
    EXPECT_THROW(ParseConfig(std::string("[mqtt]\n") + bad + "\n" + kCamera, "serve.ini"),
                 UsageError)
        << bad;
}

TEST(ServeConfigKeys, EveryKeyOfServeAndOnvifIsRead) {
  const ServeConfig config = ParseConfig(
      "[serve]\n"
      "port = rfc2217://192.0.2.10:4001\n"
      "connect_timeout = 7.5\n"
      "socket = /run/tarvex/x.sock\n"
      "socket_group = dialout\n"
      "listen = 0.0.0.0:4750\n"
      "token_file = credential:tarvex_token\n"
      "hold_ms = 400\n"
      "[onvif]\n"
      "address = 0.0.0.0:8080\n"
      "users = /etc/tarvex/onvif-users\n"
      "discovery = no\n"
      "discovery_on = eth0,wlan0\n"
      "nonce_reuse = yes\n" +
          kCamera,
      "serve.ini");
  EXPECT_EQ(config.port, "rfc2217://192.0.2.10:4001");
  EXPECT_EQ(config.connectTimeout, "7.5");
  EXPECT_EQ(config.socket, "/run/tarvex/x.sock");
  EXPECT_EQ(config.socketGroup, "dialout");
  EXPECT_EQ(config.listen, "0.0.0.0:4750");
  EXPECT_EQ(config.tokenFile, "credential:tarvex_token");
  EXPECT_EQ(config.holdMs, 400);
  EXPECT_EQ(config.onvif.address, "0.0.0.0:8080");
  EXPECT_EQ(config.onvif.usersFile, "/etc/tarvex/onvif-users");
  EXPECT_FALSE(config.onvif.discovery);
  EXPECT_EQ(config.onvif.discoveryOn, "eth0,wlan0");
  EXPECT_TRUE(config.onvif.nonceReuse);
  // Without [onvif]: discovery on, nonces once.
  const ServeConfig plain = ParseConfig(kCamera, "serve.ini");
  EXPECT_TRUE(plain.onvif.discovery);
  EXPECT_FALSE(plain.onvif.nonceReuse);
  EXPECT_EQ(plain.onvif.address, "");
}

TEST(ServeConfigKeys, ASecretFileIsAPathOrACredential) {
  const struct {
    const char* value;
    const char* directory;
    const char* path;  // null: refused with `says`
    const char* says;
  } cases[] = {
      {"/etc/tarvex/token", "/run/credentials/x", "/etc/tarvex/token", ""},
      {"token", nullptr, "token", ""},
      {"credential:tarvex_token", "/run/credentials/x", "/run/credentials/x/tarvex_token", ""},
      {"credential:tarvex_token", nullptr, nullptr, "no $CREDENTIALS_DIRECTORY"},
      {"credential:tarvex_token", "", nullptr, "no $CREDENTIALS_DIRECTORY"},
      {"credential:", "/run/credentials/x", nullptr, "a plain file name"},
      {"credential:../../etc/shadow", "/run/credentials/x", nullptr, "a plain file name"},
      {"credential:..", "/run/credentials/x", nullptr, "a plain file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " in " + (c.directory ? c.directory : "(unset)"));
    try {
      const SecretFile secret = ResolveSecretFile("token_file", c.value, c.directory);
      ASSERT_NE(c.path, nullptr) << "accepted: " << secret.path;
      EXPECT_EQ(secret.path, c.path);
      EXPECT_EQ(secret.credential, std::string(c.value).rfind("credential:", 0) == 0);
    } catch (const UsageError& error) {
      ASSERT_EQ(c.path, nullptr) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

// The shipped example with every '#KEY = VALUE' and '#[SECTION]' line
// taken in, as a site that needs them all would.
std::string ExampleTakenIn() {
  std::ifstream in(TARVEX_EXAMPLE_CONFIG);
  std::ostringstream text;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, std::regex(R"(#(\[.*\]|[a-z_]+ = .*))"))) line.erase(0, 1);
    text << line << "\n";
  }
  return text.str();
}

TEST(ServeConfigExample, EveryKeyItShowsIsOneTheServerReads) {
  const std::string text = ExampleTakenIn();
  ServeConfig config;
  ASSERT_NO_THROW(config = ParseConfig(text, "serve.ini")) << text;
  EXPECT_NE(config.port, "");
  EXPECT_NE(config.onvif.address, "");
  ASSERT_EQ(config.cameras.size(), 1u);
  EXPECT_FALSE(config.cameras[0].tour.empty());
  // As shipped, nothing is set: the service says what to do instead.
  std::ifstream shipped(TARVEX_EXAMPLE_CONFIG);
  std::ostringstream original;
  original << shipped.rdbuf();
  EXPECT_TRUE(ParseConfig(original.str(), "serve.ini").cameras.empty());
}

// The keys a section takes, as the refusal of an unknown one lists them.
std::vector<std::string> KeysOf(const std::string& section) {
  try {
    ParseConfig(section + "\nno_such_key = 1\n", "serve.ini");
  } catch (const UsageError& error) {
    const std::string message = error.what();
    const size_t open = message.rfind('(');
    std::vector<std::string> keys;
    std::istringstream list(message.substr(open + 1, message.rfind(')') - open - 1));
    for (std::string key; std::getline(list, key, ',');)
      keys.push_back(key.substr(key.find_first_not_of(' ')));
    return keys;
  }
  return {};
}

// Every key the server reads, in every section, is shown in the example.
TEST(ServeConfigExample, ShowsEveryKeyTheServerReads) {
  const std::string example = ExampleTakenIn();
  // Each section as a file starts it, and as the example's header begins.
  const std::pair<std::string, std::string> sections[] = {{"[serve]", "[serve]"},
                                                          {"[onvif]", "[onvif]"},
                                                          {"[mqtt]", "[mqtt]"},
                                                          {"[http]", "[http]"},
                                                          {"[camera a]", "[camera "}};
  for (const auto& [section, header] : sections) {
    SCOPED_TRACE(section);
    const std::vector<std::string> keys = KeysOf(section);
    EXPECT_FALSE(keys.empty());
    const size_t start = example.find("\n" + header);
    ASSERT_NE(start, std::string::npos) << "no " << header << " in the example";
    const size_t end = example.find("\n[", start + 1);
    const std::string body = example.substr(start, end - start);
    for (const std::string& key : keys)
      EXPECT_TRUE(std::regex_search(body, std::regex("\n" + key + " = "))) << key;
  }
}

// Every option of `tarvex serve --help` but --config and --camera (the
// file itself, and its camera sections) is a key of the example.
TEST(ServeConfigExample, HoldsAKeyForEveryOptionOfServe) {
  const std::string help = tarvex::testing::RunTool({"serve", "--help"}).out;
  const std::string example = ExampleTakenIn();
  // The options whose key is not the option's name.
  const std::map<std::string, std::string> renamed = {
      {"--hold", "hold_ms"},
      {"--onvif", "address"},
      {"--users", "users"},
      {"--no-discovery", "discovery"},
      {"--onvif-nonce-reuse", "nonce_reuse"},
      {"--mqtt", "broker"},
      {"--http", "address"},
      {"--http-cert", "cert"},
      {"--http-key", "key"},
  };
  const std::regex option(R"(^  (--[a-z-]+))");
  int seen = 0;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, option)) continue;
    const std::string name = match[1];
    if (name == "--help" || name == "--config" || name == "--camera") continue;
    ++seen;
    std::string key = renamed.count(name) ? renamed.at(name) : name.substr(2);
    std::replace(key.begin(), key.end(), '-', '_');
    EXPECT_TRUE(std::regex_search(example, std::regex("\n" + key + " = ")))
        << name << " has no key " << key << " in the example";
  }
  EXPECT_GT(seen, 0) << "no option found in " << help;
}

}  // namespace
}  // namespace tarvex::cli::serve
