// SPDX-License-Identifier: Apache-2.0
// The client's half of RFC 2217: negotiate COM-PORT-OPTION and BINARY, read
// the remote line's settings, set the module's and check what the server
// kept.
#ifndef TARVEX_TOOLS_NET_COM_PORT_CLIENT_H
#define TARVEX_TOOLS_NET_COM_PORT_CLIENT_H

#include "net/net_line.h"
#include "tarvex/tarvex.h"

namespace tarvex::cli {

// How long each step waits for the server's answers.
constexpr int kComPortAnswerMs = 3000;

// Runs the negotiation on a connected line and leaves the settings found
// for Restore(). Throws RunError in a technician's words: a server that
// does not speak the option (with a hint at tcp://), one that does not
// answer, one that kept another speed or framing.
void SetRemoteLine(NetLine& line, const ComParam& wanted, int answerMs = kComPortAnswerMs);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_NET_COM_PORT_CLIENT_H
