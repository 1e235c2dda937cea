// SPDX-License-Identifier: Apache-2.0
// The Envelope an unauthenticated sender can make expensive for a SOAP
// reader that looks names up by scanning: `n` namespace declarations and
// `n` header blocks whose mustUnderstand has an undeclared prefix (under
// 1 MiB at n = 20000). Shared by the hostile-input test and soap_bench.
#ifndef TARVEX_TESTS_TOOLS_ONVIF_NAMESPACE_FLOOD_H
#define TARVEX_TESTS_TOOLS_ONVIF_NAMESPACE_FLOOD_H

#include <string>

namespace tarvex::onvif {

inline std::string NamespaceFlood(int n) {
  std::string declarations, blocks;
  for (int i = 0; i < n; ++i) declarations += " xmlns:a" + std::to_string(i) + "=\"u\"";
  for (int i = 0; i < n; ++i) blocks += "<b u" + std::to_string(i) + ":mustUnderstand=\"1\"/>";
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"" + declarations +
         "><s:Header>" + blocks +
         "</s:Header><s:Body><tds:GetSystemDateAndTime "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/></s:Body></s:Envelope>";
}

}  // namespace tarvex::onvif

#endif  // TARVEX_TESTS_TOOLS_ONVIF_NAMESPACE_FLOOD_H
