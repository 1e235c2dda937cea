// SPDX-License-Identifier: Apache-2.0
// Who the panel on --http lets in, over loopback: the login against the
// users file, its session cookie, its end by logout or time, the
// WebSocket's Origin and cookie, view-only users, the slowing of refused
// logins, and which addresses may serve the panel without a login.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "http_connection.h"
#include "serve_client.h"
#include "serve_fixture.h"
#include "test_clock.h"
#include "tool_process.h"

namespace tarvex::testing {
namespace {

// One user per line as name:password, with "view-only " in front for a user who may not write to
// the line, and a line starting with # as a remark. The tests below use these names and passwords
// literally, down to the refusal text "guard may only view", so a change here has to be carried
// through them.
constexpr char kUsers[] = "# the panel's operators\nalice:s3cret\nview-only guard:look\n";

// Content-Length is counted from the body, so several requests can follow each other on one
// connection. `headers` must be whole lines that each end in \r\n, because the blank line that
// closes the head is added right behind them. The Host has no port, and the logout test sends its
// Origin to match that.
std::string Post(const std::string& path, const std::string& body, const std::string& headers = "",
                 const std::string& type = "application/x-www-form-urlencoded") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

// `headers` follows the same rule as in Post. `host` changes only the name the request asks for,
// not where the connection goes, so a test can ask a loopback server under a foreign name.
std::string Get(const std::string& path, const std::string& headers = "",
                const std::string& host = "127.0.0.1") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "\r\n";
}

// The session cookie's value from a Set-Cookie header.
std::string SessionOf(const Answer& answer) {
  // An empty result has several causes: no such header, another cookie in front, or a cleared
  // cookie, since "tarvex_session=;" matches with an empty id.
  const auto found = answer.headers.find("set-cookie");
  if (found == answer.headers.end()) return "";
  std::smatch id;
  return std::regex_search(found->second, id, std::regex("^tarvex_session=([0-9a-f]*);"))
             ? std::string(id[1])
             : "";
}

// The server with --http on a port of its own and the users file, its
// line a head's pseudo-terminal; `extra` goes to its command line.
class PanelServer {
 public:
  // The order matters: the head has to create the link `line_` before the server opens it, and the
  // port is known only once the server has logged it. The checks are EXPECT because gtest's fatal
  // ones cannot be used in a constructor, so after a failure construction goes on and the test's
  // own checks fail later.
  explicit PanelServer(std::vector<std::string> extra = {}, const std::string& users = kUsers)
      : line_(dir_.path() + "/line") {
    head_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{"--json", "camera", "--pty", "--link", line_, "--for", "120"});
    EXPECT_TRUE(head_->WaitForOutput("\"type\":\"camera\"", 10000)) << "the head did not start";
    std::vector<std::string> args{"serve", "--port",   line_, "--camera",
                                  "a=1:1", "--socket", "none"};
    // An empty `users` leaves --users off the command line altogether, which is how the address
    // tests get a panel without a login.
    if (!users.empty()) {
      const std::string usersFile = dir_.path() + "/users";
      // The temporary stream closes at the end of the statement, so the users are on disk before
      // the mode is narrowed to the owner and the server starts.
      std::ofstream(usersFile) << users;
      ::chmod(usersFile.c_str(), 0600);
      args.insert(args.end(), {"--users", usersFile});
    }
    if (std::find(extra.begin(), extra.end(), "--http") == extra.end())
      args.insert(args.end(), {"--http", "127.0.0.1:0"});
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ToolProcess>(args, -1, dir_.path());
    const std::string mark = "listening on http";  // or https
    EXPECT_TRUE(server_->WaitForOutput(mark, 10000, true)) << server_->err();
    const std::string& log = server_->err();
    const size_t at = log.find(':', log.find("://", log.find(mark)) + 3);
    port_ =
        std::stoi("0" + log.substr(at + 1, log.find_first_not_of("0123456789", at + 1) - at - 1));
    EXPECT_TRUE(server_->WaitForOutput("serving ", 10000, true));
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  ToolProcess& server() { return *server_; }
  const std::string& dir() const { return dir_.path(); }

  // The session id of a login, or "" when refused.
  std::string LogIn(const std::string& user, const std::string& password,
                    Answer* answer = nullptr) {
    // Each login has a connection of its own. User and password go into the form unescaped, so
    // they must not hold characters such as & or %. The long read timeout leaves room for a
    // refusal, which the server holds back on purpose, and `answer` is filled whether or not the
    // login succeeds.
    HttpConnection http(port_);
    http.Write(Post("/login", "user=" + user + "&password=" + password));
    const Answer got = http.Read(false, 40000);
    if (answer != nullptr) *answer = got;
    return got.status == 204 ? SessionOf(got) : "";
  }
  // A WebSocket client as the page opens one: with its cookie and Origin.
  ServeClient& Page(const std::string& session, const std::string& origin = "") {
    // The session stands behind another cookie, so the server has to find it by name among
    // several. An empty `origin` means the panel's own, so a client that sends no Origin at all
    // cannot be made here; tests build a ServeClient directly for that. A refused handshake is
    // left for the caller to read from handshakeStatus().
    std::string headers;
    if (!session.empty()) headers += "Cookie: theme=dark; tarvex_session=" + session + "\r\n";
    headers += "Origin: " + (origin.empty() ? this->origin() : origin) + "\r\n";
    return clients_.Try("ws:" + std::to_string(port_), headers);
  }

 private:
  // Members are destroyed in reverse order: the clients go first, then the server, then the head,
  // and the directory with the link and the users file last. `line_` is also built from `dir_`, so
  // `dir_` has to stay in front of it.
  TempDir dir_;
  std::string line_;
  std::unique_ptr<ToolProcess> head_;
  std::unique_ptr<ToolProcess> server_;
  int port_ = 0;
  ServeClients clients_;
};

// Ends in \r\n so that it can be joined with other header lines and passed to Get or Post.
std::string SessionCookieHeader(const std::string& id) {
  return "Cookie: tarvex_session=" + id + "\r\n";
}

// Follows one session from before its login to after its logout. `http` stays open throughout and
// carries the plain requests, while the logins run on connections of their own, so it is the
// cookie and not the connection that decides between 401 and 200.
TEST(ServeLogin, ALoginGivesASessionCookieThatOpensTheWebSocketUntilLogout) {
  PanelServer panel;
  HttpConnection http(panel.port());
  http.Write(Get("/session"));
  EXPECT_EQ(http.Read().status, 401) << "no session yet";

  Answer login;
  const std::string id = panel.LogIn("alice", "s3cret", &login);
  ASSERT_EQ(login.status, 204) << login.body;
  const std::string cookie = login.headers["set-cookie"];
  // regex_match has to cover the whole header, so an extra attribute at the end, such as Secure,
  // fails it. 43200 seconds is a lifetime of 12 hours.
  EXPECT_TRUE(std::regex_match(cookie, std::regex("tarvex_session=[0-9a-f]{64}; Path=/; "
                                                  "Max-Age=43200; Expires=[^;]+ GMT; HttpOnly; "
                                                  "SameSite=Strict")))
      << cookie << " (no Secure without TLS)";
  EXPECT_EQ(login.headers["cache-control"], "no-store");
  // This second login leaves another session alive. It opens no WebSocket, so the list of clients
  // below still has one entry, and the logout is given the first id.
  EXPECT_NE(panel.LogIn("alice", "s3cret"), id) << "each login its own random id";

  http.Write(Get("/session", SessionCookieHeader(id)));
  const Answer session = http.Read();
  ASSERT_EQ(session.status, 200);
  const nlohmann::json said = nlohmann::json::parse(session.body);
  EXPECT_EQ(said["user"], "alice");
  EXPECT_EQ(said["view_only"], false);
  // The value is the number of seconds left, not a point in time. Right after the login it is at
  // most 43200, and the lower bound allows a slow machine almost 200 seconds between login and
  // question.
  EXPECT_GT(said["expires"].get<int>(), 43000);
  EXPECT_LE(said["expires"].get<int>(), 43200);

  ServeClient& page = panel.Page(id);
  ASSERT_TRUE(page.webSocket()) << page.handshakeStatus();
  const nlohmann::json clients = page.Call({{"op", "clients"}});
  ASSERT_EQ(clients["clients"].size(), 1u) << clients;
  EXPECT_EQ(clients["clients"][0]["user"], "alice");
  EXPECT_EQ(page.Call({{"op", "command"}, {"camera", "a"}, {"command", "up"}}).value("result", -1),
            0);

  http.Write(Post("/logout", "", SessionCookieHeader(id) + "Origin: http://127.0.0.1\r\n"));
  Answer logout = http.Read();
  EXPECT_EQ(logout.status, 204);
  // Max-Age=0 makes the browser drop the cookie, and the empty value leaves no id behind.
  EXPECT_NE(logout.headers["set-cookie"].find("tarvex_session=; Path=/; Max-Age=0;"),
            std::string::npos)
      << logout.headers["set-cookie"];
  // Its WebSocket is closed as the policy's violation.
  std::string line;
  // Reads past whatever was queued before the close. The loop ends when no further line comes, and
  // only then is the close code looked at.
  while (page.ReadLine(&line, 5000)) {
  }
  EXPECT_EQ(page.closeCode(), 1008);
  http.Write(Get("/session", SessionCookieHeader(id)));
  EXPECT_EQ(http.Read().status, 401);
  EXPECT_EQ(panel.Page(id).handshakeStatus(), 401) << "an ended session opens nothing";
}

// The WebSocket needs the page's own Origin and a live session; the
// refusals say so in the log.
TEST(ServeLogin, TheWebSocketNeedsThePagesOriginAndALiveSession) {
  PanelServer panel;
  const std::string id = panel.LogIn("alice", "s3cret");
  ASSERT_FALSE(id.empty());
  // Cookie and Origin vary separately: a bad session from the right page gives 401, a live session
  // from a wrong page 403. The 64 letters have the form of a real id, so that row tests the lookup
  // and not the format. The last row uses the same id as the 403 rows, which shows that the Origin
  // alone refused them.
  const struct {
    const char* name;
    std::string session;
    std::string origin;
    int status;
  } cases[] = {
      {"no cookie", "", panel.origin(), 401},
      {"a cookie of no session", std::string(64, 'a'), panel.origin(), 401},
      {"another site's page", id, "http://evil.example", 403},
      {"another port of this host", id, "http://127.0.0.1:1", 403},
      {"a file's page", id, "null", 403},
      {"the page's own", id, panel.origin(), 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panel.Page(c.session, c.origin).handshakeStatus(), c.status);
  }
  EXPECT_TRUE(
      panel.server().WaitForOutput("Origin 'http://evil.example' is not this page's", 5000, true));
  // No Origin at all is no page's: refused too where a login is needed.
  ServeClient bare("ws:" + std::to_string(panel.port()), 10000, SessionCookieHeader(id));
  EXPECT_EQ(bare.handshakeStatus(), 403);
}

// A view-only user reads everything and writes nothing to the line.
TEST(ServeLogin, AViewOnlyUserSeesButMovesNothing) {
  PanelServer panel;
  const std::string operatorId = panel.LogIn("alice", "s3cret");
  // The watcher has to subscribe before the guard connects. It would otherwise miss the event for
  // the guard joining, and the check for frames further down would prove nothing.
  ServeClient& watcher = panel.Page(operatorId);
  ASSERT_TRUE(watcher.webSocket());
  ASSERT_EQ(watcher.Call({{"op", "subscribe"}}).value("type", ""), "answer");
  Answer login;
  const std::string id = panel.LogIn("guard", "look", &login);
  ASSERT_FALSE(id.empty()) << login.status;
  HttpConnection http(panel.port());
  http.Write(Get("/session", SessionCookieHeader(id)));
  EXPECT_EQ(nlohmann::json::parse(http.Read().body)["view_only"], true);
  ServeClient& guard = panel.Page(id);
  ASSERT_TRUE(guard.webSocket());
  const nlohmann::json joined = watcher.NextEvent("client");
  EXPECT_EQ(joined.value("user", ""), "guard") << joined;
  EXPECT_EQ(joined.value("transport", ""), "websocket") << joined;
  using nlohmann::json;
  const json reads[] = {
      {{"op", "cameras"}},
      {{"op", "info"}, {"camera", "a"}},
      {{"op", "presets"}, {"camera", "a"}},
      {{"op", "clients"}},
      {{"op", "subscribe"}},
  };
  for (const json& request : reads)
    EXPECT_EQ(guard.Call(request).value("type", ""), "answer") << request;
  // Even "stop" is refused, although it only halts a head, because it too writes frames to the
  // line.
  const json writes[] = {
      {{"op", "command"}, {"camera", "a"}, {"command", "up"}},
      {{"op", "command"}, {"camera", "a"}, {"command", "store:3"}, {"name", "Gate"}},
      {{"op", "command"}, {"camera", "a"}, {"command", "forget:3"}},
      {{"op", "hold"}, {"camera", "a"}, {"command", "left"}, {"speed", 100}},
      {{"op", "stop"}, {"camera", "a"}},
      {{"op", "tour_start"}, {"camera", "a"}, {"entries", {"1:0x1010:1"}}},
      {{"op", "tour_stop"}, {"camera", "a"}},
      {{"op", "speed"}, {"camera", "a"}, {"speed", 100}},
  };
  for (const json& request : writes) {
    const json refused = guard.Call(request);
    EXPECT_EQ(refused.value("error", ""), "forbidden") << refused;
    EXPECT_NE(refused.value("message", "").find("guard may only view"), std::string::npos)
        << refused;
  }
  // The watcher would have been sent an event for a frame that any of the requests above put on
  // the line, so a second without one shows that they were refused before the line and not just
  // answered with an error.
  EXPECT_TRUE(watcher.NextEvent("frame", 1000).is_null()) << "nothing reached the line";
  const json listed = guard.Call({{"op", "clients"}});
  std::set<std::string> users;
  // The set makes the check independent of the order of the list. That the guard gets an answer
  // here also shows that its refused requests did not cost it the connection.
  for (const json& entry : listed["clients"]) users.insert(entry["user"]);
  EXPECT_EQ(users, (std::set<std::string>{"alice", "guard"}));
}

// Each refused login is answered later than the one before; a try while
// the peer waits is not checked at all; the log names the user and the
// peer, never the password.
TEST(ServeLogin, RefusedLoginsAreSlowedPerPeerAndLogged) {
  PanelServer panel;
  const auto first = Clock::now();
  Answer refused;
  EXPECT_TRUE(panel.LogIn("mallory", "guess1", &refused).empty());
  const long long firstMs = MsSince(first);
  EXPECT_EQ(refused.status, 401);
  // The lower bounds carry the test: 900 ms here and 1800 ms for the second refusal, which is the
  // doubling. The upper bound only catches a login that hangs.
  EXPECT_GE(firstMs, 900) << "slowed";
  EXPECT_LT(firstMs, 20000) << "generous: a loaded machine";
  // The second waits about twice as long; meanwhile another connection's
  // try, even with the right password, is turned away unchecked.
  HttpConnection slow(panel.port());
  const auto second = Clock::now();
  // The answer is left unread so that the peer is still waiting when alice tries. The log line "(2
  // in a row" has to be seen first, since her login could otherwise reach the server before this
  // refusal was counted. She comes on another connection and under another name, so the 429 shows
  // that the wait belongs to the peer's address.
  slow.Write(Post("/login", "user=mallory&password=guess2"));
  // Refused (and logged) at once; its answer waits.
  ASSERT_TRUE(panel.server().WaitForOutput("(2 in a row", 10000, true));
  Answer busy;
  EXPECT_TRUE(panel.LogIn("alice", "s3cret", &busy).empty());
  EXPECT_EQ(busy.status, 429);
  EXPECT_FALSE(busy.headers["retry-after"].empty());
  EXPECT_EQ(slow.Read(false, 40000).status, 401);
  EXPECT_GE(MsSince(second), 1800) << "twice the first";
  EXPECT_TRUE(
      panel.server().WaitForOutput("login refused for user 'mallory' from 127.0.0.1:", 5000, true));
  EXPECT_EQ(panel.server().err().find("guess"), std::string::npos) << "a password in the log";
  // Once the wait is over the right password is taken, and the peer's
  // count starts again.
  EXPECT_FALSE(panel.LogIn("alice", "s3cret").empty());
  // Two refusals were counted before alice got in. A count that carried on from there could not
  // show the 1 that the log is searched for below.
  EXPECT_TRUE(panel.LogIn("alice", "wrong").empty());
  ASSERT_TRUE(panel.server().WaitForOutput("login refused for user 'alice'", 5000, true));
  EXPECT_TRUE(std::regex_search(
      panel.server().err(), std::regex("user 'alice' from 127\\.0\\.0\\.1:[0-9]+ \\(1 in a row")))
      << panel.server().err();
}

TEST(ServeLogin, BadLoginRequestsGetTheirStatus) {
  PanelServer panel;
  // The row with another site's form has the right password, so its 403 comes from the Origin
  // alone. A logout without a session still gets 204, so logging out twice is no error.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"not a form", Post("/login", "{\"user\":\"alice\"}", "", "application/json"), 415},
      {"no password", Post("/login", "user=alice"), 400},
      {"a bad escape", Post("/login", "user=alice&password=%zz"), 400},
      {"another site's form",
       Post("/login", "user=alice&password=s3cret", "Origin: http://evil.example\r\n"), 403},
      {"GET", Get("/login"), 405},
      {"a logout from another site", Post("/logout", "", "Origin: http://evil.example\r\n"), 403},
      {"a logout without a session", Post("/logout", ""), 204},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection http(panel.port());
    http.Write(c.request);
    EXPECT_EQ(http.Read().status, c.status);
  }
}

// A session ends at its lifetime ([http] session_life): its WebSocket is
// closed and its cookie opens nothing more.
TEST(ServeLogin, ASessionEndsAtItsLifetime) {
  // The configuration needs a directory of its own because it must exist before the panel, and the
  // panel's directory is made by its constructor. Declared first, it also outlives the server that
  // was given the path.
  TempDir dir;
  const std::string config = dir.path() + "/serve.ini";
  std::ofstream(config) << "[http]\nsession_life = 2\n";
  PanelServer panel({"--config", config});
  Answer login;
  const std::string id = panel.LogIn("alice", "s3cret", &login);
  EXPECT_NE(login.headers["set-cookie"].find("Max-Age=2;"), std::string::npos);
  ServeClient& page = panel.Page(id);
  ASSERT_TRUE(page.webSocket());
  const auto opened = Clock::now();
  std::string line;
  while (page.ReadLine(&line, 10000)) {
  }
  EXPECT_EQ(page.closeCode(), 1008);
  // The session began at the login, a little before `opened`, so less than its 2 seconds remain
  // here. If login and handshake took 0.4 s, the close comes after about 1.6 s, hence a bound of 1
  // second.
  EXPECT_GE(MsSince(opened), 1000);
  EXPECT_LT(MsSince(opened), 10000) << "generous";
  HttpConnection http(panel.port());
  http.Write(Get("/session", SessionCookieHeader(id)));
  EXPECT_EQ(http.Read().status, 401);
}

// Without --users no one logs in: a loopback address serves the panel to
// loopback names only (a page of a name that resolves here is another
// site's), and the WebSocket to the page's own Origin or to programs that
// send none.
TEST(ServePanelAddress, WithoutUsersALoopbackAddressAnswersLoopbackNamesOnly) {
  PanelServer panel({}, "");
  const std::string port = std::to_string(panel.port());
  // The handshake is written by hand so that Host and Origin can be set apart or left out, and so
  // that a refusal can be read as an ordinary HTTP status.
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  // Every row connects to the same loopback address with the right port, so the name in Host or
  // the Origin is all that tells the accepted requests from the 403 ones. The [::1] row also tests
  // just the name, as the server listens on 127.0.0.1.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"the page by address", Get("/", "", "127.0.0.1:" + port), 200},
      {"the page by localhost", Get("/", "", "localhost:" + port), 200},
      {"the page by [::1]", Get("/", "", "[::1]:" + port), 200},
      {"the page by another name", Get("/", "", "rebound.example:" + port), 403},
      {"the WebSocket by another name", Get("/ws", upgrade, "rebound.example:" + port), 403},
      {"the WebSocket from another site",
       Get("/ws", upgrade + "Origin: http://evil.example\r\n", "127.0.0.1:" + port), 403},
      {"the WebSocket from the page",
       Get("/ws", upgrade + "Origin: http://127.0.0.1:" + port + "\r\n", "127.0.0.1:" + port), 101},
      {"the WebSocket from a program", Get("/ws", upgrade, "127.0.0.1:" + port), 101},
      {"a login where there is none", Post("/login", "user=a&password=b"), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection http(panel.port());
    http.Write(c.request);
    EXPECT_EQ(http.Read().status, c.status);
  }
  HttpConnection http(panel.port());
  http.Write(Get("/session"));
  const Answer session = http.Read();
  // Without users the question for the session is answered with 200 and a null user, not 401, so
  // the two cases can be told apart. The comparison covers the whole object, so an "expires" field
  // would fail it.
  EXPECT_EQ(session.status, 200);
  EXPECT_EQ(nlohmann::json::parse(session.body),
            (nlohmann::json{{"user", nullptr}, {"view_only", false}}));
  EXPECT_TRUE(panel.server().WaitForOutput("for Host 'rebound.example:", 5000, true));
}

// An address other than loopback: with --users, the panel and its login;
// with only --token-file, the WebSocket for programs that carry the token
// and no page; with neither, no start.
TEST(ServePanelAddress, AnAddressReachableFromElsewhereNeedsUsersForThePanel) {
  TempDir dir;
  // Nothing creates the line in this directory. That does not end the server, which waits for a
  // line that is not there, so the exit has to come from the options.
  const ToolResult bare = RunTool({"serve", "--port", dir.path() + "/line", "--camera", "a=1:1",
                                   "--socket", "none", "--http", "0.0.0.0:0"});
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("give --users FILE as well"), std::string::npos) << bare.err;
  const ToolResult lone = RunTool({"serve", "--port", dir.path() + "/line", "--camera", "a=1:1",
                                   "--users", dir.path() + "/users"});
  EXPECT_EQ(lone.status, 2);
  EXPECT_NE(lone.err.find("--users goes with --http too"), std::string::npos) << lone.err;

  const std::string token = dir.path() + "/token";
  // The file ends in a newline, but the request below sends the token without one: the line end is
  // not part of the token.
  std::ofstream(token) << "s3cret\n";
  {
    // A logged-in page's requests need no token: its session stands for it.
    PanelServer open({"--http", "0.0.0.0:0", "--token-file", token});
    HttpConnection http(open.port());
    http.Write(Get("/", "", "panel.site.example"));
    EXPECT_EQ(http.Read().status, 200) << "any name, behind the login";
    // A refused login would give an empty id, so no cookie would be sent and the next check would
    // fail. That one check therefore covers both the login and the handshake.
    ServeClient& page = open.Page(open.LogIn("alice", "s3cret"));
    ASSERT_TRUE(page.webSocket());
    EXPECT_EQ(page.Call({{"op", "cameras"}}).value("type", ""), "answer");
  }
  PanelServer programs({"--http", "0.0.0.0:0", "--token-file", token}, "");
  HttpConnection http(programs.port());
  http.Write(Get("/"));
  const Answer page = http.Read();
  EXPECT_EQ(page.status, 403);
  EXPECT_NE(page.body.find("needs --users"), std::string::npos) << page.body;
  ServeClient ws("ws:" + std::to_string(programs.port()));
  ASSERT_TRUE(ws.webSocket());
  // The token is checked with each request and not at the handshake. The WebSocket opens without
  // it, and the next call on the same connection is refused although this one carried it.
  EXPECT_EQ(ws.Call({{"op", "cameras"}, {"token", "s3cret"}}).value("type", ""), "answer");
  EXPECT_EQ(ws.Call({{"op", "cameras"}}).value("error", ""), "unauthorized");
}

// A certificate for 127.0.0.1 and its key, made by openssl now; `key`
// another key, which is not the certificate's.
struct TestCertificate {
  // The certificate is self-signed, so a client can be given the same file to verify it against.
  // The address is also put into subjectAltName, where TLS clients look for it, and -nodes leaves
  // the key without a passphrase, which nobody could type in at the server's start. `other` is a
  // valid key of the same kind that does not belong to the certificate.
  explicit TestCertificate(const std::string& dir)
      : cert(dir + "/cert.pem"), key(dir + "/key.pem"), other(dir + "/other.pem") {
    const std::string curve = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "openssl req -x509" + curve + " -keyout " + key + " -out " + cert +
        " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 && "
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out " +
        other;
    // The parentheses make the redirection cover both commands, and the && between them makes the
    // status nonzero if either fails. The paths reach the shell unquoted, so `dir` must hold no
    // spaces or special characters.
    made = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  std::string cert, key, other;
  bool made = false;
};

// A client's masked text frame of a short message, as a browser sends it.
std::string TextFrame(const std::string& message) {
  const char mask[4] = {'\x5a', '\x01', '\x7e', '\x33'};
  // 0x81 marks a final text frame. The second byte is the mask bit 0x80 with the length, so the 23
  // characters of {"op":"clients","id":1} give 0x97. This form holds up to 125 bytes; 126 and 127
  // would announce a longer length field.
  std::string frame = {'\x81', static_cast<char>(0x80 | message.size())};
  frame.append(mask, 4);
  // The four mask bytes repeat over the payload, i & 3 picking the one for each position. The
  // server undoes this with the same XOR.
  for (size_t i = 0; i < message.size(); ++i) frame += static_cast<char>(message[i] ^ mask[i & 3]);
  return frame;
}

// The payload of the server's next text frame.
std::string ReadTextFrame(HttpConnection& http) {
  // A server's frames are not masked, so the payload follows the length directly. The first byte
  // is not looked at: the caller has to know that a text frame comes next.
  const std::string head = http.ReadBytes(2);
  if (head.size() < 2) return "";
  size_t length = static_cast<unsigned char>(head[1]) & 0x7F;
  // 126 means that the real length is in the next two bytes, high byte first: 0x01 0x2C is 300.
  // The casts keep bytes above 0x7F from turning negative. The 8-byte form, announced by 127, is
  // not read, so answers must stay below 65536 bytes.
  if (length == 126) {
    const std::string more = http.ReadBytes(2);
    length = (static_cast<unsigned char>(more[0]) << 8) | static_cast<unsigned char>(more[1]);
  }
  return http.ReadBytes(length);
}

// Over TLS the page, its login (the cookie now Secure) and its WebSocket
// work as over plain HTTP; a plain request to the TLS port gets nothing.
TEST(ServeTls, ThePanelItsLoginAndItsWebSocketOverTls) {
  TempDir dir;
  const TestCertificate made(dir.path());
  ASSERT_TRUE(made.made) << "openssl could not make a certificate";
  // The constructor finds the port here too, as "listening on http" is also the beginning of the
  // https text. LogIn, Page and origin() speak plain HTTP, though, so this test makes its requests
  // itself.
  PanelServer panel({"--http-cert", made.cert, "--http-key", made.key});
  const std::string authority = "127.0.0.1:" + std::to_string(panel.port());
  {
    HttpConnection https(panel.port(), made.cert, "127.0.0.1");
    ASSERT_TRUE(https.connected()) << "the TLS handshake failed";
    https.Write(Get("/", "", authority));
    EXPECT_EQ(https.Read().status, 200);
    https.Write(Post("/login", "user=alice&password=s3cret"));
    Answer login = https.Read(false, 40000);
    ASSERT_EQ(login.status, 204);
    EXPECT_NE(login.headers["set-cookie"].find("; HttpOnly; SameSite=Strict; Secure"),
              std::string::npos)
        << login.headers["set-cookie"];
    const std::string id = SessionOf(login);
    // The Origin has to name https and the same host and port as the Host header to count as the
    // page's own. After the 101 this same connection carries WebSocket frames.
    https.Write(Get("/ws",
                    "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Origin: https://" +
                        authority + "\r\n" + SessionCookieHeader(id),
                    authority));
    ASSERT_EQ(https.Read(true).status, 101);
    https.Write(TextFrame(R"({"op":"clients","id":1})"));
    // With exceptions turned off, an empty or broken frame parses to a discarded value. contains()
    // is false for that, so the check below fails with a message instead of the test ending in a
    // throw.
    const nlohmann::json answer = nlohmann::json::parse(ReadTextFrame(https), nullptr, false);
    ASSERT_TRUE(answer.contains("clients")) << answer;
    EXPECT_EQ(answer["clients"][0]["user"], "alice");
    EXPECT_EQ(answer["clients"][0]["transport"], "websocket");
    EXPECT_EQ(answer["clients"][0].value("peer", "").rfind("127.0.0.1:", 0), 0u)
        << "the TLS client's own address";
  }
  HttpConnection plain(panel.port());
  plain.Write(Get("/"));
  EXPECT_EQ(plain.Read().status, 0) << "no plain HTTP on the TLS port";
  EXPECT_TRUE(plain.ClosedByServer());
  // One that never begins its handshake is closed after its time.
  HttpConnection idle(panel.port());
  const auto connected = Clock::now();
  EXPECT_TRUE(idle.ClosedByServer(30000));
  // The lower bound shows that a time limit closed the connection and not an immediate refusal.
  EXPECT_GE(MsSince(connected), 8000);
}

TEST(ServeTls, ACertificateAndKeyThatCannotServeStopTheStart) {
  TempDir dir;
  const TestCertificate made(dir.path());
  ASSERT_TRUE(made.made);
  std::ofstream(dir.path() + "/text.pem") << "not a certificate\n";
  // The line does not exist, and a server that accepted its options would wait for it instead of
  // exiting, so each row has to be refused before that point.
  const std::vector<std::string> start = {
      "serve", "--port", dir.path() + "/line", "--camera", "a=1:1", "--socket", "none"};
  // Status 2 stands for options that do not fit together, 1 for files that were named properly but
  // cannot be used. "another key" is a valid key, so only its match with the certificate fails.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {"a certificate without its key",
       {"--http", "0", "--http-cert", made.cert},
       2,
       "go together"},
      {"TLS without --http",
       {"--listen", "0", "--http-cert", made.cert, "--http-key", made.key},
       2,
       "go with --http"},
      {"another key",
       {"--http", "0", "--http-cert", made.cert, "--http-key", made.other},
       1,
       "not a PEM private key of --http-cert"},
      {"no certificate in the file",
       {"--http", "0", "--http-cert", dir.path() + "/text.pem", "--http-key", made.key},
       1,
       "no PEM certificate chain"},
      {"no key file",
       {"--http", "0", "--http-cert", made.cert, "--http-key", dir.path() + "/missing.pem"},
       1,
       "not a PEM private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row, so that the options of one row do not pile up on the next.
    std::vector<std::string> args = start;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tarvex::testing
