// SPDX-License-Identifier: Apache-2.0
#include "serve_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace tarvex::testing {

namespace {

using Clock = std::chrono::steady_clock;

int Connect(const std::string& where) {
  if (where.rfind("unix:", 0) == 0) {
    const std::string path = where.substr(5);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(where.substr(4))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

ServeClient::ServeClient(const std::string& where, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while ((fd_ = Connect(where)) < 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

ServeClient::~ServeClient() { Close(); }

void ServeClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ServeClient::Write(const std::string& text) {
  size_t at = 0;
  while (fd_ >= 0 && at < text.size()) {
    const ssize_t n = ::send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

bool ServeClient::ReadLine(std::string* line, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      lines_.push_back(*line);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

json ServeClient::NextReply(int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (!ReadLine(&line, static_cast<int>(std::max<long long>(left, 0)))) return nullptr;
    json record = json::parse(line, nullptr, false);
    if (record.is_discarded()) return nullptr;
    if (record.value("type", "") == "event") {
      events_.push_back(record);
      continue;
    }
    return record;
  }
}

json ServeClient::Call(json request, int timeoutMs) {
  if (!request.contains("id")) request["id"] = nextId_++;
  Write(request.dump() + "\n");
  return NextReply(timeoutMs);
}

json ServeClient::NextEvent(const std::string& name, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (name.empty() || events_[i].value("event", "") == name) {
        json event = events_[i];
        events_.erase(events_.begin() + static_cast<long>(i));
        return event;
      }
    }
    std::string line;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (!ReadLine(&line, static_cast<int>(std::max<long long>(left, 0)))) return nullptr;
    json record = json::parse(line, nullptr, false);
    if (!record.is_discarded() && record.value("type", "") == "event") events_.push_back(record);
  }
}

// --- docs/serve.md -------------------------------------------------------

namespace {

struct Shape {
  std::set<std::string> always;
  std::set<std::string> sometimes;
};

struct ServeSchema {
  std::map<std::string, std::string> keys;  // name: type
  std::map<std::string, Shape> records;
  std::map<std::string, std::set<std::string>> events;
  std::vector<std::string> examples;
  std::vector<std::string> problems;
};

std::vector<std::string> Backticked(const std::string& text) {
  std::vector<std::string> names;
  static const std::regex name("`([a-z_0-9]+)`");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

ServeSchema ReadServeSchema() {
  ServeSchema schema;
  std::ifstream in(TARVEX_SERVE_DOC);
  if (!in) schema.problems.push_back("cannot read " TARVEX_SERVE_DOC);
  static const std::regex keyRow(R"(^\| `([a-z_0-9]+)` \| ([a-z]+) \|)");
  static const std::regex eventRow(R"(^\| `([a-z_]+)` \| ([^|]*) \|)");
  static const std::regex heading(R"(^### `([a-z_]+)`)");
  std::string line, section, always, sometimes;
  std::string* listing = nullptr;
  bool inKeys = false, inRecords = false, inExample = false;
  auto close = [&] {
    if (section.empty()) return;
    Shape shape;
    for (const std::string& key : Backticked(always)) shape.always.insert(key);
    for (const std::string& key : Backticked(sometimes)) shape.sometimes.insert(key);
    schema.records[section] = shape;
  };
  while (std::getline(in, line)) {
    std::smatch match;
    if (line.rfind("## ", 0) == 0) {
      inKeys = line == "## Keys";
      inRecords = line == "## Records";
    }
    if (inKeys && std::regex_search(line, match, keyRow)) {
      schema.keys[match[1]] = match[2];
      continue;
    }
    if (!inRecords) continue;
    if (std::regex_search(line, match, heading)) {
      close();
      section = match[1];
      always.clear();
      sometimes.clear();
      listing = nullptr;
      continue;
    }
    if (line == "```json" || line == "```") {
      inExample = line == "```json";
      continue;
    }
    if (inExample) {
      schema.examples.push_back(line);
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
      const std::vector<std::string> keys = Backticked(match[2]);
      schema.events[match[1]] = std::set<std::string>(keys.begin(), keys.end());
    }
  }
  close();
  for (const auto& [type, shape] : schema.records)
    for (const auto* keys : {&shape.always, &shape.sometimes})
      for (const std::string& key : *keys)
        if (schema.keys.count(key) == 0)
          schema.problems.push_back(type + " lists " + key + ", which the key table lacks");
  for (const auto& [name, keys] : schema.events)
    for (const std::string& key : keys)
      if (schema.keys.count(key) == 0)
        schema.problems.push_back("event " + name + " lists " + key + ", not in the key table");
  return schema;
}

const ServeSchema& Schema() {
  static const ServeSchema schema = ReadServeSchema();
  return schema;
}

bool Fits(const json& value, const std::string& type) {
  if (type == "any") return true;
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return false;
}

void CheckMembers(const json& object, const std::string& where, std::vector<std::string>* out) {
  for (const auto& [key, value] : object.items()) {
    const auto type = Schema().keys.find(key);
    if (type == Schema().keys.end()) {
      out->push_back(where + ": key " + key + " is not documented");
      continue;
    }
    if (!Fits(value, type->second)) out->push_back(where + ": " + key + " is not " + type->second);
    if (value.is_array())
      for (const json& item : value)
        if (item.is_object()) CheckMembers(item, where + "." + key, out);
  }
}

}  // namespace

std::vector<std::string> CheckServeRecord(const std::string& line) {
  const json record = json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return {"not a JSON object: " + line};
  const std::string type = record.value("type", "");
  const auto shape = Schema().records.find(type);
  if (shape == Schema().records.end()) return {"undocumented type " + type + ": " + line};
  std::set<std::string> allowed = shape->second.always;
  allowed.insert(shape->second.sometimes.begin(), shape->second.sometimes.end());
  std::string where = type;
  if (type == "event") {
    const std::string name = record.value("event", "");
    const auto event = Schema().events.find(name);
    if (event == Schema().events.end()) return {"undocumented event " + name};
    allowed.insert(event->second.begin(), event->second.end());
    where += " " + name;
  }
  std::vector<std::string> out;
  for (const std::string& key : shape->second.always)
    if (!record.contains(key)) out.push_back(where + ": lacks " + key);
  for (const auto& [key, value] : record.items())
    if (allowed.count(key) == 0) out.push_back(where + ": " + key + " is not listed for it");
  CheckMembers(record, where, &out);
  return out;
}

std::vector<std::string> CheckServeDocument() {
  std::vector<std::string> out = Schema().problems;
  if (Schema().records.size() < 3) out.push_back("docs/serve.md lacks its records");
  for (const std::string& example : Schema().examples)
    for (const std::string& problem : CheckServeRecord(example))
      out.push_back("example " + example + ": " + problem);
  return out;
}

}  // namespace tarvex::testing
