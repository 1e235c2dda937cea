// SPDX-License-Identifier: Apache-2.0
// The users file and the UsernameToken check.
#include "onvif/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "onvif/digest.h"
#include "tool_process.h"

namespace tarvex::onvif {
namespace {

TEST(UsersFileTest, ReadsNamesAndPasswords) {
  Users users = ParseUsers("# operators\nadmin:se:cret\n\n  # more\r\nview:\nbob:pw\r\n", "u");
  EXPECT_EQ(users, (Users{{"admin", "se:cret"}, {"view", ""}, {"bob", "pw"}}));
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
      {"text", Token("admin", "pw", "", "", false), nullptr},
      {"wrong password", Token("admin", "pW", "nonce-4", "2026-12-25T14:00:00Z"),
       "wrong user name or password"},
      {"unknown user", Token("eve", "pw", "nonce-5", "2026-12-25T14:00:00Z"),
       "wrong user name or password"},
      {"text, wrong", Token("admin", "p", "", "", false), "wrong user name or password"},
      {"created 5:01 early", Token("admin", "pw", "nonce-6", "2026-12-25T13:54:59Z"),
       "the token's Created is more than 5 minutes from the device's time"},
      {"created 5:01 late", Token("admin", "pw", "nonce-7", "2026-12-25T14:05:01Z"),
       "the token's Created is more than 5 minutes from the device's time"},
      {"digest without nonce", Token("admin", "pw", "", "2026-12-25T14:00:00Z"),
       "a digest needs a Nonce and a Created"},
      {"replayed", Token("admin", "pw", "nonce-1", "2026-12-25T14:00:00Z"),
       "the token's Nonce was used before"},
  };
  Authenticator auth(Users{{"admin", "pw"}});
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

}  // namespace
}  // namespace tarvex::onvif
