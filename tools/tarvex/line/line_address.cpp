// SPDX-License-Identifier: Apache-2.0
#include "line/line_address.h"

#include <cctype>
#include <vector>

#include "wire/errors.h"
#include "wire/letter_case.h"

namespace tarvex::cli {

namespace {

// The network schemes: a new one is a row here and its transport in net/.
struct Scheme {
  const char* name;
  LineAddress::Kind kind;
  const char* where;  // what follows "://"
  bool listen;        // a head can listen on it (camera --listen)
};
constexpr Scheme kSchemes[] = {
    {"tcp", LineAddress::Kind::kTcp, "HOST:PORT", true},
    {"rfc2217", LineAddress::Kind::kRfc2217, "HOST:PORT", true},
    {"udp", LineAddress::Kind::kUdp, "HOST:PORT", false},
    {"unix", LineAddress::Kind::kUnix, "PATH", false},
};

bool HostNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string NetworkForms(bool listening, const char* last) {
  std::vector<std::string> forms;
  for (const Scheme& row : kSchemes)
    if (row.listen || !listening) forms.push_back(std::string(row.name) + "://" + row.where);
  std::string text;
  for (size_t i = 0; i < forms.size(); ++i)
    text += (i == 0 ? "" : i + 1 == forms.size() ? last : ", ") + forms[i];
  return text;
}

std::string SchemeNames() {
  std::string text;
  for (const Scheme& row : kSchemes)
    text += (text.empty() ? "" : ", ") + std::string(row.name) + "://";
  return text;
}

const std::string kLineForms = "a device path, COMn, " + NetworkForms(false, " or ") +
                               " (an IPv6 address in brackets: tcp://[::1]:4001)";

LineAddress ParseLineAddress(const std::string& option, const std::string& text, bool listener) {
  LineAddress address;
  address.text = text;
  const size_t mark = text.find("://");
  if (mark == std::string::npos) return address;
  const auto refuse = [&](const std::string& why) -> UsageError {
    return UsageError(option + " " + text + ": " + why + "; " + option + " takes " + kLineForms);
  };
  const std::string scheme = Lower(text.substr(0, mark));
  bool known = false;
  for (const Scheme& row : kSchemes)
    if (scheme == row.name) {
      address.kind = row.kind;
      known = true;
    }
  if (!known) throw refuse("unknown scheme '" + scheme + "://'");
  std::string rest = text.substr(mark + 3);
  if (address.kind == LineAddress::Kind::kUnix) {
    if (rest.empty()) throw refuse("no socket path after unix://");
    address.path = rest;
    return address;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  size_t colon = std::string::npos;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) throw refuse("the IPv6 address has no closing ']'");
    address.host = rest.substr(1, close - 1);
    // A zone (fe80::1%eth0) may follow the address.
    const std::string bare = address.host.substr(0, address.host.find('%'));
    if (bare.empty() || bare.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
        bare.find(':') == std::string::npos)
      throw refuse("'" + address.host + "' in brackets is not an IPv6 address");
    if (close + 1 == rest.size()) throw refuse("no port after the host");
    if (rest[close + 1] != ':') throw refuse("':PORT' must follow the ']'");
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) throw refuse("no port after the host");
    address.host = rest.substr(0, colon);
    if (address.host.find(':') != std::string::npos)
      throw refuse("an IPv6 address goes in brackets");
    // A listener without a host stays on loopback.
    if (address.host.empty() && listener) address.host = "127.0.0.1";
    if (address.host.empty()) throw refuse("no host before the port");
    for (const char c : address.host)
      if (!HostNameChar(c)) throw refuse("'" + address.host + "' is not a host name or address");
  }
  const std::string port = rest.substr(colon + 1);
  if (port.empty()) throw refuse("no port after the host");
  // A listener's port 0 takes any free one.
  const std::string lowest = listener ? "0" : "1";
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    throw refuse("the port '" + port + "' is not a number from " + lowest + " to 65535");
  const unsigned long number = std::stoul(port);
  if (number > 65535 || (number == 0 && !listener))
    throw refuse("the port " + port + " is out of range (" + lowest + " to 65535)");
  address.port = static_cast<uint16_t>(number);
  return address;
}

std::string LineUrl(LineAddress::Kind kind, const std::string& host, uint16_t port) {
  const char* scheme = "";
  for (const Scheme& row : kSchemes)
    if (row.kind == kind) scheme = row.name;
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(scheme) + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace tarvex::cli
