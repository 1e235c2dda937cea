// SPDX-License-Identifier: Apache-2.0
// The JSON value every record is built from: an object keeps its members
// in the order they were added, so that `type` leads each record as
// docs/json.md shows it.
#ifndef TARVEX_TOOLS_WIRE_JSON_H
#define TARVEX_TOOLS_WIRE_JSON_H

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvex::cli {

using Json = nlohmann::ordered_json;

// The keys whose numbers are seconds. They are written with six decimals,
// to the microsecond, so that a time carries no float noise
// (0.7052619999999999) and every time reads alike.
inline bool IsSecondsKey(const std::string& key) {
  return key == "time" || key == "first_time" || key == "waited";
}

// Records appended to one string by one serializer. A serializer made per
// record, as dump() makes one, reads the locale each time; on a noisy line
// that was a tenth of decode's time. Text that is not UTF-8 (a display name
// in GB18030 or Big5) has its bad bytes replaced rather than ending the run.
template <class J>
class BasicJsonWriter {
 public:
  explicit BasicJsonWriter(std::string* out)
      : out_(out),
        serializer_(nlohmann::detail::output_adapter<char>(*out), ' ',
                    J::error_handler_t::replace) {}
  void Write(const J& value) { Put(value, false); }

 private:
  void Put(const J& value, bool seconds) {
    if (value.is_object()) {
      PutObject(value);
    } else if (value.is_array()) {
      char separator = '[';
      for (const J& item : value.template get_ref<const typename J::array_t&>()) {
        out_->push_back(separator);
        separator = ',';
        Put(item, false);
      }
      if (separator == '[') out_->push_back('[');
      out_->push_back(']');
    } else if (!(seconds && value.is_number() && PutSeconds(value.template get<double>()))) {
      serializer_.dump(value, false, false, 0);
    }
  }

  void PutObject(const J& value) {
    char separator = '{';
    for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
      out_->push_back(separator);
      separator = ',';
      PutKey(key);
      out_->push_back(':');
      Put(member, IsSecondsKey(key));
    }
    if (separator == '{') out_->push_back('{');
    out_->push_back('}');
  }

  // A key the serializer would not escape goes as it is: no value made
  // for it.
  void PutKey(const std::string& key) {
    for (const char c : key) {
      if (c < 0x20 || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x7F) {
        serializer_.dump(J(key), false, false, 0);
        return;
      }
    }
    out_->push_back('"');
    out_->append(key);
    out_->push_back('"');
  }

  // From whole microseconds, so that neither the locale's decimal point
  // nor the float's last bits show.
  bool PutSeconds(double seconds) {
    if (!(std::fabs(seconds) < 1e12)) return false;
    const long long micro = std::llround(seconds * 1e6);
    const unsigned long long whole = static_cast<unsigned long long>(micro < 0 ? -micro : micro);
    char text[40];
    std::snprintf(text, sizeof text, "%s%llu.%06llu", micro < 0 ? "-" : "", whole / 1000000,
                  whole % 1000000);
    out_->append(text);
    return true;
  }

  std::string* out_;
  nlohmann::detail::serializer<J> serializer_;
};

using JsonWriter = BasicJsonWriter<Json>;

// `value` as one line of JSON, written as JsonWriter writes it.
template <class J>
std::string JsonText(const J& value) {
  std::string out;
  BasicJsonWriter<J>(&out).Write(value);
  return out;
}

// `seconds` rounded to the microsecond, the finest a record tells.
inline double JsonSeconds(double seconds) {
  return static_cast<double>(static_cast<long long>(seconds * 1e6 + (seconds < 0 ? -0.5 : 0.5))) /
         1e6;
}

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_WIRE_JSON_H
