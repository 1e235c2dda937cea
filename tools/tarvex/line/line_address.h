// SPDX-License-Identifier: Apache-2.0
// What a --port (or --listen) names: a local device, or a line behind a
// serial device server reached over the network.
#ifndef TARVEX_TOOLS_LINE_ADDRESS_H
#define TARVEX_TOOLS_LINE_ADDRESS_H

#include <cstdint>
#include <string>

namespace tarvex::cli {

struct LineAddress {
  enum class Kind { kDevice, kTcp, kRfc2217, kUdp, kUnix };
  Kind kind = Kind::kDevice;
  std::string text;  // as given, for messages
  std::string host;  // a name or an address, without brackets
  uint16_t port = 0;
  std::string path;  // unix:// only: the socket's path

  bool network() const { return kind != Kind::kDevice; }
};

// The forms a --port takes, for usage messages: the devices, then every
// network form of the scheme table.
extern const std::string kLineForms;

// The network forms as help shows them, from the scheme table:
// "tcp://HOST:PORT, rfc2217://HOST:PORT, udp://HOST:PORT, unix://PATH",
// `last` before the last one. `listening` keeps those a head can listen on.
std::string NetworkForms(bool listening = false, const char* last = ", ");
// The schemes alone: "tcp://, rfc2217://, udp://, unix://".
std::string SchemeNames();

// Reads `text`: anything without "://" is a device path or COMn; otherwise
// tcp://, rfc2217:// or udp:// with HOST:PORT, HOST a name, an IPv4
// address or an IPv6 address in brackets, or unix:// with a socket's path. For a `listener` port 0
// is any free port and no host is 127.0.0.1. Throws UsageError naming the forms; `option` is the
// option's name for the message.
LineAddress ParseLineAddress(const std::string& option, const std::string& text,
                             bool listener = false);

// "tcp://[::1]:4001" for an address and a port bound.
std::string LineUrl(LineAddress::Kind kind, const std::string& host, uint16_t port);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_LINE_ADDRESS_H
