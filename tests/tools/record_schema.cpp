// SPDX-License-Identifier: Apache-2.0
#include "record_schema.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

namespace tarvex::testing {

namespace {

using nlohmann::json;

std::vector<std::string> Backticked(const std::string& text) {
  std::vector<std::string> names;
  static const std::regex name("`([a-z_0-9]+)`");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

const char* KindName(const json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

bool Fits(const json& value, const RecordSchema::KeyType& type) {
  if (type.base == "any") return true;
  if (value.is_null()) return type.nullable;
  const std::string kind = KindName(value);
  if (type.base == "number" || type.base == "seconds") return kind == "number" || kind == "integer";
  if (type.base == "map") return kind == "object";
  return kind == type.base;
}

// The line as JSON, and the keys that stand twice in one object of it (the
// parsed value keeps only one of them).
json ParseCountingKeys(const std::string& line, std::vector<std::string>* twice) {
  std::vector<std::set<std::string>> open;
  const json::parser_callback_t note = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    if (event == json::parse_event_t::object_end) open.pop_back();
    if (event == json::parse_event_t::key && !open.back().insert(parsed.get<std::string>()).second)
      twice->push_back(parsed.get<std::string>());
    return true;
  };
  return json::parse(line, note);
}

// Each member whose value is a number: its key and the number as the line
// writes it (the parsed value has lost how it was written).
std::vector<std::pair<std::string, std::string>> NumberTexts(const std::string& line) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string last;  // the last string read: a key when a colon follows
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      last = line.substr(i + 1, end - i - 1);
      i = end;
    } else if (line[i] == ':') {
      const size_t at = line.find_first_not_of(' ', i + 1);
      if (at == std::string::npos || line.find_first_of("-0123456789", at) != at) continue;
      const size_t end = line.find_first_not_of("-+.eE0123456789", at);
      out.emplace_back(last, line.substr(at, end - at));
    }
  }
  return out;
}

}  // namespace

RecordSchema::RecordSchema(const std::string& path) {
  std::ifstream in(path);
  if (!in) problems_.push_back("cannot read " + path);
  static const std::regex keyRow(R"(^\| `([a-z_0-9]+)` \| ([a-z]+)( or null)? \|)");
  static const std::regex eventRow(R"(^\| `([a-z_]+)` \| ([^|]*) \|)");
  static const std::regex heading(R"(^### `([a-z_]+)`)");
  std::string line;
  std::string section;
  std::string* listing = nullptr;  // the Always: or Sometimes: text being read
  std::string always;
  std::string sometimes;
  bool inKeys = false;
  bool inRecords = false;
  bool inExample = false;
  auto closeSection = [&] {
    if (section.empty()) return;
    Keys shape;
    for (const std::string& key : Backticked(always)) shape.always.insert(key);
    for (const std::string& key : Backticked(sometimes)) shape.sometimes.insert(key);
    records_[section] = shape;
  };
  while (std::getline(in, line)) {
    std::smatch match;
    if (line.rfind("## ", 0) == 0) {
      inKeys = line == "## Keys";
      inRecords = line == "## Records";
    }
    if (inKeys && std::regex_search(line, match, keyRow)) {
      if (keys_.count(match[1]) != 0)
        problems_.push_back("key " + match[1].str() + " is in the table twice");
      keys_[match[1]] = KeyType{match[2], match[3].matched};
      continue;
    }
    if (!inRecords) continue;
    if (std::regex_search(line, match, heading)) {
      closeSection();
      section = match[1];
      always.clear();
      sometimes.clear();
      listing = nullptr;
      continue;
    }
    if (section.empty()) continue;
    if (line == "```json" || line == "```") {
      inExample = line == "```json";
      continue;
    }
    if (inExample) {
      examples_.emplace_back(section, line);
      continue;
    }
    if (line.rfind("Always:", 0) == 0) listing = &always;
    if (line.rfind("Sometimes:", 0) == 0) listing = &sometimes;
    if (line.empty()) listing = nullptr;
    if (listing != nullptr) {
      *listing += line + " ";
      continue;
    }
    if (section == "event" && std::regex_search(line, match, eventRow) && match[1] != "Event") {
      const std::vector<std::string> names = Backticked(match[2]);
      events_[match[1]] = std::set<std::string>(names.begin(), names.end());
    }
  }
  closeSection();
  for (const auto& [type, shape] : records_)
    for (const std::set<std::string>* listed : {&shape.always, &shape.sometimes})
      for (const std::string& key : *listed)
        if (keys_.count(key) == 0)
          problems_.push_back(type + " lists " + key + ", which the key table lacks");
  for (const auto& [name, listed] : events_)
    for (const std::string& key : listed)
      if (keys_.count(key) == 0)
        problems_.push_back("event " + name + " lists " + key + ", not in the key table");
}

namespace {

void CheckMembers(const RecordSchema& schema, const json& object, const std::string& where,
                  std::vector<std::string>* out);

// A value under `key`: of the key's type, and what is inside it of theirs.
void CheckValue(const RecordSchema& schema, const std::string& key, const json& value,
                const std::string& where, std::vector<std::string>* out) {
  const auto type = schema.keys().find(key);
  if (type == schema.keys().end()) {
    out->push_back(where + ": key " + key + " is not documented");
    return;
  }
  if (!Fits(value, type->second)) {
    out->push_back(where + ": " + key + " is " + KindName(value) + ", documented as " +
                   type->second.base + (type->second.nullable ? " or null" : ""));
    return;
  }
  if (type->second.base == "any") return;
  const std::string inner = where + "." + key;
  if (value.is_array()) {
    for (const json& item : value)
      if (item.is_object()) CheckMembers(schema, item, inner, out);
  } else if (type->second.base == "map") {
    for (const auto& [name, item] : value.items())
      if (item.is_object()) CheckMembers(schema, item, inner + "." + name, out);
  } else if (value.is_object()) {
    CheckMembers(schema, value, inner, out);
  }
}

void CheckMembers(const RecordSchema& schema, const json& object, const std::string& where,
                  std::vector<std::string>* out) {
  for (const auto& [key, value] : object.items()) CheckValue(schema, key, value, where, out);
}

}  // namespace

std::vector<std::string> RecordSchema::Check(const std::string& line,
                                             std::set<std::string>* seen) const {
  std::set<std::string> ignored;
  if (seen == nullptr) seen = &ignored;
  std::vector<std::string> twice;
  json record;
  try {
    record = ParseCountingKeys(line, &twice);
  } catch (const json::exception& error) {
    return {"not JSON: " + std::string(error.what())};
  }
  if (!record.is_object()) return {"not an object"};
  const auto type = record.find("type");
  if (type == record.end() || !type->is_string()) return {"no type"};
  const std::string name = type->get<std::string>();
  const auto shape = records_.find(name);
  if (shape == records_.end()) return {"undocumented type " + name};
  std::set<std::string> allowed = shape->second.always;
  allowed.insert(shape->second.sometimes.begin(), shape->second.sometimes.end());
  std::string where = name;
  if (name == "event") {
    const auto named = record.find("event");
    const std::string event =
        named != record.end() && named->is_string() ? named->get<std::string>() : "";
    const auto keys = events_.find(event);
    if (keys == events_.end()) return {"undocumented event " + (event.empty() ? "(none)" : event)};
    allowed.insert(keys->second.begin(), keys->second.end());
    where += " " + event;
    seen->insert("event:" + event);
  }
  seen->insert(name);
  std::vector<std::string> out;
  for (const std::string& key : shape->second.always)
    if (!record.contains(key)) out.push_back(where + ": lacks " + key);
  for (const std::string& key : twice) out.push_back(where + ": " + key + " twice");
  for (const auto& [key, value] : record.items())
    if (allowed.count(key) == 0) out.push_back(where + ": " + key + " is not listed for it");
  CheckMembers(*this, record, where, &out);
  static const std::regex sixDecimals(R"(-?[0-9]+\.[0-9]{6})");
  for (const auto& [key, text] : NumberTexts(line)) {
    const auto found = keys_.find(key);
    if (found != keys_.end() && found->second.base == "seconds" &&
        !std::regex_match(text, sixDecimals))
      out.push_back(where + ": " + key + " is " + text + ", not seconds to six decimals");
  }
  return out;
}

}  // namespace tarvex::testing
