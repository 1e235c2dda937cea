// SPDX-License-Identifier: Apache-2.0
// What the tool prints: whole lines on standard output from any thread,
// notices on standard error, and JSON records (every type is described in
// docs/json.md, which the tests check every printed line against).
#ifndef TARVEX_TOOLS_OUTPUT_H
#define TARVEX_TOOLS_OUTPUT_H

#include <cstdint>
#include <string>

#include "wire/json.h"
#include "wire/printable.h"

namespace tarvex::cli {

// Prints one line on standard output and flushes it. Once a write has
// failed (a closed pipe: SIGPIPE is ignored) nothing more is printed and
// OutputClosed() is true; the running command then ends as on Ctrl-C.
void PrintLine(const std::string& line);
bool OutputClosed();

// `text` in lines of at most `width` columns, broken between words; each
// line after the first starts with `indent`. A word longer than the width
// has a line of its own.
std::string Wrapped(const std::string& text, size_t width, const std::string& indent = "");

// "tarvex: " + message on standard error, made printable line by line.
void Notice(const std::string& message);

// One JSON object a line: {"type":TYPE, members...}.
class JsonRecord {
 public:
  explicit JsonRecord(const char* type);
  JsonRecord& Text(const char* key, const std::string& value);
  JsonRecord& Int(const char* key, long long value);
  JsonRecord& Bool(const char* key, bool value);
  // Seconds, to the microsecond.
  JsonRecord& Time(const char* key, double seconds);
  // Any value: an array, an object, null.
  JsonRecord& Value(const char* key, Json value);
  // The record itself, for functions that add members of their own.
  Json& json() { return json_; }
  const Json& json() const { return json_; }
  std::string str() const { return JsonText(json_); }

 private:
  Json json_;
};

// An `event` record: {"type":"event","event":NAME, ...}; docs/json.md
// lists the names.
JsonRecord EventRecord(const char* name);
// The record when `json`, else the text; on standard output.
void PrintEither(bool json, const JsonRecord& record, const std::string& text);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_OUTPUT_H
