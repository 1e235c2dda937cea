// SPDX-License-Identifier: Apache-2.0
#include "serve/server_link.h"

#include <fstream>
#include <sstream>

#include "wire/errors.h"

namespace tarvex::cli::serve {

using nlohmann::json;

namespace {

Endpoint EndpointOf(const std::string& where) {
  const std::string tcp = "tcp://";
  if (where.rfind(tcp, 0) == 0) {
    try {
      return Endpoint(ParseTcpAddress(where.substr(tcp.size())));
    } catch (const UsageError& error) {
      throw UsageError("--server " + where + ": " + error.what());
    }
  }
  return LocalEndpoint(where);
}

}  // namespace

std::string ReadTokenFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunError("cannot read the token file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string token = text.str();
  const size_t end = token.find_first_of("\r\n");
  if (end != std::string::npos) token.erase(end);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
  if (token.empty()) throw RunError("the token file " + path + " is empty");
  return token;
}

ServerLink::ServerLink(const std::string& where, std::string token)
    : socket_(io_), where_(where), token_(std::move(token)) {
  const Endpoint endpoint = EndpointOf(where);
  asio::error_code failure;
  socket_.connect(endpoint, failure);
  if (failure)
    throw RunError("cannot reach the server at " + where + ": " + failure.message() +
                   " (is `tarvex serve` running?)");
}

ServerLink::~ServerLink() {
  asio::error_code ignored;
  socket_.close(ignored);
}

bool ServerLink::ReadLine(std::string* line, int timeoutMs) {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    bool done = false;
    asio::error_code error;
    size_t got = 0;
    char chunk[4096];
    socket_.async_read_some(asio::buffer(chunk), [&](asio::error_code e, size_t n) {
      error = e;
      got = n;
      done = true;
    });
    io_.restart();
    io_.run_for(std::chrono::milliseconds(timeoutMs));
    if (!done) {
      socket_.cancel();
      io_.restart();
      io_.run();
      if (got > 0) buffer_.append(chunk, got);
      return false;
    }
    if (error) throw RunError("the server at " + where_ + " closed the connection");
    buffer_.append(chunk, got);
  }
}

json ServerLink::Call(json request, int timeoutMs) {
  const long long id = nextId_++;
  request["id"] = id;
  if (!token_.empty()) request["token"] = token_;
  const std::string text = request.dump() + "\n";
  asio::error_code failure;
  asio::write(socket_, asio::buffer(text), failure);
  if (failure) throw RunError("cannot write to the server at " + where_ + ": " + failure.message());
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    std::string line;
    if (left <= 0 || !ReadLine(&line, static_cast<int>(left)))
      throw RunError("the server at " + where_ + " did not answer in time");
    const json record = json::parse(line, nullptr, false);
    if (record.is_discarded()) continue;
    if (record.value("type", "") == "event") {
      if (handler_) handler_(record);
      continue;
    }
    if (!record.contains("id") || record["id"] != id) continue;
    if (record.value("type", "") == "error")
      throw RunError("the server refused: " + record.value("message", std::string("an error")));
    return record;
  }
}

bool ServerLink::Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return true;
    std::string line;
    try {
      if (!ReadLine(&line, static_cast<int>(left))) return true;
    } catch (const RunError&) {
      return false;
    }
    const json record = json::parse(line, nullptr, false);
    if (!record.is_discarded() && record.value("type", "") == "event" && handler_) handler_(record);
  }
}

}  // namespace tarvex::cli::serve
