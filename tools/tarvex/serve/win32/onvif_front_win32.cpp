// SPDX-License-Identifier: Apache-2.0
// No ONVIF front end in the Windows build (it reads XML with a parser only
// the Linux build has).
#include "serve/onvif_front.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {

std::shared_ptr<FrontEnd> MakeOnvifFrontEnd(const OnvifSettings&) {
  throw UsageError("--onvif is served by the Linux build only");
}

login::PanelUsers ReadPanelUsers(const std::string&, bool) {
  throw UsageError("--users is read by the Linux build only");
}

}  // namespace tarvex::cli::serve
