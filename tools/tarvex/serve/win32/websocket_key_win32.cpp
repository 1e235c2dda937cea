// SPDX-License-Identifier: Apache-2.0
// No WebSocket in the Windows build: its SHA-1 comes with the ONVIF front
// end, which only the Linux build has; `--http` is refused there.
#include "serve/websocket.h"

namespace tarvex::cli::serve::ws {

std::optional<std::string> WebSocketAccept(const std::string&) { return std::nullopt; }

bool HaveWebSocket() { return false; }

bool WebSocketKeyValid(const std::string& key) { return key.size() == 24; }

}  // namespace tarvex::cli::serve::ws
