// SPDX-License-Identifier: Apache-2.0
// SOAP 1.2 envelopes: reading a request (with pugixml, names matched by
// namespace URI, never by prefix; no DTD), its WS-Security UsernameToken,
// and writing replies and faults with ONVIF's codes.
#ifndef TARVEX_TOOLS_ONVIF_SOAP_H
#define TARVEX_TOOLS_ONVIF_SOAP_H

#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::onvif {

namespace ns {
inline constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* kMedia = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* kPtz = "http://www.onvif.org/ver20/ptz/wsdl";
inline constexpr const char* kSchema = "http://www.onvif.org/ver10/schema";
inline constexpr const char* kError = "http://www.onvif.org/ver10/error";
inline constexpr const char* kNetwork = "http://www.onvif.org/ver10/network/wsdl";
inline constexpr const char* kWsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* kWsu =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr const char* kWsa = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr const char* kWsa10 = "http://www.w3.org/2005/08/addressing";
inline constexpr const char* kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr const char* kXml = "http://www.w3.org/XML/1998/namespace";
}  // namespace ns

// The namespace URI of an element's name, from the xmlns declarations in
// scope; empty when it has none or its prefix is unbound.
std::string NamespaceOf(pugi::xml_node element);
std::string_view LocalName(const char* qualified);
bool IsElement(pugi::xml_node node, const char* uri, const char* local);
// The first child element with that name; empty when none.
pugi::xml_node ChildElement(pugi::xml_node parent, const char* uri, const char* local);
// The first child that is an element.
pugi::xml_node FirstElement(pugi::xml_node parent);
// A QName written in text ("dn:NetworkVideoTransmitter") as {uri, local},
// its prefix resolved at `context`.
std::pair<std::string, std::string> ResolveQName(pugi::xml_node context, std::string_view qname);
// An unqualified attribute by local name, or one of namespace `uri`.
pugi::xml_attribute AttributeOf(pugi::xml_node element, const char* uri, const char* local);

// A fault as ONVIF writes it: env:Sender or env:Receiver (or the SOAP
// codes VersionMismatch, MustUnderstand) with ter: subcodes.
struct Fault {
  std::string code = "env:Sender";
  std::vector<std::string> subcodes;  // outermost first: {"ter:InvalidArgVal", "ter:NoProfile"}
  std::string reason;
  int httpStatus() const { return code == "env:Receiver" ? 500 : 400; }
};
Fault SenderFault(std::vector<std::string> subcodes, std::string reason);
Fault ReceiverFault(std::vector<std::string> subcodes, std::string reason);

struct UsernameToken {
  std::string username;
  std::string password;
  std::string passwordType;  // the Type attribute; empty when absent
  std::string nonce;         // as written (Base64)
  std::string nonceEncoding;
  std::string created;  // as written
  bool hasNonce = false;
  bool hasCreated = false;
};

// Every namespace declaration of a document, by element, so that a
// prefix is resolved in the depth of the element and not in the number of
// attributes on its ancestors (a request with thousands of declarations on
// its Envelope would otherwise cost time quadratic in its size).
class NamespaceIndex;

struct SoapRequest {
  SoapRequest();
  ~SoapRequest();  // the index is withdrawn with the document
  SoapRequest(const SoapRequest&) = delete;
  SoapRequest& operator=(const SoapRequest&) = delete;
  pugi::xml_document document;
  std::unique_ptr<NamespaceIndex> namespaces;
  pugi::xml_node envelope;
  pugi::xml_node header;     // empty when absent
  pugi::xml_node operation;  // the body's first element
  std::string operationUri;
  std::string operationName;
  std::optional<UsernameToken> token;
};

// Requests are read as whole buffers; the HTTP side refuses larger bodies.
inline constexpr size_t kMaxBody = 1024 * 1024;

// Reads `text` into `request`; on a refusal fills `fault` and returns false.
// A document type declaration is refused (no DTD, no entities of its own);
// so is a body over kMaxBody, an envelope that is not SOAP 1.2, and a
// header block marked mustUnderstand that is not understood.
bool ParseSoapRequest(std::string_view text, SoapRequest* request, Fault* fault);

// Text with &, <, >, " and ' escaped.
std::string XmlEscape(std::string_view text);

// A whole SOAP 1.2 envelope around `body` (element text), with the prefixes
// env tds trt tptz tt ter and the discovery ones declared; `header` goes in
// env:Header when not empty.
std::string Envelope(std::string_view body, std::string_view header = {});
std::string FaultEnvelope(const Fault& fault);

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_SOAP_H
