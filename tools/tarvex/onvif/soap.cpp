// SPDX-License-Identifier: Apache-2.0
#include "onvif/soap.h"

#include <cstring>

namespace tarvex::onvif {
namespace {

std::string_view PrefixOf(const char* qualified) {
  const char* colon = std::strchr(qualified, ':');
  return colon ? std::string_view(qualified, static_cast<size_t>(colon - qualified))
               : std::string_view();
}

// The URI bound to `prefix` (empty: the default namespace) at `node`.
std::string LookupPrefix(pugi::xml_node node, std::string_view prefix) {
  if (prefix == "xml") return ns::kXml;
  std::string wanted = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(wanted.c_str())) return a.value();
  }
  return {};
}

bool IsTrue(const char* text) {
  return std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0;
}

std::string ChildText(pugi::xml_node parent, const char* uri, const char* local) {
  return ChildElement(parent, uri, local).text().get();
}

// The UsernameToken of a wsse:Security header block, if it has one.
std::optional<UsernameToken> ReadToken(pugi::xml_node security) {
  pugi::xml_node tokenNode = ChildElement(security, ns::kWsse, "UsernameToken");
  if (!tokenNode) return std::nullopt;
  UsernameToken token;
  token.username = ChildText(tokenNode, ns::kWsse, "Username");
  pugi::xml_node password = ChildElement(tokenNode, ns::kWsse, "Password");
  token.password = password.text().get();
  token.passwordType = password.attribute("Type").value();
  if (pugi::xml_node nonce = ChildElement(tokenNode, ns::kWsse, "Nonce")) {
    token.hasNonce = true;
    token.nonce = nonce.text().get();
    token.nonceEncoding = nonce.attribute("EncodingType").value();
  }
  // Created belongs to the utility namespace; some clients put it in the
  // extension's one.
  pugi::xml_node created = ChildElement(tokenNode, ns::kWsu, "Created");
  if (!created) created = ChildElement(tokenNode, ns::kWsse, "Created");
  if (created) {
    token.hasCreated = true;
    token.created = created.text().get();
  }
  return token;
}

bool Understood(pugi::xml_node block) {
  std::string uri = NamespaceOf(block);
  return IsElement(block, ns::kWsse, "Security") || uri == ns::kWsa || uri == ns::kWsa10;
}

}  // namespace

std::string NamespaceOf(pugi::xml_node element) {
  return LookupPrefix(element, PrefixOf(element.name()));
}

std::string_view LocalName(const char* qualified) {
  const char* colon = std::strchr(qualified, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(qualified);
}

bool IsElement(pugi::xml_node node, const char* uri, const char* local) {
  return node.type() == pugi::node_element && LocalName(node.name()) == local &&
         NamespaceOf(node) == uri;
}

pugi::xml_node ChildElement(pugi::xml_node parent, const char* uri, const char* local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (IsElement(c, uri, local)) return c;
  }
  return {};
}

pugi::xml_node FirstElement(pugi::xml_node parent) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

std::pair<std::string, std::string> ResolveQName(pugi::xml_node context, std::string_view qname) {
  size_t colon = qname.find(':');
  std::string_view prefix =
      colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
  std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
  return {LookupPrefix(context, prefix), std::string(local)};
}

pugi::xml_attribute AttributeOf(pugi::xml_node element, const char* uri, const char* local) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (LocalName(a.name()) != local) continue;
    std::string_view prefix = PrefixOf(a.name());
    // An unprefixed attribute has no namespace; a prefixed one its prefix's.
    if (prefix.empty() ? uri == nullptr || *uri == '\0' : LookupPrefix(element, prefix) == uri)
      return a;
  }
  return {};
}

Fault SenderFault(std::vector<std::string> subcodes, std::string reason) {
  return Fault{"env:Sender", std::move(subcodes), std::move(reason)};
}

Fault ReceiverFault(std::vector<std::string> subcodes, std::string reason) {
  return Fault{"env:Receiver", std::move(subcodes), std::move(reason)};
}

bool ParseSoapRequest(std::string_view text, SoapRequest* request, Fault* fault) {
  if (text.size() > kMaxBody) {
    *fault = SenderFault({"ter:InvalidArgs"}, "request too large");
    return false;
  }
  // parse_doctype keeps a document type declaration as a node, so that it
  // is seen and refused; pugixml expands no entity but the five predefined
  // ones and character references.
  const unsigned options = pugi::parse_default | pugi::parse_doctype;
  pugi::xml_parse_result parsed =
      request->document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    *fault = SenderFault({"ter:WellFormed"},
                         std::string("not well-formed XML: ") + parsed.description());
    return false;
  }
  for (pugi::xml_node n = request->document.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) {
      *fault = SenderFault({"ter:WellFormed"}, "a document type declaration is not accepted");
      return false;
    }
  }
  pugi::xml_node envelope = request->document.document_element();
  if (!IsElement(envelope, ns::kSoap12, "Envelope")) {
    *fault = Fault{"env:VersionMismatch", {}, "a SOAP 1.2 envelope is expected"};
    return false;
  }
  request->envelope = envelope;
  request->header = ChildElement(envelope, ns::kSoap12, "Header");
  pugi::xml_node body = ChildElement(envelope, ns::kSoap12, "Body");
  request->operation = FirstElement(body);
  if (!request->operation) {
    *fault = SenderFault({"ter:InvalidArgs"}, "the body holds no operation");
    return false;
  }
  request->operationUri = NamespaceOf(request->operation);
  request->operationName = std::string(LocalName(request->operation.name()));
  for (pugi::xml_node block = FirstElement(request->header); block; block = block.next_sibling()) {
    if (block.type() != pugi::node_element) continue;
    if (IsElement(block, ns::kWsse, "Security") && !request->token)
      request->token = ReadToken(block);
    if (IsTrue(AttributeOf(block, ns::kSoap12, "mustUnderstand").value()) && !Understood(block)) {
      *fault =
          Fault{"env:MustUnderstand", {}, std::string("header not understood: ") + block.name()};
      return false;
    }
  }
  return true;
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Envelope(std::string_view body, std::string_view header) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
      " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
      " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
      " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
      " xmlns:ter=\"http://www.onvif.org/ver10/error\""
      " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
      " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
      " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">";
  if (!header.empty()) {
    out += "<env:Header>";
    out += header;
    out += "</env:Header>";
  }
  out += "<env:Body>";
  out += body;
  out += "</env:Body></env:Envelope>\n";
  return out;
}

std::string FaultEnvelope(const Fault& fault) {
  std::string code = "<env:Code><env:Value>" + fault.code + "</env:Value>";
  std::string closing = "</env:Code>";
  for (const std::string& sub : fault.subcodes) {
    code += "<env:Subcode><env:Value>" + sub + "</env:Value>";
    closing = "</env:Subcode>" + closing;
  }
  return Envelope("<env:Fault>" + code + closing + "<env:Reason><env:Text xml:lang=\"en\">" +
                  XmlEscape(fault.reason) + "</env:Text></env:Reason></env:Fault>");
}

}  // namespace tarvex::onvif
