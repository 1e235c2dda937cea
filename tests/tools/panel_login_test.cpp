// SPDX-License-Identifier: Apache-2.0
// The panel's login pieces on their own: sessions, the slowing of refused
// logins, and how a request's Host, Origin, Cookie and form are read.
#include "serve/panel_login.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::cli::serve::login {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0{};

std::string Random(char fill) { return std::string(32, fill); }

TEST(PanelSessions, LiveUntilTheirLifetimeOrTheirClose) {
  Sessions sessions(60s);
  const Sessions::Session alice = sessions.Open("alice", false, Random('\x01'), t0);
  const Sessions::Session guard = sessions.Open("guard", true, Random('\xfe'), t0 + 10s);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "01";
  EXPECT_EQ(alice.id, hex) << "the random bytes in hexadecimal";
  EXPECT_EQ(guard.id.substr(0, 4), "fefe");
  ASSERT_TRUE(sessions.Find(alice.id, t0 + 59s));
  EXPECT_EQ(sessions.Find(alice.id, t0 + 59s)->user, "alice");
  EXPECT_TRUE(sessions.Find(guard.id, t0 + 59s)->viewOnly);
  EXPECT_FALSE(sessions.Find(alice.id, t0 + 60s)) << "expired";
  EXPECT_FALSE(sessions.Find(alice.id.substr(0, 63), t0)) << "a prefix is no id";
  EXPECT_FALSE(sessions.Find(alice.id + "0", t0));
  EXPECT_FALSE(sessions.Find("", t0));
  EXPECT_EQ(sessions.NextExpiry(), t0 + 60s);
  EXPECT_EQ(sessions.Expire(t0 + 61s), (std::vector<std::string>{alice.id}));
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions.Close(guard.id));
  EXPECT_FALSE(sessions.Close(guard.id));
  EXPECT_FALSE(sessions.Find(guard.id, t0 + 11s));
  EXPECT_FALSE(sessions.NextExpiry());
}

// Past the bound the expired go first, then the session nearest its end.
TEST(PanelSessions, AreBoundedDroppingTheExpiredThenTheOldest) {
  Sessions sessions(60s, 3);
  const std::string a = sessions.Open("a", false, Random('a'), t0).id;
  const std::string b = sessions.Open("b", false, Random('b'), t0 + 1s).id;
  const std::string c = sessions.Open("c", false, Random('c'), t0 + 2s).id;
  const std::string d = sessions.Open("d", false, Random('d'), t0 + 3s).id;
  EXPECT_EQ(sessions.size(), 3u);
  EXPECT_FALSE(sessions.Find(a, t0 + 3s));
  EXPECT_TRUE(sessions.Find(b, t0 + 3s));
  // At t0 + 61 s, b has expired: it goes, c and d stay.
  sessions.Open("e", false, Random('e'), t0 + 61s);
  EXPECT_EQ(sessions.size(), 3u);
  EXPECT_TRUE(sessions.Find(c, t0 + 61s));
  EXPECT_TRUE(sessions.Find(d, t0 + 61s));
}

TEST(PanelPasswords, MatchOnlyTheUsersOwn) {
  const PanelUsers users = {{"alice", {"s3cret", false}}, {"empty", {"", false}}};
  const struct {
    const char* user;
    const char* password;
    bool matches;
  } cases[] = {
      {"alice", "s3cret", true}, {"alice", "s3cre", false}, {"alice", "s3cret!", false},
      {"alice", "", false},      {"bob", "s3cret", false},  {"bob", "", false},
      {"empty", "", true},       {"empty", "x", false},     {"Alice", "s3cret", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.password);
    EXPECT_EQ(PasswordMatches(users, c.user, c.password), c.matches);
  }
}

// Each refusal doubles the wait, up to its cap; while a peer waits, its
// tries are not checked; another peer is not slowed by it.
TEST(PanelThrottle, EachRefusalWaitsTwiceAsLongUpToTheCap) {
  LoginThrottle throttle;
  Clock::time_point now = t0;
  std::vector<long long> delays;
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(throttle.Wait("10.0.0.9", now), 0ms) << i;
    delays.push_back(throttle.Refused("10.0.0.9", now).count());
    EXPECT_EQ(throttle.Wait("10.0.0.9", now + 500ms).count(), delays.back() - 500);
    EXPECT_EQ(throttle.Wait("10.0.0.8", now), 0ms);
    now += std::chrono::milliseconds(delays.back());
  }
  EXPECT_EQ(delays, (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(throttle.Refusals("10.0.0.9"), 7);
  throttle.Taken("10.0.0.9");
  EXPECT_EQ(throttle.Refused("10.0.0.9", now).count(), 1000) << "a login taken forgets";
  // Quiet for long enough, a peer is forgotten when the next one is refused.
  throttle.Refused("10.0.0.7", now + LoginThrottle::kForget);
  EXPECT_EQ(throttle.Refusals("10.0.0.9"), 0);
  EXPECT_EQ(throttle.size(), 1u);
}

TEST(PanelThrottle, HoldsABoundedNumberOfPeers) {
  LoginThrottle throttle;
  for (size_t i = 0; i < LoginThrottle::kBound + 10; ++i)
    throttle.Refused("peer" + std::to_string(i), t0 + std::chrono::milliseconds(i));
  EXPECT_LE(throttle.size(), LoginThrottle::kBound);
  EXPECT_EQ(throttle.Refusals("peer0"), 0) << "the one refused longest ago went";
  EXPECT_EQ(throttle.Refusals("peer" + std::to_string(LoginThrottle::kBound + 9)), 1);
}

TEST(PanelRequest, CookiesAreFoundByName) {
  const struct {
    const char* header;
    const char* want;  // null: none
  } cases[] = {
      {"tarvex_session=abc", "abc"},
      {"theme=dark; tarvex_session=abc; x=1", "abc"},
      {"theme=dark;tarvex_session = \"abc\"", "abc"},
      {"xtarvex_session=abc", nullptr},
      {"tarvex_sessionx=abc", nullptr},
      {"tarvex_session", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const std::optional<std::string> value = CookieValue(c.header, "tarvex_session");
    ASSERT_EQ(value.has_value(), c.want != nullptr);
    if (value) {
      EXPECT_EQ(*value, c.want);
    }
  }
}

TEST(PanelRequest, TheSessionCookieIsHttpOnlyStrictAndSecureUnderTls) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  EXPECT_EQ(SessionCookie("s", "ab12", 3600s, false, now),
            "s=ab12; Path=/; Max-Age=3600; Expires=Sun, 06 Nov 1994 09:49:37 GMT; HttpOnly; "
            "SameSite=Strict");
  EXPECT_EQ(SessionCookie("s", "", 0s, true, now),
            "s=; Path=/; Max-Age=0; Expires=Sat, 05 Nov 1994 08:49:37 GMT; HttpOnly; "
            "SameSite=Strict; Secure");
}

TEST(PanelRequest, FormsAreDecodedOrRefused) {
  using Fields = std::map<std::string, std::string>;
  const struct {
    const char* body;
    std::optional<Fields> want;
  } cases[] = {
      {"user=alice&password=s3cret", Fields{{"user", "alice"}, {"password", "s3cret"}}},
      {"user=a+b&password=%25%26%3D%2b", Fields{{"user", "a b"}, {"password", "%&=+"}}},
      {"password=&user=x&", Fields{{"user", "x"}, {"password", ""}}},
      {"flag", Fields{{"flag", ""}}},
      {"", Fields{}},
      {"user=%4", std::nullopt},
      {"user=%zz", std::nullopt},
      {"user=%", std::nullopt},
      {"user=a&user=b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(FormFields(c.body), c.want);
  }
}

TEST(PanelRequest, OnlyLoopbackNamesAreLoopbackHosts) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:8080", true},
      {"127.0.0.1", true},
      {"127.1.2.3:80", true},
      {"localhost:8080", true},
      {"LocalHost", true},
      {"[::1]:8080", true},
      {"[::1]", true},
      {"128.0.0.1:80", false},
      {"127.0.0.1.evil.com", false},
      {"127.0.0.256", false},
      {"127.0.0", false},
      {"localhost.evil.com", false},
      {"evil.com:8080", false},
      {"[::2]:80", false},
      {"127.0.0.1:80x", false},
      {"127.0.0.1:", false},
      {"", false},
      {"0x7f.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
  }
}

TEST(PanelRequest, AnOriginIsThePagesOwnWhenItNamesTheHost) {
  const struct {
    const char* origin;
    const char* host;
    bool own;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"https://Panel.Site", "panel.site", true},
      {"http://panel.site:8443", "panel.site:8443", true},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://evil.com", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"file://", "127.0.0.1:8080", false},
      {"ws://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " at " + c.host);
    EXPECT_EQ(IsOwnOrigin(c.origin, c.host), c.own);
  }
}

TEST(PanelRequest, UserNamesAreLoggedPrintableAndShort) {
  EXPECT_EQ(LoggedName("alice"), "alice");
  EXPECT_EQ(LoggedName("a\nb\x1b[31m\xc3\xa9"), "a?b?[31m??");
  EXPECT_EQ(LoggedName(std::string(100, 'x')).size(), 64u);
}

}  // namespace
}  // namespace tarvex::cli::serve::login
