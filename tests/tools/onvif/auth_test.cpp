// SPDX-License-Identifier: Apache-2.0
// The users file and the UsernameToken check.
#include "onvif/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "digest_client.h"
#include "onvif/digest.h"
#include "tool_process.h"

namespace tarvex::onvif {
namespace {

TEST(UsersFileTest, ReadsNamesAndPasswords) {
  Users users = ParseUsers("# operators\nadmin:se:cret\n\n  # more\r\nview:\nbob:pw\r\n", "u");
  EXPECT_EQ(users, (Users{{"admin", "se:cret"}, {"view", ""}, {"bob", "pw"}}));
}

// The view-only mark: a word before the name, which no name of an older
// file could have had (a name has no blanks).
TEST(UsersFileTest, MarksViewOnlyUsersAndReadsOlderFilesAsBefore) {
  const UsersFile file =
      ParseUsersFile("admin:pw\nview-only guard:se cret\nview-only\t desk:x\nview-only:pw\n", "u");
  EXPECT_EQ(file.users,
            (Users{{"admin", "pw"}, {"guard", "se cret"}, {"desk", "x"}, {"view-only", "pw"}}));
  EXPECT_EQ(file.viewOnly, (std::set<std::string>{"guard", "desk"}));
  EXPECT_TRUE(ParseUsersFile("admin:se:cret\nview:\n", "u").viewOnly.empty());
}

TEST(UsersFileTest, RefusesBadLinesWithTheirNumber) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"admin\n", "u:1: expected name:password"},
      {"ok:1\n:pw\n", "u:2: expected name:password"},
      {"a b:pw\n", "u:1: a user name has no spaces"},
      {"a:1\na:2\n", "u:2: user a given twice"},
      {"view-only a b:pw\n", "u:1: a user name has no spaces"},
      {"view-only  :pw\n", "u:1: expected name:password"},
      {"a:1\nview-only a:2\n", "u:2: user a given twice"},
  };
  for (const Case& c : cases) {
    try {
      ParseUsers(c.text, "u");
      ADD_FAILURE() << c.text;
    } catch (const UsersFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(UsersFileTest, RefusedWhenOthersMayReadIt) {
  tarvex::testing::TempDir dir;
  std::string path = dir.path() + "/users";
  std::ofstream(path) << "admin:pw\n";
  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    try {
      LoadUsersFile(path);
      ADD_FAILURE() << std::oct << mode;
    } catch (const UsersFileError& e) {
      EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
    }
  }
  for (mode_t mode : {0600, 0400}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(LoadUsersFile(path), (Users{{"admin", "pw"}}));
  }
  EXPECT_THROW(LoadUsersFile(dir.path() + "/missing"), UsersFileError);
}

TEST(DateTimeTest, ReadsUtcTimesWithFractionsAndOffsets) {
  SystemTime base = *ParseDateTime("2026-12-25T14:21:17Z");
  EXPECT_EQ(FormatDateTime(base), "2026-12-25T14:21:17Z");
  EXPECT_EQ(*ParseDateTime("2026-12-25T14:21:17.250Z") - base, std::chrono::milliseconds(250));
  EXPECT_EQ(*ParseDateTime("2026-12-25T15:21:17+01:00"), base);
  EXPECT_EQ(*ParseDateTime("2026-12-25T13:51:17-00:30"), base);
  EXPECT_EQ(FormatDateTime(*ParseDateTime("2024-02-29T00:00:00Z")), "2024-02-29T00:00:00Z");
  for (const char* bad : {"2026-12-25T14:21:17", "2026-12-25 14:21:17Z", "2026-13-01T00:00:00Z",
                          "2026-12-25T14:21:17.Z", "2026-12-25T14:21:17Zjunk", "",
                          "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    EXPECT_EQ(ParseDateTime(bad), std::nullopt) << bad;
  }
}

// A token as a client makes it.
UsernameToken Token(const std::string& user, const std::string& password, const std::string& nonce,
                    const std::string& created, bool digest = true) {
  UsernameToken t;
  t.username = user;
  t.hasNonce = !nonce.empty();
  t.nonce = Base64Encode(nonce);
  t.hasCreated = !created.empty();
  t.created = created;
  t.passwordType = digest ? kPasswordDigest : kPasswordText;
  t.password = digest ? PasswordDigest(nonce, created, password) : password;
  return t;
}

TEST(AuthenticatorTest, TokensAcceptedAndRefused) {
  const SystemTime now = *ParseDateTime("2026-12-25T14:00:00Z");
  struct Case {
    const char* name;
    UsernameToken token;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"digest", Token("admin", "pw", "nonce-1", "2026-12-25T14:00:00Z"), nullptr},
      {"digest 4:59 early", Token("admin", "pw", "nonce-2", "2026-12-25T13:55:01Z"), nullptr},
      {"digest 4:59 late", Token("admin", "pw", "nonce-3", "2026-12-25T14:04:59Z"), nullptr},
      {"text", Token("admin", "pw", "text-1", "2026-12-25T14:00:00Z", false), nullptr},
      {"text without nonce", Token("admin", "pw", "", "2026-12-25T14:00:00Z", false),
       "a text password needs a Nonce and a Created"},
      {"text without created", Token("admin", "pw", "text-2", "", false),
       "a text password needs a Nonce and a Created"},
      {"bare text", Token("admin", "pw", "", "", false),
       "a text password needs a Nonce and a Created"},
      {"text replayed", Token("admin", "pw", "text-1", "2026-12-25T14:00:00Z", false),
       "the token's Nonce was used before"},
      {"text 5:01 early", Token("admin", "pw", "text-3", "2026-12-25T13:54:59Z", false),
       "the token's Created is more than 5 minutes from the device's time"},
      {"wrong password", Token("admin", "pW", "nonce-4", "2026-12-25T14:00:00Z"),
       "wrong user name or password"},
      {"unknown user", Token("eve", "pw", "nonce-5", "2026-12-25T14:00:00Z"),
       "wrong user name or password"},
      {"text, wrong", Token("admin", "p", "text-4", "2026-12-25T14:00:00Z", false),
       "wrong user name or password"},
      {"created 5:01 early", Token("admin", "pw", "nonce-6", "2026-12-25T13:54:59Z"),
       "the token's Created is more than 5 minutes from the device's time"},
      {"created 5:01 late", Token("admin", "pw", "nonce-7", "2026-12-25T14:05:01Z"),
       "the token's Created is more than 5 minutes from the device's time"},
      {"digest without nonce", Token("admin", "pw", "", "2026-12-25T14:00:00Z"),
       "a digest needs a Nonce and a Created"},
      {"replayed", Token("admin", "pw", "nonce-1", "2026-12-25T14:00:00Z"),
       "the token's Nonce was used before"},
      // Nonces are each user's own: another's use of the same one is no
      // replay.
      {"another user's nonce", Token("bob", "pw2", "nonce-1", "2026-12-25T14:00:00Z"), nullptr},
      {"another user's nonce, replayed", Token("bob", "pw2", "nonce-1", "2026-12-25T14:00:00Z"),
       "the token's Nonce was used before"},
  };
  Authenticator auth(Users{{"admin", "pw"}, {"bob", "pw2"}});
  for (const Case& c : cases) {
    std::optional<std::string> refused = auth.Check(c.token, now);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refused, std::nullopt) << c.name;
    } else {
      EXPECT_EQ(refused, std::optional<std::string>(c.refusal)) << c.name;
    }
  }
  // Where reuse is allowed (onvif-tools keeps one nonce a session), the
  // window and the password still hold.
  Authenticator session(Users{{"admin", "pw"}}, /*nonceReuse=*/true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(session.Check(Token("admin", "pw", "s", "2026-12-25T14:00:00Z"), now), std::nullopt);
  }
  EXPECT_TRUE(session.Check(Token("admin", "pw", "s", "2026-12-25T13:50:00Z"), now));
  EXPECT_TRUE(session.Check(Token("admin", "x", "s", "2026-12-25T14:00:00Z"), now));
  EXPECT_EQ(session.rememberedNonces(), 0u);
  EXPECT_EQ(auth.Check(std::nullopt, now),
            std::optional<std::string>("the request carries no UsernameToken"));
  UsernameToken badNonce = Token("admin", "pw", "n", "2026-12-25T14:00:00Z");
  badNonce.nonce = "***";
  EXPECT_EQ(auth.Check(badNonce, now),
            std::optional<std::string>("the token's Nonce is not Base64"));
}

TEST(AuthenticatorTest, ForgetsNoncesTooOldToPassAgain) {
  Authenticator auth(Users{{"admin", "pw"}});
  SystemTime t0 = *ParseDateTime("2026-12-25T14:00:00Z");
  ASSERT_EQ(auth.Check(Token("admin", "pw", "a", "2026-12-25T14:00:00Z"), t0), std::nullopt);
  // Still remembered within the window: the same token is a replay.
  EXPECT_TRUE(
      auth.Check(Token("admin", "pw", "a", "2026-12-25T14:00:00Z"), t0 + std::chrono::minutes(4)));
  SystemTime t1 = t0 + std::chrono::minutes(11);
  ASSERT_EQ(auth.Check(Token("admin", "pw", "b", "2026-12-25T14:11:00Z"), t1), std::nullopt);
  EXPECT_EQ(auth.rememberedNonces(), 1u);
  // Bad tokens leave nothing behind.
  auth.Check(Token("admin", "wrong", "c", "2026-12-25T14:11:00Z"), t1);
  EXPECT_EQ(auth.rememberedNonces(), 1u);
}

// A token dated up to a window ahead stays good for two windows after it
// was seen; its nonce must be remembered that long.
TEST(AuthenticatorTest, RemembersANonceAsLongAsItsTokenCanPass) {
  Authenticator auth(Users{{"admin", "pw"}});
  const SystemTime t0 = *ParseDateTime("2026-12-25T14:00:00Z");
  const UsernameToken ahead = Token("admin", "pw", "ahead", "2026-12-25T14:04:59Z");
  ASSERT_EQ(auth.Check(ahead, t0), std::nullopt);
  for (int minutes : {1, 5, 6, 9}) {
    EXPECT_EQ(auth.Check(ahead, t0 + std::chrono::minutes(minutes)),
              std::optional<std::string>("the token's Nonce was used before"))
        << minutes;
  }
  EXPECT_TRUE(auth.Check(ahead, t0 + std::chrono::minutes(10)));  // its Created is too old now
}

// The same answer by the positions the table uses.
std::string Authorization(const std::string& challenge, const std::string& user,
                          const std::string& password, const std::string& nc = "00000001",
                          const std::string& uri = "/onvif/ptz_service",
                          const std::string& algorithm = "SHA-256") {
  testing::DigestAnswer a{user, password, nc, uri, "/onvif/ptz_service", algorithm};
  return testing::Authorization(challenge, a);
}

TEST(HttpDigestTest, Rfc7616Example) {
  struct Case {
    const char* algorithm;
    const char* response;
  } cases[] = {{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
               {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(
        DigestResponse(c.algorithm, "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                       "/dir/index.html", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
                       "00000001", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"),
        c.response)
        << c.algorithm;
  }
}

TEST(HttpDigestTest, HeaderParameters) {
  auto p = ParseDigestHeader("Digest  username=\"a\\\"b\", realm=\"r, s\",NC=00000001 , qop=auth");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::map<std::string, std::string>{
                    {"username", "a\"b"}, {"realm", "r, s"}, {"nc", "00000001"}, {"qop", "auth"}}));
  for (const char* bad :
       {"Basic YTpi", "Digest a=\"open", "Digest =x", "Digest a=1, a=2", "Digestive a=1"}) {
    EXPECT_EQ(ParseDigestHeader(bad), std::nullopt) << bad;
  }
}

TEST(HttpDigestTest, ResponsesAcceptedStaleAndRefused) {
  const SystemTime now = *ParseDateTime("2026-12-25T14:00:00Z");
  HttpDigest digest(Users{{"admin", "pw"}, {"bob", "pw2"}});
  const std::vector<std::string> challenges = digest.Challenges(now, false);
  ASSERT_EQ(challenges.size(), 2u);
  EXPECT_NE(challenges[0].find("algorithm=SHA-256"), std::string::npos);
  EXPECT_NE(challenges[1].find("algorithm=MD5"), std::string::npos);
  EXPECT_EQ(challenges[0].find("stale"), std::string::npos);
  EXPECT_NE(digest.Challenges(now, true)[0].find(", stale=true"), std::string::npos);
  const std::string sha = challenges[0], md5 = challenges[1];
  const std::string old = digest.Challenges(now - std::chrono::minutes(6), false)[0];
  std::string forged = Authorization(sha, "admin", "pw");
  forged.replace(forged.find("nonce=\"") + 7 + 16, 4, "AAAA");
  using Kind = HttpDigest::Result::Kind;
  struct Case {
    const char* name;
    std::string header;
    Kind kind;
    const char* reason;
  } cases[] = {
      {"none", "", Kind::kAbsent, ""},
      {"another scheme", "Basic YWRtaW46cHc=", Kind::kAbsent, ""},
      {"sha-256", Authorization(sha, "admin", "pw"), Kind::kGood, ""},
      {"md5", Authorization(md5, "admin", "pw", "00000001", "/onvif/ptz_service", "MD5"),
       Kind::kGood, ""},
      {"count again", Authorization(sha, "admin", "pw"), Kind::kStale, "a nonce count used before"},
      {"next count", Authorization(sha, "admin", "pw", "00000002"), Kind::kGood, ""},
      {"lower count", Authorization(sha, "admin", "pw", "00000001"), Kind::kStale,
       "a nonce count used before"},
      {"another user, same nonce", Authorization(sha, "bob", "pw2"), Kind::kGood, ""},
      {"wrong password", Authorization(sha, "admin", "pW", "00000009"), Kind::kRefused,
       "wrong user name or password"},
      {"unknown user", Authorization(sha, "eve", "pw"), Kind::kRefused,
       "wrong user name or password"},
      {"stale", Authorization(old, "admin", "pw"), Kind::kStale, "a stale nonce"},
      {"stale, wrong password", Authorization(old, "admin", "x"), Kind::kRefused,
       "wrong user name or password"},
      {"not our nonce", forged, Kind::kStale, "a nonce this server did not issue"},
      {"another uri", Authorization(sha, "admin", "pw", "0000000a", "/other"), Kind::kRefused,
       "a digest for another URI"},
      {"no qop",
       "Digest username=\"admin\", realm=\"tarvex\", nonce=\"n\", uri=\"/\", "
       "response=\"00\"",
       Kind::kRefused, "a digest without qop=auth"},
      {"sha-512", "Digest username=\"admin\", algorithm=SHA-512-256, qop=auth", Kind::kRefused,
       "a digest algorithm other than MD5 or SHA-256"},
      {"malformed", "Digest username=\"admin", Kind::kRefused, "a malformed Digest header"},
  };
  for (const Case& c : cases) {
    HttpDigest::Result r = digest.Check(c.header, "POST", "/onvif/ptz_service", now);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
  }
  // Counts are kept only while their nonce is fresh.
  EXPECT_EQ(digest.rememberedNonces(), 3u);
  digest.Check(
      Authorization(digest.Challenges(now + std::chrono::minutes(6), false)[0], "admin", "pw"),
      "POST", "/onvif/ptz_service", now + std::chrono::minutes(6));
  EXPECT_EQ(digest.rememberedNonces(), 1u);
}

}  // namespace
}  // namespace tarvex::onvif
