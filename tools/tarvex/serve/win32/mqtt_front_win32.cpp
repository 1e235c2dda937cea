// SPDX-License-Identifier: Apache-2.0
// No MQTT front end in the Windows build (its client library is the Linux
// build's).
#include "serve/mqtt_front.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {

std::shared_ptr<FrontEnd> MakeMqttFrontEnd(const MqttSettings&) {
  throw UsageError("--mqtt is served by the Linux build only");
}

}  // namespace tarvex::cli::serve
