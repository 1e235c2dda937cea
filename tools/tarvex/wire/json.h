// SPDX-License-Identifier: Apache-2.0
// The JSON value every record is built from: an object keeps its members
// in the order they were added, so that `type` leads each record as
// docs/json.md shows it.
#ifndef TARVEX_TOOLS_WIRE_JSON_H
#define TARVEX_TOOLS_WIRE_JSON_H

#include <nlohmann/json.hpp>
#include <string>

namespace tarvex::cli {

using Json = nlohmann::ordered_json;

// `value` as one line of JSON. Text that is not UTF-8 (a display name in
// GB18030 or Big5) has its bad bytes replaced rather than ending the run.
inline std::string JsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Records appended to one string by one serializer. A serializer made per
// record, as dump() makes one, reads the locale each time; on a noisy line
// that was a tenth of decode's time.
class JsonWriter {
 public:
  explicit JsonWriter(std::string* out)
      : serializer_(nlohmann::detail::output_adapter<char>(*out), ' ',
                    Json::error_handler_t::replace) {}
  void Write(const Json& value) { serializer_.dump(value, false, false, 0); }

 private:
  nlohmann::detail::serializer<Json> serializer_;
};

// `seconds` rounded to the microsecond, the finest a record tells.
inline double JsonSeconds(double seconds) {
  return static_cast<double>(static_cast<long long>(seconds * 1e6 + (seconds < 0 ? -0.5 : 0.5))) /
         1e6;
}

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_WIRE_JSON_H
