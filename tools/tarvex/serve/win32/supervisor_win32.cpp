// SPDX-License-Identifier: Apache-2.0
// Windows: no supervisor speaks this protocol (a service talks to the
// service control manager instead), and there is no hang-up signal.
#include "serve/supervisor.h"

namespace tarvex::cli::serve {

bool NotifySupervisor(const std::string&, const std::string&) { return false; }
bool WatchdogIsOurs(const char*) { return false; }
void AddHangUp(asio::signal_set&) {}

}  // namespace tarvex::cli::serve
