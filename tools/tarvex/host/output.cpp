#include "host/output.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "wire/decode.h"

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

namespace {

// Every byte that is not printable ASCII as an escape; a backslash too
// when `backslash`, so that what a user typed reads back unambiguously.
std::string Escaped(const std::string& text, bool backslash) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' && backslash) {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Printable(const std::string& text) { return Escaped(text, true); }

std::string Quoted(const std::string& text) { return "'" + Printable(text) + "'"; }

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

JsonRecord::JsonRecord(const char* type) : text_("{\"type\":" + JsonString(type)) {}

void JsonRecord::Key(const char* key) { text_ += "," + JsonString(key) + ":"; }

JsonRecord& JsonRecord::Text(const char* key, const std::string& value) {
  Key(key);
  text_ += JsonString(value);
  return *this;
}

JsonRecord& JsonRecord::Int(const char* key, long long value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonRecord& JsonRecord::Bool(const char* key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonRecord& JsonRecord::Time(const char* key, double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  Key(key);
  text_ += text;
  return *this;
}

JsonRecord& JsonRecord::Raw(const char* key, const std::string& json) {
  Key(key);
  text_ += json;
  return *this;
}

JsonRecord& JsonRecord::Members(const std::string& members) {
  if (!members.empty()) text_ += "," + members;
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

}  // namespace tarvex::cli
