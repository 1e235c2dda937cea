// SPDX-License-Identifier: Apache-2.0
#include "onvif/soap.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace tarvex::onvif {
namespace {

std::string_view PrefixOf(const char* qualified) {
  const char* colon = std::strchr(qualified, ':');
  return colon ? std::string_view(qualified, static_cast<size_t>(colon - qualified))
               : std::string_view();
}

}  // namespace

class NamespaceIndex {
 public:
  // One pass over the document's elements, without recursion.
  explicit NamespaceIndex(const pugi::xml_document& document) : root_(document.internal_object()) {
    pugi::xml_node n = document.first_child();
    while (n) {
      if (n.type() == pugi::node_element) Add(n);
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
      while (n && !n.next_sibling()) n = n.parent();
      if (n) n = n.next_sibling();
    }
    Registered().push_back(this);
  }
  ~NamespaceIndex() {
    auto& all = Registered();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
  // The index of the document `node` belongs to, if one was made here.
  static const NamespaceIndex* Of(pugi::xml_node node) {
    const void* root = node.root().internal_object();
    for (const NamespaceIndex* index : Registered()) {
      if (index->root_ == root) return index;
    }
    return nullptr;
  }
  // Whether `element` declares `attribute` ("xmlns:p"); its value in *uri.
  bool Declared(pugi::xml_node element, const std::string& attribute, std::string* uri) const {
    auto at = declared_.find(element.internal_object());
    if (at == declared_.end()) return false;
    auto found = at->second.find(attribute);
    if (found == at->second.end()) return false;
    *uri = found->second;
    return true;
  }

 private:
  void Add(pugi::xml_node element) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
      std::string_view name = a.name();
      if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) {
        // The first of a name, as a search of the attributes finds it.
        declared_[element.internal_object()].emplace(name, a.value());
      }
    }
  }
  // The indexes alive on this thread; a request is read and answered on
  // one thread, and holds one or two documents at a time.
  static std::vector<const NamespaceIndex*>& Registered() {
    static thread_local std::vector<const NamespaceIndex*> all;
    return all;
  }
  const void* root_;
  std::unordered_map<const void*, std::unordered_map<std::string, std::string>> declared_;
};

namespace {

// The URI bound to `prefix` (empty: the default namespace) at `node`.
std::string LookupPrefix(pugi::xml_node node, std::string_view prefix) {
  if (prefix == "xml") return ns::kXml;
  std::string wanted = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  const NamespaceIndex* index = NamespaceIndex::Of(node);
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    if (index) {
      std::string uri;
      if (index->Declared(n, wanted, &uri)) return uri;
    } else if (pugi::xml_attribute a = n.attribute(wanted.c_str())) {
      return a.value();
    }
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
    // (A prefixed one never matches a request for no namespace.)
    if (prefix.empty() ? uri == nullptr || *uri == '\0'
                       : uri != nullptr && LookupPrefix(element, prefix) == uri)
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

SoapRequest::SoapRequest() = default;
SoapRequest::~SoapRequest() = default;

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
  request->namespaces = std::make_unique<NamespaceIndex>(request->document);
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
