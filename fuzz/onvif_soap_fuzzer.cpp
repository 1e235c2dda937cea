// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as the body of an ONVIF request: the SOAP reader (XML,
// namespaces, the security header) and the whole service behind it, with
// users configured so that the token check runs too. An input whose first
// line starts "Digest " gives that line as the Authorization header, so
// that the HTTP Digest reader runs as well. Every answer is a whole XML
// document, a success only with status 200 and a fault only with 400, 401
// (then with challenges) or 500, and the backend is only reached with
// values in range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "onvif/service.h"

namespace {

using namespace tarvex::onvif;

class CheckingBackend : public PtzBackend {
 public:
  std::vector<Camera> Cameras() const override {
    return {{"Lobby", "cam1", 9, "SN"}, {"Gate", "cam2", -1, ""}};
  }
  Outcome Move(const std::string& id, const MoveOrder& order) override {
    FUZZ_CHECK(Known(id));
    FUZZ_CHECK(!order.panTilt || (*order.panTilt >= 0 && *order.panTilt <= 8));
    FUZZ_CHECK(!order.zoom || *order.zoom == 0 || *order.zoom == 10 || *order.zoom == 11);
    if (order.speedWord) {
      FUZZ_CHECK((*order.speedWord & 0xFF) <= 100 && (*order.speedWord >> 8) <= 100);
    }
    FUZZ_CHECK(!order.timeout || order.timeout->count() >= 100);
    return {};
  }
  Outcome Stop(const std::string& id, unsigned groups) override {
    FUZZ_CHECK(Known(id) && groups != 0 && groups <= 3);
    return {};
  }
  Outcome Preset(const std::string& id, PresetAction, int number) override {
    FUZZ_CHECK(Known(id) && number >= 0 && number <= 255);
    return {};
  }
  unsigned Moving(const std::string& id) const override {
    FUZZ_CHECK(Known(id));
    return 0;
  }

 private:
  static bool Known(const std::string& id) { return id == "cam1" || id == "cam2"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CheckingBackend backend;
  static PresetBook book;  // in memory
  static OnvifService open(backend, book, ServiceOptions{});
  static OnvifService guarded(backend, book, [] {
    ServiceOptions o;
    o.users = Users{{"admin", "pw"}};
    return o;
  }());
  std::string_view body(reinterpret_cast<const char*>(data), size);
  RequestContext context("127.0.0.1:8000");
  if (body.rfind("Digest ", 0) == 0) {
    size_t end = body.find('\n');
    context.authorization = std::string(body.substr(0, end));
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
  }
  for (OnvifService* service : {&open, &guarded}) {
    Reply reply = service->Handle(body, context);
    pugi::xml_document doc;
    FUZZ_CHECK(doc.load_buffer(reply.body.data(), reply.body.size()));
    bool fault = reply.body.find("<env:Fault>") != std::string::npos;
    FUZZ_CHECK(fault ? (reply.status == 400 || reply.status == 401 || reply.status == 500)
                     : reply.status == 200);
    FUZZ_CHECK((reply.status == 401) == !reply.challenges.empty());
  }
  return 0;
}
