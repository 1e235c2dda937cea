// SPDX-License-Identifier: Apache-2.0
// A client's side of HTTP Digest (qop auth), for the tests: the
// Authorization header that answers one of the server's challenges.
#ifndef TARVEX_TESTS_TOOLS_ONVIF_DIGEST_CLIENT_H
#define TARVEX_TESTS_TOOLS_ONVIF_DIGEST_CLIENT_H

#include <string>

#include "onvif/auth.h"

namespace tarvex::onvif::testing {

struct DigestAnswer {
  std::string user, password;
  std::string nc = "00000001";
  std::string uri = "/onvif/ptz_service";     // what the header says
  std::string target = "/onvif/ptz_service";  // what the response is computed over
  std::string algorithm = "SHA-256";
};

inline std::string Authorization(const std::string& challenge, const DigestAnswer& a) {
  auto params = ParseDigestHeader(challenge);
  const std::string& nonce = params->at("nonce");
  const std::string& realm = params->at("realm");
  return "Digest username=\"" + a.user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
         "\", uri=\"" + a.uri + "\", algorithm=" + a.algorithm + ", qop=auth, nc=" + a.nc +
         ", cnonce=\"c0ffee\", response=\"" +
         DigestResponse(a.algorithm, a.user, realm, a.password, "POST", a.target, nonce, a.nc,
                        "c0ffee") +
         "\"";
}

}  // namespace tarvex::onvif::testing

#endif  // TARVEX_TESTS_TOOLS_ONVIF_DIGEST_CLIENT_H
