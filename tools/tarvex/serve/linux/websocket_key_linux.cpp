// SPDX-License-Identifier: Apache-2.0
// The WebSocket key's answer, with the SHA-1 and Base64 the ONVIF front
// end already has in this build.
#include "onvif/digest.h"
#include "serve/websocket.h"

namespace tarvex::cli::serve::ws {

namespace {
// RFC 6455 section 1.3: appended to the client's key before hashing.
constexpr char kKeyGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
}  // namespace

std::optional<std::string> WebSocketAccept(const std::string& key) {
  const onvif::Sha1Digest digest = onvif::Sha1Of(key + kKeyGuid);
  return onvif::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool HaveWebSocket() { return true; }

bool WebSocketKeyValid(const std::string& key) {
  const std::optional<std::string> bytes = onvif::Base64Decode(key);
  return bytes && bytes->size() == 16;
}

}  // namespace tarvex::cli::serve::ws
