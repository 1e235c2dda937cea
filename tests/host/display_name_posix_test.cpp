// The display name follows the user's locale variables on Linux.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host_module.h"

namespace {

struct LanguageCase {
  const char* name;
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  const char* want;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kEnglish = "Tarvex protocol(9600bps)";
constexpr const char* kSimplified = "Tarvex\u534f\u8bae(9600bps)";
constexpr const char* kTraditional = "Tarvex\u5354\u8b70(9600bps)";

class DisplayName : public ::testing::TestWithParam<LanguageCase> {
 protected:
  static void Set(const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  void TearDown() override {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  }
};

TEST_P(DisplayName, FollowsTheLocale) {
  const LanguageCase& c = GetParam();
  Set("LC_ALL", c.lcAll);
  Set("LC_MESSAGES", c.lcMessages);
  Set("LANG", c.lang);
  host::Module module(host::ModulePath());
  ASSERT_TRUE(module.loaded());
  char name[128];
  int first = 5;
  int second = 5;
  EXPECT_EQ(module.Get<host::GetDrvInfoFn>("GetDrvInfo")(name, &first, &second), 1);
  EXPECT_EQ(std::string(name), c.want);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

const LanguageCase kLanguages[] = {
    {"Nothing", nullptr, nullptr, nullptr, kEnglish},
    {"C", "C", nullptr, nullptr, kEnglish},
    {"Posix", nullptr, nullptr, "POSIX", kEnglish},
    {"UsEnglish", "en_US.UTF-8", nullptr, nullptr, kEnglish},
    {"German", nullptr, nullptr, "de_DE.UTF-8", kEnglish},
    {"Mainland", "zh_CN.UTF-8", nullptr, nullptr, kSimplified},
    {"Singapore", nullptr, "zh_SG", nullptr, kSimplified},
    {"Taiwan", nullptr, nullptr, "zh_TW.UTF-8", kTraditional},
    {"HongKong", "zh_HK.UTF-8", nullptr, nullptr, kTraditional},
    {"Macau", nullptr, "zh_MO", nullptr, kTraditional},
    {"LcAllWins", "en_US.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8", kEnglish},
    {"EmptyLcAllSkipped", "", "zh_TW.UTF-8", "en_US.UTF-8", kTraditional},
    {"LangLast", "", "", "zh_CN.GB18030", kSimplified},
};

INSTANTIATE_TEST_SUITE_P(Locales, DisplayName, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
