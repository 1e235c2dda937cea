// SPDX-License-Identifier: Apache-2.0
#include "host/output.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>

namespace tarvex::cli {

namespace {

std::mutex outputMutex;
std::atomic<bool> outputClosed{false};

}  // namespace

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(outputMutex);
  if (outputClosed.load()) return;
  if (std::fputs(line.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF ||
      std::fflush(stdout) != 0) {
    outputClosed.store(true);
  }
}

bool OutputClosed() { return outputClosed.load(); }

void Notice(const std::string& message) {
  // Lines of a message stay lines; what is inside them is made printable.
  std::string out = "tarvex: ";
  size_t start = 0;
  for (;;) {
    const size_t end = message.find('\n', start);
    out += Escaped(message.substr(start, end - start), false);
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  out += '\n';
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

JsonRecord::JsonRecord(const char* type) : json_(Json::object()) { json_["type"] = type; }

JsonRecord& JsonRecord::Text(const char* key, const std::string& value) {
  json_[key] = value;
  return *this;
}

JsonRecord& JsonRecord::Int(const char* key, long long value) {
  json_[key] = value;
  return *this;
}

JsonRecord& JsonRecord::Bool(const char* key, bool value) {
  json_[key] = value;
  return *this;
}

JsonRecord& JsonRecord::Time(const char* key, double seconds) {
  json_[key] = JsonSeconds(seconds);
  return *this;
}

JsonRecord& JsonRecord::Value(const char* key, Json value) {
  json_[key] = std::move(value);
  return *this;
}

JsonRecord EventRecord(const char* name) {
  JsonRecord record("event");
  record.Text("event", name);
  return record;
}

void PrintEither(bool json, const JsonRecord& record, const std::string& text) {
  PrintLine(json ? record.str() : text);
}

std::string Wrapped(const std::string& text, size_t width, const std::string& indent) {
  std::istringstream words(text);
  std::string out;
  std::string line;
  std::string word;
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += (out.empty() ? "" : "\n" + indent) + line;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += (out.empty() ? "" : "\n" + indent) + line;
  return out;
}

}  // namespace tarvex::cli
