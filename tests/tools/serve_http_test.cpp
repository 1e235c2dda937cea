// SPDX-License-Identifier: Apache-2.0
// tarvex serve --http as a browser meets it: the panel's files built into
// the executable, the headers that go with them, HTTP/1.1's connection
// rules and bounds, over loopback. No head is needed: the server serves
// while its line is not there yet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_connection.h"
#include "serve_client.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

// The server with --http on a port of its own, a Unix socket beside it.
class HttpServer {
 public:
  // Port 0 leaves the choice of a free port to the system, so the constructor waits up to 10 s for
  // the line that names the address and reads the port from it. A test can connect as soon as the
  // object exists.
  HttpServer()
      : socket_(dir_.path() + "/serve.sock"),
        server_(std::vector<std::string>{"serve", "--port", dir_.path() + "/line", "--camera",
                                         "a=1:1", "--socket", socket_, "--http", "127.0.0.1:0"},
                -1, dir_.path()) {
    const std::string mark = "listening on http://127.0.0.1:";
    EXPECT_TRUE(server_.WaitForOutput(mark, 10000, true)) << server_.err();
    const std::string& log = server_.err();
    const size_t at = log.find(mark) + mark.size();
    // The digits after the mark, up to the first other character: "...127.0.0.1:43121" followed by
    // a newline gives "043121", so 43121. The leading "0" keeps stoi from throwing when no digit
    // follows; the port is then 0.
    port_ = std::stoi("0" + log.substr(at, log.find_first_not_of("0123456789", at) - at));
  }
  int port() const { return port_; }
  const std::string& socket() const { return socket_; }

 private:
  // The order of these members matters: socket_ is built from dir_, and server_ from both. In
  // reverse, server_ is destroyed while the directory object still exists.
  TempDir dir_;
  std::string socket_;
  ToolProcess server_;
  int port_ = 0;
};

// `headers` holds whole lines, each with its own CRLF, because the last CRLF here is the blank
// line that ends the head. A body is appended by the caller, with its Content-Length among
// `headers`.
std::string Get(const std::string& target, const std::string& headers = "",
                const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// Read in binary, so that the comparison with a served body is byte for byte. A file that cannot
// be opened gives an empty string, not an error.
std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(TARVEX_PANEL_WWW) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Not const, since operator[] adds a missing header as an empty string; a header left out then
// fails its comparison here rather than throwing.
void ExpectPageHeaders(Answer& answer) {
  const std::string policy = answer.headers["content-security-policy"];
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  // The semicolon is part of what is looked for: it pins the end of the directive, so one more
  // source after these two would fail.
  EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1 wss://127.0.0.1;"), std::string::npos)
      << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  // Rules out 'unsafe-inline' and 'unsafe-eval' in every directive at once.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(answer.headers["referrer-policy"], "no-referrer");
  EXPECT_EQ(answer.headers["x-frame-options"], "DENY");
  EXPECT_FALSE(answer.headers["date"].empty());
}

TEST(ServeHttp, EveryFileOfThePageIsServedAsBuiltFromItsSource) {
  HttpServer server;
  const struct {
    const char* path;
    const char* file;
    const char* type;
  } files[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
      {"/panel.css", "panel.css", "text/css; charset=utf-8"},
      {"/icon.svg", "icon.svg", "image/svg+xml"},
  };
  // One connection carries all the requests of this test, so each answer has to be read to its end
  // before the next is written.
  HttpConnection http(server.port());
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    http.Write(Get(f.path));
    Answer got = http.Read();
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.headers["content-type"], f.type);
    EXPECT_EQ(got.body, SourceFile(f.file));
    // Without this, a source that could not be read would equal an empty body and pass.
    EXPECT_FALSE(SourceFile(f.file).empty());
    EXPECT_EQ(got.headers["cache-control"], "no-cache");
    ExpectPageHeaders(got);
    // HEAD: the same head, no body; the next answer follows at once.
    http.Write(Get(f.path, "", "HEAD"));
    // The argument says that no body follows. The head still gives the length of the body GET
    // would send, which must not be waited for.
    Answer head = http.Read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], std::to_string(got.body.size()));
    EXPECT_EQ(head.headers["etag"], got.headers["etag"]);
    // Revalidated: unchanged bytes are not sent again, a W/ mark or a
    // list notwithstanding; another tag gets them.
    const std::string etag = got.headers["etag"];
    // A strong tag starts with its quote, a weak one with W/. The loop below puts the W/ in front
    // itself, so it needs the strong form.
    ASSERT_EQ(etag.front(), '"');
    for (const std::string& match : {etag, "W/" + etag, "\"other\", " + etag}) {
      http.Write(Get(f.path, "If-None-Match: " + match + "\r\n"));
      Answer again = http.Read();
      EXPECT_EQ(again.status, 304) << match;
      EXPECT_EQ(again.headers["etag"], etag);
      EXPECT_TRUE(again.body.empty());
    }
    http.Write(Get(f.path, "If-None-Match: \"other\"\r\n"));
    EXPECT_EQ(http.Read().status, 200);
  }
  // Every file in the folder is built in.
  for (const auto& entry : std::filesystem::directory_iterator(TARVEX_PANEL_WWW)) {
    // This catches a file put in the folder but not in the list above. The status needs no check
    // of its own, as an error's body would differ from the source.
    const std::string name = entry.path().filename().string();
    http.Write(Get("/" + name));
    EXPECT_EQ(http.Read().body, SourceFile(name)) << name;
  }
}

TEST(ServeHttp, RequestsGetTheirStatusAndKeepOrCloseTheConnectionAsHttpSays) {
  HttpServer server;
  const struct {
    const char* name;
    // Sent as it stands, so a row can break the rules Get keeps. The row with two Hosts adds its
    // second to the one Get writes.
    std::string request;
    int status;
    bool staysOpen;
    const char* allow;  // the Allow of a 405
  } cases[] = {
      {"a path with no file", Get("/nowhere"), 404, true, ""},
      {"a file's path under another", Get("/x/panel.js"), 404, true, ""},
      {"a query is not part of the path", Get("/panel.css?v=2"), 200, true, ""},
      {"the absolute form", Get("http://127.0.0.1/panel.css"), 200, true, ""},
      {"a file posted to, its body read",
       Get("/panel.js", "Content-Length: 5\r\n", "POST") + "a=b&c", 405, true, "GET, HEAD"},
      {"DELETE", Get("/", "", "DELETE"), 405, true, "GET, HEAD"},
      {"the WebSocket's path is GET only", Get("/ws", "", "HEAD"), 405, true, "GET"},
      {"Connection: close", Get("/", "Connection: close\r\n"), 200, false, ""},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200, false, ""},
      {"HTTP/1.0 asking to keep it", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, true,
       ""},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400, false, ""},
      {"two Hosts", Get("/", "Host: 127.0.0.2\r\n"), 400, false, ""},
      {"a space before a colon", Get("/", "Accept : */*\r\n"), 400, false, ""},
      {"a folded header", Get("/", "Accept: text/html,\r\n */*\r\n"), 400, false, ""},
      {"a body in chunks", Get("/", "Transfer-Encoding: chunked\r\n", "POST") + "0\r\n\r\n", 501,
       false, ""},
      {"a body over the bound", Get("/", "Content-Length: 20000\r\n", "POST"), 413, false, ""},
      {"a length that is no number", Get("/", "Content-Length: 5x\r\n", "POST"), 400, false, ""},
      {"two lengths that differ",
       Get("/", "Content-Length: 1\r\nContent-Length: 2\r\n", "POST") + "ab", 400, false, ""},
      {"HTTP/2.0 in text", "GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505, false, ""},
      {"not HTTP", "hello there\r\n\r\n", 400, false, ""},
      {"a head that never ends", "GET / HTTP/1.1\r\nX-Filler: " + std::string(9000, 'f'), 400,
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connection for each row, as many of them end with the server closing it. The rows
    // with an endless head or a body over the bound never send the rest, so the answer has to come
    // without it.
    HttpConnection http(server.port());
    http.Write(c.request);
    // rfind from position 0 matches only at the start of the request, so this is true for HEAD
    // alone.
    Answer got = http.Read(c.request.rfind("HEAD ", 0) == 0);
    EXPECT_EQ(got.status, c.status);
    // A missing Allow counts as "", so this fails both for a 405 without it and for another status
    // that carries one.
    EXPECT_EQ(got.headers.count("allow") ? got.headers["allow"] : "", c.allow);
    EXPECT_EQ(got.headers["x-content-type-options"], "nosniff") << "on every answer";
    if (got.status >= 400) {
      EXPECT_EQ(got.headers["cache-control"], "no-store");
    }
    // Checked both ways: "close" has to be announced when the connection ends, and must be absent
    // when it stays open.
    EXPECT_EQ(got.headers.count("connection") && got.headers["connection"] == "close",
              !c.staysOpen);
    if (c.staysOpen) {
      // Also shows that a posted body was consumed: left unread, "a=b&c" would run into this
      // request's first line.
      http.Write(Get("/icon.svg"));
      EXPECT_EQ(http.Read().status, 200) << "the connection stays open";
    } else {
      EXPECT_TRUE(http.ClosedByServer());
    }
  }
}

TEST(ServeHttp, PipelinedRequestsAreAnsweredInTurnAndOnlyAWebSocketIsAClient) {
  HttpServer server;
  ServeClient watcher("unix:" + server.socket());
  // Subscribed before the first HTTP connection, so that an event caused by one would reach this
  // client.
  ASSERT_EQ(watcher.Call({{"op", "subscribe"}}).value("type", ""), "answer");
  {
    HttpConnection http(server.port());
    // Four requests in one write. The answers carry nothing that names their request, so order
    // alone pairs them, and the third is read as a HEAD.
    http.Write(Get("/panel.css") + Get("/nowhere") + Get("/", "", "HEAD") + Get("/panel.js"));
    EXPECT_EQ(http.Read().body, SourceFile("panel.css"));
    EXPECT_EQ(http.Read().status, 404);
    EXPECT_EQ(http.Read(true).status, 200);
    EXPECT_EQ(http.Read().body, SourceFile("panel.js"));
    // A body that comes after its head, in pieces, is waited for, and what
    // follows it is the next request.
    http.Write(Get("/panel.css", "Content-Length: 6\r\n", "POST") + "ab");
    // The pauses let each piece arrive by itself; written back to back, TCP could join them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    http.Write("cd");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // "ef" completes the six bytes announced, after "ab" and "cd"; the GET in the same write must
    // be taken as a new request.
    http.Write("ef" + Get("/icon.svg"));
    EXPECT_EQ(http.Read().status, 405);
    EXPECT_EQ(http.Read().body, SourceFile("icon.svg"));
  }
  // Fetching the page is no client joining: the operators hear of its
  // WebSocket alone, as it opens and as it goes.
  EXPECT_TRUE(watcher.NextEvent("client", 1000).is_null());
  // Held by pointer so that the reset below ends this connection while the watcher still listens.
  auto page = std::make_unique<ServeClient>("ws:" + std::to_string(server.port()));
  ASSERT_TRUE(page->webSocket());
  const json joined = watcher.NextEvent("client");
  // The defaults here and below are the opposite of what is expected, so an event without the
  // field fails.
  EXPECT_EQ(joined.value("joined", false), true) << joined;
  page.reset();
  const json left = watcher.NextEvent("client");
  EXPECT_EQ(left.value("joined", true), false) << left;
  // The defaults differ, 0 and 1, so two events that both lack the number do not pass as equal.
  EXPECT_EQ(left.value("client", 0), joined.value("client", 1));
  for (const std::string& line : watcher.lines())
    for (const std::string& problem : CheckServeRecord(line)) ADD_FAILURE() << problem;
}

}  // namespace
}  // namespace tarvex::testing
