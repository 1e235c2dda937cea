// SPDX-License-Identifier: Apache-2.0
#include "serve/json_front.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "host/output.h"
#include "host/session.h"
#include "panel/panel_files.h"
#include "serve/camera_state.h"
#include "serve/endpoints.h"
#include "serve/http.h"
#include "serve/operations.h"
#include "serve/out_buffer.h"
#include "serve/tls_front.h"
#include "serve/websocket.h"
#include "wire/code_table.h"
#include "wire/command_words.h"
#include "wire/json.h"

namespace tarvex::cli::serve {

using nlohmann::json;

namespace {

constexpr size_t kMaxRequest = 64 * 1024;
// Nesting a request may have; its id takes at most kMaxIdDepth of it.
constexpr int kMaxDepth = 16;
constexpr size_t kMaxIdDepth = 8;
constexpr size_t kMaxIdBytes = 1024;
// Commands one `command` string may hold.
constexpr size_t kMaxSteps = 64;
// Every byte the server holds for one client counts against this: its
// request so far, what waits to be sent, the client itself.
constexpr size_t kClientBound = 1 << 20;
// Events stop short of the bound, so that the answers still fit.
constexpr size_t kEventBound = kClientBound * 3 / 4;
// A client with this much unsent is not read meanwhile: its requests wait
// in the system's buffers, then in its own.
constexpr size_t kReadPause = 64 * 1024;
// A client that fell behind has caught up once this little waits.
constexpr size_t kCaughtUp = kEventBound / 4;
// Pieces of one gather write.
constexpr size_t kGather = 64;
// A TCP client refused its token this many times is closed.
constexpr int kMaxRefusals = 3;
// Freed memory goes back to the system this long after clients leave.
constexpr auto kTrimDelay = std::chrono::seconds(1);
constexpr size_t kMaxPresetName = 64;

// The TCP address a generic endpoint holds; none for a Unix socket's.
std::optional<asio::ip::tcp::endpoint> TcpEndpointOf(const Endpoint& endpoint) {
  const int family = endpoint.protocol().family();
  asio::ip::tcp::endpoint tcp;
  if ((family != AF_INET && family != AF_INET6) || endpoint.size() > tcp.capacity())
    return std::nullopt;
  std::memcpy(tcp.data(), endpoint.data(), endpoint.size());
  tcp.resize(endpoint.size());
  return tcp;
}

class JsonFrontEnd;

// One connected client: reads request lines, writes answer and event lines.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // How requests and answers are carried: a line each, or (after an HTTP
  // opening handshake) a WebSocket text message each.
  enum class Transport { kLines, kHttp, kWebSocket };
  Client(JsonFrontEnd* server, Socket socket, uint64_t id, bool needsToken, std::string peer,
         Transport transport)
      : server_(server),
        socket_(std::move(socket)),
        id_(id),
        needsToken_(needsToken),
        peer_(std::move(peer)),
        transport_(transport) {}

  void Start() {
    // Writes that would wait come back, so that Send can try the socket
    // first.
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
    Read();
  }
  // Queues one line. An event is left out (and counted) while the client
  // is far behind; an answer past the bound ends the connection.
  void Send(std::string_view line, bool isEvent);
  void SendMessage(std::string_view text, bool isEvent);
  bool Admit(size_t bytes, bool isEvent);
  // Ends the connection once what waits is sent; nothing more is read.
  void CloseWhenSent();
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
    // A delayed answer must not keep the server's loop alive at shutdown.
    if (delay_) delay_->cancel();
  }
  // Counts a refused token; true at the last one allowed.
  bool Refused() { return ++refusals_ >= kMaxRefusals; }

  uint64_t id() const { return id_; }
  bool needsToken() const { return needsToken_; }
  const std::string& peer() const { return peer_; }
  // "unix", "tcp" or "websocket", as the `clients` operation names it.
  std::string TransportName() const {
    if (transport_ != Transport::kLines) return "websocket";
    return peer_ == "unix" ? "unix" : "tcp";
  }
  // An HTTP connection is a client once it is a WebSocket: a request for
  // a file of the page is none.
  bool IsClient() const { return transport_ != Transport::kHttp; }
  bool subscribed = false;
  // Who logged in on this connection; none without a login.
  std::optional<std::string> user;
  bool viewOnly = false;
  std::string session;  // the login's session id
  // A WebSocket opened with a live session: its requests need no token.
  void LoggedIn(const login::Sessions::Session& login) {
    user = login.user;
    viewOnly = login.viewOnly;
    session = login.id;
    needsToken_ = false;
  }
  // Its session ended (logged out, expired): the page hears why.
  void SessionEnded() { CloseWebSocket(ws::kClosePolicy); }

 private:
  void Read();
  void TakeBytes();
  // Each takes what it can of buffer_; false once it needs more bytes.
  bool TakeLine();
  bool TakeHead();
  bool TakeBody();
  // Answers the request read; keeps the connection for the next one
  // unless the answer or the request says otherwise.
  void AnswerHttp();
  void SendHttp(const http::Response& response);
  bool TakeFrame();
  void OnFrame(ws::Frame frame);
  // Sends a close frame with `code` and ends once it is out.
  void CloseWebSocket(uint16_t code);
  // A message over kMaxRequest: its error, and the rest of it skipped.
  void TooLong(bool moreFollows);
  // Queues bytes as they are, counted against the bound as an answer.
  void SendRaw(std::string_view bytes);
  void Write();
  void Wrote(const asio::error_code& error, size_t bytes);
  // The connection is over: closed, its memory freed, the server told.
  void End();
  void EndSoon();
  bool Paused() const { return out_.Size() > kReadPause || heldBack_; }
  // What the client holds, as allocated, once `more` bytes are queued.
  size_t HeldAfter(size_t more) const {
    return sizeof(*this) + pending_.capacity() + message_.capacity() + out_.HeldAfter(more);
  }

  JsonFrontEnd* server_;
  Socket socket_;
  uint64_t id_;
  bool needsToken_;
  std::string peer_;
  std::array<char, 4096> buffer_{};
  size_t taken_ = 0;   // buffer_ up to here is taken,
  size_t filled_ = 0;  // and up to here was read
  std::string pending_;
  bool skipping_ = false;  // the rest of a line over kMaxRequest
  OutBuffer out_;
  uint64_t skipped_ = 0;  // events left out since the client fell behind
  int refusals_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool ending_ = false;
  bool closed_ = false;
  Transport transport_;
  std::string message_;  // a fragmented WebSocket message so far
  bool inMessage_ = false;
  bool skippingMessage_ = false;          // the rest of a message over kMaxRequest
  uint64_t skipLeft_ = 0;                 // bytes of a frame's payload still to skip
  std::optional<http::Request> request_;  // an HTTP request whose body is read
  bool heldBack_ = false;                 // an answer waits out its delay
  std::unique_ptr<asio::steady_timer> delay_;
};

class JsonFrontEnd : public FrontEnd, public ServerAccess::EventSink {
 public:
  JsonFrontEnd(const ServerOptions& options, const HostModule& module)
      : options_(options), module_(module), gate_(options.panel) {}

  void Start(ServerAccess& server) override;
  void Stop() override;
  bool Listening() const override {
    return std::any_of(clients_.begin(), clients_.end(),
                       [](const auto& entry) { return entry.second->subscribed; });
  }
  void Event(const json& event) override { Broadcast(event); }

  // From the clients.
  void OnLine(const std::shared_ptr<Client>& client, const std::string& line);
  void OnTooLong(const std::shared_ptr<Client>& client);
  void OnClosed(const std::shared_ptr<Client>& client);
  // The client is one now (at once, or once its WebSocket opened).
  void OnJoined(const std::shared_ptr<Client>& client);
  http::Response OnHttp(const std::shared_ptr<Client>& client, const http::Request& request);
  double Seconds() const { return server_->Seconds(); }

  // Requests: the operations' table and their handlers.
  using Handler = json (JsonFrontEnd::*)(const std::shared_ptr<Client>& client,
                                         const json& request);
  struct Operation {
    OperationKeys keys;
    Handler handle;
    bool writes = false;  // to the line: refused to a view-only user
  };
  static const std::vector<Operation>& Operations();

  // HTTP on --http: a row a path and method.
  using HttpHandler = http::Response (JsonFrontEnd::*)(const std::shared_ptr<Client>& client,
                                                       const http::Request& request);
  struct HttpRoute {
    std::string path;
    std::string method;
    HttpHandler handle;
  };
  static const std::vector<HttpRoute>& HttpRoutes();

 private:
  void Listen();
  void AddClient(Socket socket, const std::string& peer, bool needsToken,
                 Client::Transport transport);
  void ListenTls(const std::string& address, const std::string& note);
  void Accept(const std::shared_ptr<Acceptor>& acceptor, bool needsToken,
              Client::Transport transport);
  void ListenTcp(const std::string& address, Client::Transport transport, const std::string& scheme,
                 const std::string& note);
  void Broadcast(const json& event);
  void GiveBackMemorySoon();

  json Handle(const std::shared_ptr<Client>& client, const json& request);
  json CamerasOp(const std::shared_ptr<Client>& client, const json& request);
  json InfoOp(const std::shared_ptr<Client>& client, const json& request);
  json CommandOp(const std::shared_ptr<Client>& client, const json& request);
  json HoldOp(const std::shared_ptr<Client>& client, const json& request);
  json Commanded(const std::shared_ptr<Client>& client, const json& request, bool held);
  json AtOwnSpeed(const std::shared_ptr<Client>& client, const json& request,
                  const std::string& camera, const std::vector<HostCommand>& steps, bool held);
  json StopOp(const std::shared_ptr<Client>& client, const json& request);
  json TourStartOp(const std::shared_ptr<Client>& client, const json& request);
  json TourStopOp(const std::shared_ptr<Client>& client, const json& request);
  json SpeedOp(const std::shared_ptr<Client>& client, const json& request);
  json PresetsOp(const std::shared_ptr<Client>& client, const json& request);
  json SubscribeOp(const std::shared_ptr<Client>& client, const json& request);
  json UnsubscribeOp(const std::shared_ptr<Client>& client, const json& request);
  json ClientsOp(const std::shared_ptr<Client>& client, const json& request);
  http::Response WebSocketGet(const std::shared_ptr<Client>& client, const http::Request& request);
  http::Response SessionGet(const std::shared_ptr<Client>& client, const http::Request& request);
  http::Response LoginPost(const std::shared_ptr<Client>& client, const http::Request& request);
  http::Response LogoutPost(const std::shared_ptr<Client>& client, const http::Request& request);
  // Closes the WebSockets of sessions that ended; the timer for the next.
  void EndSessions(const std::vector<std::string>& ids);
  void ArmSessionExpiry();
  http::Response PanelFileGet(const std::shared_ptr<Client>& client, const http::Request& request);
  std::string CameraOf(const json& request);
  json ClientEvent(const Client& client, bool joined) const;

  ServerOptions options_;
  const HostModule& module_;
  ServerAccess* server_ = nullptr;
  asio::io_context* io_ = nullptr;
  std::unique_ptr<asio::steady_timer> trimTimer_;
  bool trimArmed_ = false;
  bool shutDown_ = false;
  std::vector<std::shared_ptr<Acceptor>> acceptors_;
  std::map<uint64_t, std::shared_ptr<Client>> clients_;
  uint64_t nextClient_ = 1;
  login::PanelGate gate_;
  std::unique_ptr<TlsListener> tls_;  // --http over TLS
  std::unique_ptr<asio::steady_timer> expiryTimer_;
};

void Client::Read() {
  reading_ = true;
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(buffer_), [this, self](asio::error_code error, size_t n) {
    reading_ = false;
    if (error) {
      End();
      return;
    }
    taken_ = 0;
    filled_ = n;
    TakeBytes();
  });
}

void Client::TakeBytes() {
  // Stops between requests when the answers pile up; Wrote() goes on.
  while (taken_ < filled_ && !closed_ && !ending_ && !Paused()) {
    const bool more = transport_ == Transport::kLines  ? TakeLine()
                      : transport_ == Transport::kHttp ? TakeHead()
                                                       : TakeFrame();
    if (!more) break;
  }
  if (closed_) return;
  // After its last refusal a client is only read to see it go.
  if (ending_) taken_ = filled_;
  if (taken_ == filled_ && !reading_ && (ending_ || !Paused())) Read();
}

bool Client::TakeLine() {
  auto self = shared_from_this();
  const char* begin = buffer_.data() + taken_;
  const size_t count = filled_ - taken_;
  const void* found = std::memchr(begin, '\n', count);
  const size_t piece = found != nullptr ? static_cast<const char*>(found) - begin : count;
  if (!skipping_) pending_.append(begin, piece);
  taken_ += piece;
  if (found == nullptr) {
    if (!skipping_ && pending_.size() > kMaxRequest) {
      std::string().swap(pending_);
      skipping_ = true;
      server_->OnTooLong(self);
    }
    return false;
  }
  ++taken_;  // the newline
  if (skipping_) {
    skipping_ = false;
    return true;
  }
  std::string line;
  line.swap(pending_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxRequest) {
    server_->OnTooLong(self);
    return true;
  }
  if (!line.empty()) server_->OnLine(self, line);
  return true;
}

// An HTTP request's head, read up to its blank line, then its body.
bool Client::TakeHead() {
  if (request_) return TakeBody();
  const size_t before = pending_.size();
  const size_t count = std::min(filled_ - taken_, http::kMaxHead + 4 - before);
  pending_.append(buffer_.data() + taken_, count);
  const size_t end = pending_.find("\r\n\r\n");
  if (end == std::string::npos) {
    taken_ += count;
    if (pending_.size() > http::kMaxHead) SendHttp(http::ReadHead("").error);  // never ends
    return false;
  }
  // What follows the head is its body, the next request or the first frames.
  taken_ += end + 4 - before;
  http::HeadRead read = http::ReadHead(std::string_view(pending_).substr(0, end + 4));
  std::string().swap(pending_);
  if (!read.request) {
    SendHttp(read.error);
    return false;
  }
  request_ = std::move(read.request);
  return TakeBody();
}

bool Client::TakeBody() {
  const size_t count = std::min(filled_ - taken_, request_->contentLength - request_->body.size());
  request_->body.append(buffer_.data() + taken_, count);
  taken_ += count;
  if (request_->body.size() < request_->contentLength) return false;
  AnswerHttp();
  return !closed_ && !ending_;
}

void Client::AnswerHttp() {
  const http::Response response = server_->OnHttp(shared_from_this(), *request_);
  if (response.delay.count() <= 0) {
    SendHttp(response);
    return;
  }
  heldBack_ = true;
  if (!delay_) delay_ = std::make_unique<asio::steady_timer>(socket_.get_executor());
  delay_->expires_after(response.delay);
  delay_->async_wait([this, self = shared_from_this(), response](asio::error_code error) {
    heldBack_ = false;
    if (error || closed_) return;
    SendHttp(response);
    TakeBytes();
  });
}

void Client::SendHttp(const http::Response& response) {
  const bool keepOpen = !response.close && request_ && request_->KeepAlive();
  SendRaw(http::Write(response, request_ ? &*request_ : nullptr, keepOpen,
                      std::chrono::system_clock::now()));
  request_.reset();
  if (response.upgraded) {
    transport_ = Transport::kWebSocket;
    server_->OnJoined(shared_from_this());
  } else if (!keepOpen) {
    CloseWhenSent();
  }
}

bool Client::TakeFrame() {
  if (skipLeft_ > 0) {
    const size_t skipped = static_cast<size_t>(std::min<uint64_t>(skipLeft_, filled_ - taken_));
    taken_ += skipped;
    skipLeft_ -= skipped;
    return skipLeft_ == 0;
  }
  // pending_ holds a frame begun in an earlier read.
  const size_t before = pending_.size();
  const size_t count = filled_ - taken_;
  pending_.append(buffer_.data() + taken_, count);
  const ws::FrameRead read = ws::ReadFrame(pending_, kMaxRequest);
  if (read.closeWith != 0) {
    taken_ = filled_;
    std::string().swap(pending_);
    CloseWebSocket(read.closeWith);
    return false;
  }
  if (read.skip > 0) {
    // Too large to hold: answered as a line too long, and its bytes (and
    // the rest of its message) dropped as they come.
    const bool fin = (static_cast<uint8_t>(pending_[0]) & 0x80) != 0;
    taken_ += read.used - before;
    std::string().swap(pending_);
    skipLeft_ = read.skip;
    TooLong(!fin);
    return true;
  }
  if (!read.frame) {
    taken_ = filled_;
    return false;
  }
  // The bytes past this frame stay in buffer_ for the next.
  taken_ += read.used - before;
  std::string().swap(pending_);
  OnFrame(*read.frame);
  return true;
}

void Client::OnFrame(ws::Frame frame) {
  switch (frame.opcode) {
    case ws::Opcode::kPing:
      SendRaw(ws::ServerFrame(ws::Opcode::kPong, frame.payload));
      return;
    case ws::Opcode::kPong:
      return;
    case ws::Opcode::kClose:
      // The client's code comes back, as the protocol asks; none: none.
      SendRaw(ws::ServerFrame(ws::Opcode::kClose, frame.payload.substr(0, 2)));
      CloseWhenSent();
      return;
    case ws::Opcode::kBinary:
      CloseWebSocket(ws::kCloseUnsupported);
      return;
    case ws::Opcode::kText:
    case ws::Opcode::kContinuation:
      break;
  }
  const bool continuation = frame.opcode == ws::Opcode::kContinuation;
  if (continuation != inMessage_) {
    CloseWebSocket(ws::kCloseProtocolError);
    return;
  }
  if (skippingMessage_ || message_.size() + frame.payload.size() > kMaxRequest) {
    if (!skippingMessage_) TooLong(!frame.fin);
    skippingMessage_ = !frame.fin;
    inMessage_ = !frame.fin;
    return;
  }
  message_ += frame.payload;
  inMessage_ = !frame.fin;
  if (inMessage_) return;
  std::string message;
  message.swap(message_);
  if (!message.empty()) server_->OnLine(shared_from_this(), message);
}

void Client::TooLong(bool moreFollows) {
  std::string().swap(message_);
  skippingMessage_ = moreFollows;
  inMessage_ = moreFollows;
  server_->OnTooLong(shared_from_this());
}

void Client::CloseWebSocket(uint16_t code) {
  SendRaw(ws::ServerFrame(ws::Opcode::kClose, ws::CloseStatus(code)));
  CloseWhenSent();
}

void Client::SendRaw(std::string_view bytes) {
  if (closed_ || ending_) return;
  if (HeldAfter(bytes.size()) > kClientBound) {
    EndSoon();
    return;
  }
  out_.Append(bytes);
  if (!writing_) Write();
}

void Client::Send(std::string_view line, bool isEvent) {
  if (closed_ || ending_) return;
  if (transport_ != Transport::kLines) {
    // Not before the handshake's answer; as one text message after it.
    if (transport_ == Transport::kHttp) return;
    SendMessage(line, isEvent);
    return;
  }
  const size_t bytes = line.size() + 1;
  if (!Admit(bytes, isEvent)) return;
  size_t sent = 0;
  if (!writing_ && out_.Empty()) {
    // Nothing waits: straight to the socket, with no completion to run
    // (and no extra turn of the event loop) afterwards.
    asio::error_code error;
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(line.data(), line.size()),
                                                   asio::buffer("\n", 1)};
    sent = socket_.write_some(pieces, error);
    if (error && error != asio::error::would_block && error != asio::error::try_again) {
      EndSoon();
      return;
    }
    if (sent == bytes) return;
  }
  // What the socket did not take waits, its newline included.
  if (sent < line.size()) out_.Append(line.substr(sent));
  out_.Append("\n");
  if (!writing_) Write();
}

// Whether `bytes` more fit: an event is left out (and counted) while the
// client is far behind; an answer past the bound ends the connection.
bool Client::Admit(size_t bytes, bool isEvent) {
  if (isEvent) {
    if (skipped_ == 0 && HeldAfter(bytes) <= kEventBound) return true;
    ++skipped_;
    return false;
  }
  if (HeldAfter(bytes) <= kClientBound) return true;
  Log(LogLevel::kWarning, "client " + std::to_string(id_) +
                              ": its answers go unread past the bound of " +
                              std::to_string(kClientBound >> 10) + " KiB; closed");
  EndSoon();
  return false;
}

void Client::SendMessage(std::string_view text, bool isEvent) {
  const std::string header = ws::ServerFrameHeader(ws::Opcode::kText, text.size());
  if (!Admit(header.size() + text.size(), isEvent)) return;
  out_.Append(header);
  out_.Append(text);
  if (!writing_) Write();
}

void Client::CloseWhenSent() {
  ending_ = true;
  if (!writing_ && out_.Empty()) EndSoon();
}

void Client::Write() {
  writing_ = true;
  std::vector<asio::const_buffer> buffers;
  for (const OutBuffer::Piece& piece : out_.Pieces(kGather))
    buffers.emplace_back(piece.data, piece.size);
  auto self = shared_from_this();
  asio::async_write(socket_, buffers,
                    [this, self](asio::error_code error, size_t n) { Wrote(error, n); });
}

void Client::Wrote(const asio::error_code& error, size_t bytes) {
  writing_ = false;
  out_.Consume(bytes);
  if (error) {
    End();
    return;
  }
  if (skipped_ > 0 && out_.Size() <= kCaughtUp) {
    const json notice = {{"type", "event"},
                         {"event", "lagged"},
                         {"skipped", skipped_},
                         {"time", server_->Seconds()}};
    const std::string text = JsonText(notice);
    if (transport_ == Transport::kLines)
      out_.Append(text + "\n");
    else
      out_.Append(ws::ServerFrame(ws::Opcode::kText, text));
    skipped_ = 0;
  }
  if (!out_.Empty()) {
    Write();
  } else if (ending_) {
    End();
    return;
  }
  if (!ending_ && !reading_ && !Paused()) TakeBytes();
}

void Client::End() {
  if (closed_) return;
  closed_ = true;
  out_.Clear();
  std::string().swap(pending_);
  Close();
  server_->OnClosed(shared_from_this());
}

// Not from inside the server's walk over its clients.
void Client::EndSoon() {
  ending_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->End(); });
}

void JsonFrontEnd::Start(ServerAccess& server) {
  server_ = &server;
  io_ = server.Io();
  trimTimer_ = std::make_unique<asio::steady_timer>(*io_);
  expiryTimer_ = std::make_unique<asio::steady_timer>(*io_);
  server.AddEventSink(this);
  Listen();
}

void JsonFrontEnd::Stop() {
  shutDown_ = true;
  for (auto& acceptor : acceptors_) {
    asio::error_code ignored;
    acceptor->close(ignored);
  }
  if (tls_) tls_->Stop();
  for (auto& [id, client] : clients_) client->Close();
  clients_.clear();
  if (!options_.socketPath.empty()) RemoveLocalPath(options_.socketPath);
  trimTimer_->cancel();
  expiryTimer_->cancel();
}

void JsonFrontEnd::Broadcast(const json& event) {
  std::string line;
  for (auto& [id, client] : clients_) {
    if (!client->subscribed) continue;
    if (line.empty()) line = JsonText(event);
    client->Send(line, true);
  }
}

void JsonFrontEnd::Listen() {
  if (!options_.socketPath.empty()) {
    PrepareLocalPath(options_.socketPath);
    const Endpoint endpoint = LocalEndpoint(options_.socketPath);
    auto acceptor = std::make_shared<Acceptor>(*io_, endpoint.protocol());
    asio::error_code failure;
    acceptor->bind(endpoint, failure);
    if (!failure) acceptor->listen(asio::socket_base::max_listen_connections, failure);
    if (failure)
      throw RunError("cannot listen on " + options_.socketPath + ": " + failure.message());
    RestrictLocalPath(options_.socketPath, options_.socketGroup);
    Log(LogLevel::kInfo, "listening on " + options_.socketPath);
    acceptors_.push_back(acceptor);
    Accept(acceptor, false, Client::Transport::kLines);
  }
  const std::string tokenNote = options_.token.empty() ? "" : " (requests carry the token)";
  if (!options_.listen.empty())
    ListenTcp(options_.listen, Client::Transport::kLines, "tcp://", tokenNote);
  const std::string wsNote = ", WebSocket at /ws" + tokenNote;
  if (!options_.http.empty() && !options_.httpCert.empty())
    ListenTls(options_.http, wsNote);
  else if (!options_.http.empty())
    ListenTcp(options_.http, Client::Transport::kHttp, "http://", wsNote);
}

void JsonFrontEnd::ListenTcp(const std::string& address, Client::Transport transport,
                             const std::string& scheme, const std::string& note) {
  const asio::ip::tcp::endpoint tcp = ParseTcpAddress(address);
  const Endpoint endpoint(tcp);
  auto acceptor = std::make_shared<Acceptor>(*io_, endpoint.protocol());
  asio::error_code failure;
  acceptor->set_option(asio::socket_base::reuse_address(true), failure);
  acceptor->bind(endpoint, failure);
  if (!failure) acceptor->listen(asio::socket_base::max_listen_connections, failure);
  if (failure) throw RunError("cannot listen on " + address + ": " + failure.message());
  // The port actually taken, for a port 0.
  asio::ip::tcp::endpoint bound = tcp;
  const Endpoint local = acceptor->local_endpoint(failure);
  if (const auto taken = TcpEndpointOf(local); taken && !failure) bound = *taken;
  Log(LogLevel::kInfo, "listening on " + scheme + bound.address().to_string() + ":" +
                           std::to_string(bound.port()) + note);
  acceptors_.push_back(acceptor);
  Accept(acceptor, !options_.token.empty(), transport);
}

void JsonFrontEnd::AddClient(Socket socket, const std::string& peer, bool needsToken,
                             Client::Transport transport) {
  const uint64_t id = nextClient_++;
  auto client = std::make_shared<Client>(this, std::move(socket), id, needsToken, peer, transport);
  clients_[id] = client;
  if (client->IsClient()) OnJoined(client);
  client->Start();
}

// Each connection comes decrypted through a local socket, its peer the
// TLS client's.
void JsonFrontEnd::ListenTls(const std::string& address, const std::string& note) {
  tls_ = MakeTlsListener(*io_, options_.httpCert, options_.httpKey);
  const asio::ip::tcp::endpoint at = ParseTcpAddress(address);
  const uint16_t port = tls_->Listen(at, [this](Socket socket, std::string peer) {
    if (!shutDown_)
      AddClient(std::move(socket), peer, !options_.token.empty(), Client::Transport::kHttp);
  });
  Log(LogLevel::kInfo,
      "listening on https://" + at.address().to_string() + ":" + std::to_string(port) + note);
}

void JsonFrontEnd::Accept(const std::shared_ptr<Acceptor>& acceptor, bool needsToken,
                          Client::Transport transport) {
  acceptor->async_accept(
      [this, acceptor, needsToken, transport](asio::error_code error, Socket socket) {
        if (shutDown_) return;
        if (!error) {
          std::string peer = "unix";
          asio::error_code ignored;
          if (const auto tcp = TcpEndpointOf(socket.remote_endpoint(ignored))) {
            peer = tcp->address().to_string() + ":" + std::to_string(tcp->port());
            // A frame event, a state event and the answer go out back to back:
            // the later ones must not wait for the client's acknowledgement.
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
          }
          AddClient(std::move(socket), peer, needsToken, transport);
        } else if (error == asio::error::operation_aborted) {
          return;
        } else {
          // Out of descriptors, most likely: try again shortly rather than spin.
          Log(LogLevel::kWarning, "accept failed: " + error.message());
          auto timer = std::make_shared<asio::steady_timer>(*io_, std::chrono::milliseconds(100));
          timer->async_wait([this, acceptor, needsToken, transport, timer](asio::error_code) {
            if (!shutDown_) Accept(acceptor, needsToken, transport);
          });
          return;
        }
        Accept(acceptor, needsToken, transport);
      });
}

namespace {

std::string TextMember(const json& request, const char* key) {
  const auto found = request.find(key);
  if (found == request.end() || !found->is_string())
    throw RequestError{"bad_request",
                       std::string("this operation needs \"") + key + "\" as a string"};
  return found->get<std::string>();
}

bool BoolMember(const json& request, const char* key, bool otherwise) {
  const auto found = request.find(key);
  if (found == request.end()) return otherwise;
  if (!found->is_boolean())
    throw RequestError{"bad_request", std::string("\"") + key + "\" is true or false"};
  return found->get<bool>();
}

long long IntMember(const json& request, const char* key, long long min, long long max,
                    long long otherwise) {
  const auto found = request.find(key);
  if (found == request.end()) return otherwise;
  if (!found->is_number_integer() || found->get<long long>() < min || found->get<long long>() > max)
    throw RequestError{"bad_request", std::string("\"") + key + "\" is an integer, " +
                                          std::to_string(min) + " to " + std::to_string(max)};
  return found->get<long long>();
}

// The request, refused before a value nests deeper than kMaxDepth is
// built: a deep value would be copied and written back recursively.
json ParseRequest(const std::string& line) {
  std::string key;  // the last key read, to name a number out of range
  const json::parser_callback_t bound = [&key](int depth, json::parse_event_t event, json& parsed) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kMaxDepth)
      throw RequestError{"bad_request", "a request nests at most " + std::to_string(kMaxDepth) +
                                            " levels of objects and arrays"};
    if (event == json::parse_event_t::key) key = parsed.get<std::string>();
    return true;
  };
  try {
    return json::parse(line, bound);
  } catch (const json::parse_error& error) {
    // The parser's words without its own "[json.exception...] " tag.
    const std::string what = error.what();
    const size_t tag = what.rfind("] ", what.find(' '));
    throw RequestError{"bad_json",
                       "not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2))};
  } catch (const json::out_of_range&) {
    // Only a number too large for a double gets here (1e400).
    throw RequestError{"bad_request", (key.empty() ? std::string("a number") : "\"" + key + "\"") +
                                          " is out of range: no number this large is taken"};
  }
}

size_t NestingOf(const json& value) {
  size_t deepest = 0;
  if (value.is_structured())
    for (const json& item : value) deepest = std::max(deepest, NestingOf(item));
  return value.is_structured() ? deepest + 1 : 0;
}

// The id, which every answer carries back, within its bounds.
json BoundedId(const json& id) {
  if (NestingOf(id) > kMaxIdDepth ||
      id.dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxIdBytes)
    throw RequestError{"bad_request", "\"id\" is at most " + std::to_string(kMaxIdBytes) +
                                          " bytes of JSON, " + std::to_string(kMaxIdDepth) +
                                          " levels deep"};
  return id;
}

std::vector<std::string> WordsOf(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    const size_t end = text.find_first_of(" \t", at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// "command": words as `tarvex send` takes them (`up`, `right@300ms up@200ms`),
// or "code" (and "value"). Every word is read before any is run, so a
// string that cannot be carried out whole is refused, never cut.
std::vector<HostCommand> StepsOf(const json& request) {
  std::vector<std::string> words;
  if (request.contains("command")) {
    words = WordsOf(TextMember(request, "command"));
    if (words.empty()) throw RequestError{"bad_command", "\"command\" holds no command"};
    if (words.size() > kMaxSteps)
      throw RequestError{"bad_command", "a command string holds at most " +
                                            std::to_string(kMaxSteps) + " commands"};
  } else if (request.contains("code")) {
    std::string word = std::to_string(IntMember(request, "code", 0, 0xFFFF, 0));
    if (request.contains("value"))
      word += ":" + std::to_string(IntMember(request, "value", 0, 0xFFFF, 0));
    words.push_back(word);
  } else {
    throw RequestError{"bad_request", "give \"command\" (a word, e.g. \"up\") or \"code\""};
  }
  std::vector<HostCommand> steps;
  try {
    for (const std::string& word : words) steps.push_back(ParseHostCommand(word));
  } catch (const UsageError& error) {
    throw RequestError{"bad_command", error.what()};
  }
  return steps;
}

// A store's "name" (optional): 1 to 64 characters.
std::optional<std::string> PresetName(const json& request, int code) {
  if (!request.contains("name")) return std::nullopt;
  const std::string name = TextMember(request, "name");
  if (code != TARVEX_CODE_PRESET_STORE)
    throw RequestError{"bad_request", "\"name\" names a preset as it is stored (store:N, 26)"};
  if (name.empty() || name.size() > kMaxPresetName)
    throw RequestError{"bad_request", "a preset's \"name\" is 1 to 64 characters"};
  return name;
}

// A stop's "groups": the moving groups by the names `moving` gives them, in
// the order their stops go out; nullopt when absent (every group).
std::optional<std::vector<uint8_t>> StopGroupsOf(const json& request) {
  const auto found = request.find("groups");
  if (found == request.end()) return std::nullopt;
  std::string names;
  for (uint8_t group : kAllGroups) names += (names.empty() ? "" : ", ") + Quoted(GroupName(group));
  const std::string takes = "\"groups\" is a list of one or more of " + names;
  if (!found->is_array() || found->empty()) throw RequestError{"bad_request", takes};
  for (const json& entry : *found) {
    const bool known =
        entry.is_string() && std::any_of(kAllGroups.begin(), kAllGroups.end(),
                                         [&](uint8_t group) { return entry == GroupName(group); });
    if (!known)
      throw RequestError{
          "bad_request",
          "no group " + (entry.is_string() ? Quoted(entry) : entry.dump()) + ": " + takes};
  }
  std::vector<uint8_t> groups;
  for (uint8_t group : kAllGroups)
    if (std::find(found->begin(), found->end(), GroupName(group)) != found->end())
      groups.push_back(group);
  return groups;
}

// The configured home preset; null for none.
json HomeOf(const std::vector<ServerAccess::CameraInfo>& cameras, const std::string& name) {
  for (const ServerAccess::CameraInfo& camera : cameras)
    if (camera.name == name && camera.home >= 0) return camera.home;
  return nullptr;
}

}  // namespace

// --- the operations --------------------------------------------------------

// One row an operation: adding one is a row here, its handler and its
// row in docs/serve.md's table, which a test holds this table to.
const std::vector<JsonFrontEnd::Operation>& JsonFrontEnd::Operations() {
  static const std::vector<Operation> table = {
      {{"cameras", {}, {}}, &JsonFrontEnd::CamerasOp},
      {{"info", {}, {"camera"}}, &JsonFrontEnd::InfoOp},
      {{"command", {{"camera"}, {"command", "code"}}, {"value", "detach", "name", "speed"}},
       &JsonFrontEnd::CommandOp,
       true},
      {{"hold", {{"camera"}, {"command", "code"}}, {"value", "hold_ms", "speed"}},
       &JsonFrontEnd::HoldOp,
       true},
      {{"stop", {{"camera"}}, {"groups"}}, &JsonFrontEnd::StopOp, true},
      {{"tour_start", {{"camera"}}, {"entries"}}, &JsonFrontEnd::TourStartOp, true},
      {{"tour_stop", {{"camera"}}, {}}, &JsonFrontEnd::TourStopOp, true},
      {{"speed", {{"camera"}, {"speed"}}, {}}, &JsonFrontEnd::SpeedOp, true},
      {{"presets", {{"camera"}}, {}}, &JsonFrontEnd::PresetsOp},
      {{"subscribe", {}, {}}, &JsonFrontEnd::SubscribeOp},
      {{"unsubscribe", {}, {}}, &JsonFrontEnd::UnsubscribeOp},
      {{"clients", {}, {}}, &JsonFrontEnd::ClientsOp},
  };
  return table;
}

json JsonFrontEnd::Handle(const std::shared_ptr<Client>& client, const json& request) {
  const std::string op = TextMember(request, "op");
  for (const Operation& operation : Operations()) {
    if (operation.keys.name != op) continue;
    if (const auto problem = KeysProblem(operation.keys, request))
      throw RequestError{"bad_request", *problem};
    if (operation.writes && client->viewOnly)
      throw RequestError{"forbidden", "user " + *client->user + " may only view: no \"" + op +
                                          "\", which would write to the line"};
    return (this->*operation.handle)(client, request);
  }
  throw RequestError{"unknown_op",
                     "unknown operation " + Quoted(op) + "; see docs/serve.md for the operations"};
}

std::string JsonFrontEnd::CameraOf(const json& request) {
  const auto found = request.find("camera");
  if (found == request.end() || !found->is_string())
    throw RequestError{"bad_request", "this operation needs \"camera\": a name or identifier"};
  return server_->CameraNamedBy(found->get<std::string>());
}

json JsonFrontEnd::CamerasOp(const std::shared_ptr<Client>&, const json&) {
  json list = json::array();
  const std::vector<ServerAccess::CameraInfo> configured = server_->Cameras();
  for (const ServerAccess::CameraStatus& camera : server_->Statuses())
    list.push_back({{"camera", camera.name},
                    {"device_id", std::to_string(camera.deviceId)},
                    {"channel", camera.channel},
                    {"address", camera.address},
                    {"home", HomeOf(configured, camera.name)},
                    {"moving", GroupNames(camera.moving)},
                    {"motion_known", camera.motionKnown},
                    {"touring", camera.touring}});
  return {{"cameras", list}, {"line_up", server_->LineDown().empty()}};
}

json JsonFrontEnd::ClientsOp(const std::shared_ptr<Client>& asking, const json&) {
  json list = json::array();
  for (const auto& [id, client] : clients_) {
    if (!client->IsClient()) continue;
    list.push_back({{"client", id},
                    {"peer", client->peer()},
                    {"transport", client->TransportName()},
                    {"user", client->user ? json(*client->user) : json(nullptr)},
                    {"self", client == asking}});
  }
  return {{"clients", list}};
}

json JsonFrontEnd::SubscribeOp(const std::shared_ptr<Client>& client, const json&) {
  client->subscribed = true;
  // A client that came while the line is down hears of it, after the
  // answer.
  if (!server_->LineDown().empty())
    asio::post(*io_, [this, client] {
      const std::string down = server_->LineDown();
      if (down.empty() || !client->subscribed) return;
      client->Send(JsonText(json{{"type", "event"},
                                 {"event", "line"},
                                 {"up", false},
                                 {"reason", down},
                                 {"time", server_->Seconds()}}),
                   true);
    });
  return json::object();
}

json JsonFrontEnd::UnsubscribeOp(const std::shared_ptr<Client>& client, const json&) {
  client->subscribed = false;
  return json::object();
}

json JsonFrontEnd::InfoOp(const std::shared_ptr<Client>&, const json& request) {
  const ComParam line = module_.DefaultLine();
  json answer = {{"module", module_.path()},
                 {"version", module_.FileVersion()},
                 {"handle", PointerText(module_.handle())},
                 {"name", DisplayName(module_)},
                 {"connect_type", module_.exports().getConnectType()},
                 {"baud_rate", line.baudRate},
                 {"parity", std::string(1, line.parity)},
                 {"data_bits", line.dataBits},
                 {"stop_bits", line.stopBits},
                 {"aux_byte", line.auxByte},
                 {"aux_word1", line.auxWord1},
                 {"aux_word2", line.auxWord2},
                 {"aux_dword", line.auxDword},
                 {"line_up", server_->LineDown().empty()}};
  if (request.contains("camera")) {
    const std::string camera = CameraOf(request);
    for (const ServerAccess::CameraStatus& status : server_->Statuses())
      if (status.name == camera) answer["device_id"] = std::to_string(status.deviceId);
    answer["camera"] = camera;
    answer["home"] = HomeOf(server_->Cameras(), camera);
    answer["speed"] = server_->SpeedWord(camera);
  }
  return answer;
}

json JsonFrontEnd::CommandOp(const std::shared_ptr<Client>& client, const json& request) {
  return Commanded(client, request, false);
}

json JsonFrontEnd::HoldOp(const std::shared_ptr<Client>& client, const json& request) {
  return Commanded(client, request, true);
}

json JsonFrontEnd::Commanded(const std::shared_ptr<Client>& client, const json& request,
                             bool held) {
  const std::string camera = CameraOf(request);
  const std::vector<HostCommand> steps = StepsOf(request);
  if (request.contains("speed")) return AtOwnSpeed(client, request, camera, steps, held);
  const int holdMs =
      static_cast<int>(IntMember(request, "hold_ms", 20, 60000, options_.config.holdMs));
  if (held && (steps.size() > 1 || steps[0].holdSeconds > 0))
    throw RequestError{"bad_command",
                       "a held move is one move without @TIME: its time is hold_ms, renewed "
                       "by each repeat"};
  if (held && GroupOfCode(steps[0].code) == 0)
    throw RequestError{"bad_request", "a held move is a move or lens code, 1 to 15"};
  // A name goes with one store.
  const std::optional<std::string> name =
      PresetName(request, steps.size() == 1 ? steps[0].code : TARVEX_CODE_NONE);
  // A detached command's move is nobody's: it outlives the client, as a
  // `tarvex send` on a line of its own leaves the camera moving.
  const bool detach = !held && BoolMember(request, "detach", false);
  const int code = steps[0].code;
  const bool refreshed =
      server_->RunCommands(camera, steps, detach ? 0 : client->id(), held ? holdMs : 0, name);
  json answer = refreshed ? json{{"refreshed", true}} : json{{"result", 0}};
  answer["camera"] = camera;
  answer["code"] = code;
  return answer;
}

// A move at its own speed word, as ONVIF's moves are: the server writes
// its frame, so the camera's speed word (what every other move gets, what
// ini/PTZ.ini keeps) stays as it was.
json JsonFrontEnd::AtOwnSpeed(const std::shared_ptr<Client>& client, const json& request,
                              const std::string& camera, const std::vector<HostCommand>& steps,
                              bool held) {
  const int speed = static_cast<int>(IntMember(request, "speed", 0, 0xFFFF, 0));
  const HostCommand& move = steps[0];
  if (steps.size() > 1 || GroupOfCode(move.code) == 0 || !move.parameter.empty())
    throw RequestError{"bad_request",
                       "\"speed\" goes with one move or lens word (codes 1 to 15, no value): "
                       "the move's own speed word"};
  if (held && move.holdSeconds > 0)
    throw RequestError{"bad_command",
                       "a held move is one move without @TIME: its time is hold_ms, renewed "
                       "by each repeat"};
  int holdMs = 0;  // a command's move runs until stopped, or for its @TIME
  if (held)
    holdMs = static_cast<int>(IntMember(request, "hold_ms", 20, 60000, options_.config.holdMs));
  else if (move.holdSeconds > 0)
    holdMs = static_cast<int>(std::max<long long>(1, std::llround(move.holdSeconds * 1000)));
  const bool detach = !held && BoolMember(request, "detach", false);
  const bool refreshed = server_->MoveAtSpeed(camera, move.code, static_cast<uint16_t>(speed),
                                              detach ? 0 : client->id(), holdMs);
  json answer = refreshed ? json{{"refreshed", true}} : json{{"result", 0}};
  answer["camera"] = camera;
  answer["code"] = move.code;
  answer["speed"] = speed;
  return answer;
}

json JsonFrontEnd::PresetsOp(const std::shared_ptr<Client>&, const json& request) {
  const std::string camera = CameraOf(request);
  json list = json::array();
  for (const auto& [number, name] : server_->Presets(camera)) {
    json entry = {{"preset", number}};
    if (!name.empty()) entry["name"] = name;
    list.push_back(entry);
  }
  return {{"camera", camera}, {"presets", list}};
}

json JsonFrontEnd::StopOp(const std::shared_ptr<Client>&, const json& request) {
  const std::string camera = CameraOf(request);
  const std::optional<std::vector<uint8_t>> groups = StopGroupsOf(request);
  // The tour is every group's: it stops when all are asked, not when one
  // released control stops its own.
  const bool every = !groups || groups->size() == kAllGroups.size();
  const std::vector<uint8_t> stopped =
      every ? server_->StopAll(camera) : server_->StopOnly(camera, *groups);
  return {{"camera", camera}, {"stopped", GroupNames(stopped)}};
}

json JsonFrontEnd::TourStartOp(const std::shared_ptr<Client>&, const json& request) {
  const std::string camera = CameraOf(request);
  std::vector<std::string> entries;
  if (request.contains("entries")) {
    const json& list = request["entries"];
    if (!list.is_array())
      throw RequestError{"bad_request", "\"entries\" is a list of PRESET:SPEED:DWELL strings"};
    for (const json& entry : list) {
      if (!entry.is_string())
        throw RequestError{"bad_request", "\"entries\" is a list of PRESET:SPEED:DWELL strings"};
      entries.push_back(entry.get<std::string>());
    }
    if (entries.empty()) throw RequestError{"bad_request", "\"entries\" lists no preset"};
  }
  return {{"camera", camera}, {"entries", server_->StartTour(camera, entries)}};
}

json JsonFrontEnd::TourStopOp(const std::shared_ptr<Client>&, const json& request) {
  const std::string camera = CameraOf(request);
  const bool was = server_->EndTour(camera);
  return {{"camera", camera}, {"touring", false}, {"was_touring", was}};
}

json JsonFrontEnd::SpeedOp(const std::shared_ptr<Client>& client, const json& request) {
  const std::string camera = CameraOf(request);
  const int speed = static_cast<int>(IntMember(request, "speed", 0, 0xFFFF, -1));
  const ServerAccess::SpeedDone done =
      server_->SetSpeed(camera, static_cast<uint16_t>(speed), client->id());
  json answer = {{"result", 0}, {"camera", camera}, {"speed", speed}, {"saved", done.saved}};
  if (!done.saved) answer["reason"] = done.reason;
  return answer;
}

void JsonFrontEnd::OnLine(const std::shared_ptr<Client>& client, const std::string& line) {
  json request;
  json id = nullptr;
  json answer;
  bool refused = false;
  try {
    request = ParseRequest(line);
    if (!request.is_object()) throw RequestError{"bad_json", "a request is a JSON object"};
    if (request.contains("id")) id = BoundedId(request["id"]);
    if (client->needsToken()) {
      const auto token = request.find("token");
      if (token == request.end() || !token->is_string() ||
          !SameToken(token->get<std::string>(), options_.token))
        throw RequestError{"unauthorized", "this connection's requests carry the token"};
    }
    answer = Handle(client, request);
    answer["type"] = "answer";
    answer["id"] = id;
    answer["op"] = request["op"];
  } catch (const RequestError& error) {
    answer = {{"type", "error"}, {"id", id}, {"error", error.code}, {"message", error.message}};
    refused = error.code == "unauthorized";
  } catch (const std::exception& error) {
    answer = {{"type", "error"}, {"id", id}, {"error", "failed"}, {"message", error.what()}};
  }
  client->Send(answer.dump(-1, ' ', false, json::error_handler_t::replace), false);
  // Guessing the token is made slow: a new connection each few guesses.
  if (refused && client->Refused()) {
    Log(LogLevel::kWarning, "client " + std::to_string(client->id()) + " (" + client->peer() +
                                "): refused its token " + std::to_string(kMaxRefusals) +
                                " times; closed");
    client->CloseWhenSent();
  }
}

void JsonFrontEnd::OnTooLong(const std::shared_ptr<Client>& client) {
  const json answer = {{"type", "error"},
                       {"id", nullptr},
                       {"error", "line_too_long"},
                       {"message",
                        "a request line is at most 65536 bytes; the rest of it is "
                        "skipped"}};
  client->Send(answer.dump(), false);
}

void JsonFrontEnd::OnClosed(const std::shared_ptr<Client>& client) {
  const uint64_t id = client->id();
  clients_.erase(id);
  client->Close();
  if (shutDown_) return;
  // Whatever the client set moving dies with it; its tours go on.
  server_->ClientLeft(id, "client " + std::to_string(id) + " left");
  GiveBackMemorySoon();
  if (!client->IsClient()) return;
  Log(LogLevel::kInfo, "client " + std::to_string(id) + " left");
  Broadcast(ClientEvent(*client, false));
}

void JsonFrontEnd::OnJoined(const std::shared_ptr<Client>& client) {
  Log(LogLevel::kInfo, "client " + std::to_string(client->id()) + " joined (" + client->peer() +
                           ", " + client->TransportName() +
                           (client->user ? ", user " + *client->user : "") + ")");
  Broadcast(ClientEvent(*client, true));
}

json JsonFrontEnd::ClientEvent(const Client& client, bool joined) const {
  return {{"type", "event"},
          {"event", "client"},
          {"client", client.id()},
          {"joined", joined},
          {"peer", client.peer()},
          {"transport", client.TransportName()},
          {"user", client.user ? json(*client.user) : json(nullptr)},
          {"time", server_->Seconds()}};
}

// --- HTTP on --http ---------------------------------------------------------

// A row a path and method: the WebSocket, then every file of the page for
// GET and HEAD. A path with no row is 404, a method with none 405.
const std::vector<JsonFrontEnd::HttpRoute>& JsonFrontEnd::HttpRoutes() {
  static const std::vector<HttpRoute> table = [] {
    std::vector<HttpRoute> rows = {
        {"/ws", "GET", &JsonFrontEnd::WebSocketGet},
        {"/session", "GET", &JsonFrontEnd::SessionGet},
        {"/login", "POST", &JsonFrontEnd::LoginPost},
        {"/logout", "POST", &JsonFrontEnd::LogoutPost},
        {"/", "GET", &JsonFrontEnd::PanelFileGet},
        {"/", "HEAD", &JsonFrontEnd::PanelFileGet},
    };
    for (const panel::PanelFile& file : panel::PanelFiles())
      for (const char* method : {"GET", "HEAD"})
        rows.push_back({"/" + std::string(file.path), method, &JsonFrontEnd::PanelFileGet});
    return rows;
  }();
  return table;
}

http::Response JsonFrontEnd::OnHttp(const std::shared_ptr<Client>& client,
                                    const http::Request& request) {
  if (auto refused = gate_.Screen(request, client->peer())) return *refused;
  const std::string path = request.Path();
  std::string allowed;
  for (const HttpRoute& route : HttpRoutes()) {
    if (route.path != path) continue;
    if (route.method == request.method) return (this->*route.handle)(client, request);
    allowed += (allowed.empty() ? "" : ", ") + route.method;
  }
  if (allowed.empty()) return http::Error(404);
  http::Response refused = http::Error(405);
  refused.headers.emplace_back("Allow", allowed);
  return refused;
}

http::Response JsonFrontEnd::WebSocketGet(const std::shared_ptr<Client>& client,
                                          const http::Request& request) {
  const login::PanelGate::Admission admission =
      gate_.AdmitWebSocket(request, client->peer(), login::Clock::now());
  if (admission.refused) return *admission.refused;
  http::Response response = ws::OpenHandshake(request);
  if (response.upgraded && admission.session) client->LoggedIn(*admission.session);
  return response;
}

http::Response JsonFrontEnd::SessionGet(const std::shared_ptr<Client>&,
                                        const http::Request& request) {
  return gate_.SessionGet(request, login::Clock::now());
}

http::Response JsonFrontEnd::LoginPost(const std::shared_ptr<Client>& client,
                                       const http::Request& request) {
  http::Response response = gate_.LoginPost(request, client->peer(), login::Clock::now());
  ArmSessionExpiry();
  return response;
}

http::Response JsonFrontEnd::LogoutPost(const std::shared_ptr<Client>& client,
                                        const http::Request& request) {
  std::string ended;
  http::Response response = gate_.LogoutPost(request, client->peer(), login::Clock::now(), &ended);
  if (!ended.empty()) EndSessions({ended});
  return response;
}

void JsonFrontEnd::EndSessions(const std::vector<std::string>& ids) {
  for (auto& [id, client] : clients_)
    if (!client->session.empty() && std::find(ids.begin(), ids.end(), client->session) != ids.end())
      client->SessionEnded();
}

void JsonFrontEnd::ArmSessionExpiry() {
  const std::optional<login::Clock::time_point> next = gate_.NextExpiry();
  if (!next) return;
  expiryTimer_->expires_at(*next);
  expiryTimer_->async_wait([this](asio::error_code error) {
    if (error || shutDown_) return;
    EndSessions(gate_.Expire(login::Clock::now()));
    ArmSessionExpiry();
  });
}

http::Response JsonFrontEnd::PanelFileGet(const std::shared_ptr<Client>&,
                                          const http::Request& request) {
  const panel::PanelFile* file = panel::FindPanelFile(request.Path());
  if (file == nullptr) return http::Error(404);
  return http::FileAnswer(request, file->contentType, file->bytes, file->etag);
}

void JsonFrontEnd::GiveBackMemorySoon() {
  if (trimArmed_) return;
  // Once for a crowd that leaves together, not once a client.
  trimArmed_ = true;
  trimTimer_->expires_after(kTrimDelay);
  trimTimer_->async_wait([this](asio::error_code error) {
    trimArmed_ = false;
    if (!error) ReleaseFreeMemory();
  });
}

}  // namespace

std::shared_ptr<FrontEnd> MakeJsonFrontEnd(const ServerOptions& options, const HostModule& module) {
  return std::make_shared<JsonFrontEnd>(options, module);
}

std::vector<OperationKeys> JsonOperationKeys() {
  std::vector<OperationKeys> keys;
  for (const JsonFrontEnd::Operation& operation : JsonFrontEnd::Operations())
    keys.push_back(operation.keys);
  return keys;
}

}  // namespace tarvex::cli::serve
