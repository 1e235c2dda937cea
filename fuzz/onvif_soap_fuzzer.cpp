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
    Camera lobby{"Lobby", "cam1", 9, {"rtsp://10.0.0.9/1", "", 704, 576, "H264"}, {}, 2.0};
    Camera gate{"Gate", "cam2", -1, {}, {}, 1.0};
    return {lobby, gate};
  }
  Outcome Move(const std::string& id, const MoveOrder& order) override {
    FUZZ_CHECK(Known(id));
    FUZZ_CHECK(!order.panTilt || (order.panTilt->code >= 0 && order.panTilt->code <= 8));
    FUZZ_CHECK(!order.zoom || *order.zoom == 0 || *order.zoom == 10 || *order.zoom == 11);
    if (order.panTilt) {
      const uint16_t word = order.panTilt->speedWord;
      FUZZ_CHECK((word & 0xFF) <= 100 && (word >> 8) <= 100);
    }
    FUZZ_CHECK(order.timeout.count() >= 100 && order.timeout.count() <= 3600 * 1000);
    return {};
  }
  Outcome Stop(const std::string& id, unsigned groups) override {
    FUZZ_CHECK(Known(id) && groups != 0 && groups <= 3);
    return {};
  }
  std::map<int, std::string> Presets(const std::string& id) const override {
    FUZZ_CHECK(Known(id));
    return {{0, "Door"}, {9, ""}};
  }
  Outcome Preset(const std::string& id, PresetAction, int number,
                 const std::optional<std::string>& name) override {
    FUZZ_CHECK(Known(id) && number >= -1 && number <= 255);
    FUZZ_CHECK(!name || (!name->empty() && name->size() <= 64));
    Outcome done;
    done.number = number < 0 ? 1 : number;
    return done;
  }
  unsigned Moving(const std::string& id) const override {
    FUZZ_CHECK(Known(id));
    return 0;
  }
  Outcome Configure(const std::string& id, const PtzSettings& s) override {
    FUZZ_CHECK(Known(id));
    FUZZ_CHECK(s.defaultTimeout.count() >= 100 && s.panMin < s.panMax && s.tiltMin < s.tiltMax &&
               s.zoomMin < s.zoomMax && s.panMin >= -1 && s.panMax <= 1);
    return {};
  }

 private:
  static bool Known(const std::string& id) { return id == "cam1" || id == "cam2"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CheckingBackend backend;
  static OnvifService open(backend, ServiceOptions{});
  static OnvifService guarded(backend, [] {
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
