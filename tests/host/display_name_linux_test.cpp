// SPDX-License-Identifier: Apache-2.0
// The display name follows the user's locale variables on Linux: the
// language from the messages locale, the bytes in the character set of the
// character-type locale.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host_module.h"

// The C library's newlocale keeps a copy of LOCPATH for good on each call
// while the variable is set, as it is for these cases: not the module's
// allocation, so LeakSanitizer is told to pass it over.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\nleak:__argz_create_sep\n";
}

namespace {

namespace fs = std::filesystem;

struct LanguageCase {
  const char* name;
  const char* lcAll;
  const char* lcMessages;
  const char* lcCtype;
  const char* lang;
  const char* want;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kEnglish = "Tarvex protocol(9600bps)";
constexpr const char* kSimplified = "Tarvex\u534f\u8bae(9600bps)";
constexpr const char* kTraditional = "Tarvex\u5354\u8b70(9600bps)";
constexpr const char* kSimplifiedGb = "Tarvex\xD0\xAD\xD2\xE9(9600bps)";
constexpr const char* kTraditionalGb18030 = "Tarvex\x85\x66\xD7\x68(9600bps)";
constexpr const char* kTraditionalBig5 = "Tarvex\xA8\xF3\xC4\xB3(9600bps)";

// The locales the cases name, made for this process in a folder of its own
// that LOCPATH points the C library at: the cases then do not depend on the
// locales this machine has generated. Only the character set of a locale
// matters here, so each is a character-type category over a character map
// of ASCII that carries the set's name; localedef builds one in a few
// milliseconds.
class GeneratedLocales {
 public:
  GeneratedLocales() {
    std::string pattern = (fs::temp_directory_path() / "tarvex-locales-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    std::ofstream(folder_ / "ctype") << "LC_CTYPE\nEND LC_CTYPE\n";
    const char* locales[][2] = {
        {"zh_CN.GB18030", "GB18030"},       {"zh_CN.GBK", "GBK"},
        {"zh_CN.GB2312", "GB2312"},         {"zh_TW.BIG5", "BIG5"},
        {"zh_HK.BIG5-HKSCS", "BIG5-HKSCS"}, {"zh_TW.UTF-8", "UTF-8"},
        {"de_DE.ISO-8859-1", "ISO-8859-1"},
    };
    for (const auto& [locale, charset] : locales) Make(locale, charset);
  }
  ~GeneratedLocales() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const fs::path& folder() const { return folder_; }
  bool Has(const char* locale) const { return fs::exists(folder_ / locale / "LC_CTYPE"); }

 private:
  void Make(const std::string& locale, const std::string& charset) const {
    const fs::path charmap = folder_ / (charset + ".charmap");
    std::ofstream map(charmap);
    map << "<code_set_name> " << charset << "\n<escape_char> /\nCHARMAP\n";
    for (int c = 0; c < 128; ++c) {
      char line[32];
      std::snprintf(line, sizeof line, "<U%04X> /x%02x\n", c, c);
      map << line;
    }
    map << "END CHARMAP\n";
    map.close();
    // -c: the missing categories are only warned about.
    const std::string command = "localedef -c -i '" + (folder_ / "ctype").string() + "' -f '" +
                                charmap.string() + "' '" + (folder_ / locale).string() +
                                "' >/dev/null 2>&1";
    static_cast<void>(std::system(command.c_str()));
  }

  fs::path folder_;
};

class DisplayName : public ::testing::TestWithParam<LanguageCase> {
 protected:
  static void SetUpTestSuite() {
    locales_ = new GeneratedLocales;
    setenv("LOCPATH", locales_->folder().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("LOCPATH");
    delete locales_;
    locales_ = nullptr;
  }
  static void Set(const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  void TearDown() override {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"}) unsetenv(name);
  }

  static GeneratedLocales* locales_;
};

GeneratedLocales* DisplayName::locales_ = nullptr;

TEST_P(DisplayName, FollowsTheLocale) {
  const LanguageCase& c = GetParam();
  for (const char* locale : {"zh_CN.GB18030", "zh_TW.BIG5", "de_DE.ISO-8859-1"}) {
    ASSERT_TRUE(locales_->Has(locale)) << "localedef made no " << locale;
  }
  Set("LC_ALL", c.lcAll);
  Set("LC_MESSAGES", c.lcMessages);
  Set("LC_CTYPE", c.lcCtype);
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
    {"Nothing", nullptr, nullptr, nullptr, nullptr, kEnglish},
    {"C", "C", nullptr, nullptr, nullptr, kEnglish},
    {"Posix", nullptr, nullptr, nullptr, "POSIX", kEnglish},
    {"UsEnglish", "en_US.UTF-8", nullptr, nullptr, nullptr, kEnglish},
    {"German", nullptr, nullptr, nullptr, "de_DE.UTF-8", kEnglish},
    {"Mainland", "zh_CN.UTF-8", nullptr, nullptr, nullptr, kSimplified},
    {"Singapore", nullptr, "zh_SG", nullptr, nullptr, kSimplified},
    {"Taiwan", nullptr, nullptr, nullptr, "zh_TW.UTF-8", kTraditional},
    {"HongKong", "zh_HK.UTF-8", nullptr, nullptr, nullptr, kTraditional},
    {"Macau", nullptr, "zh_MO", nullptr, nullptr, kTraditional},
    {"LcAllWins", "en_US.UTF-8", "zh_CN.UTF-8", nullptr, "zh_TW.UTF-8", kEnglish},
    {"EmptyLcAllSkipped", "", "zh_TW.UTF-8", nullptr, "en_US.UTF-8", kTraditional},
    // The character set of the character-type locale.
    {"LangLast", "", "", nullptr, "zh_CN.GB18030", kSimplifiedGb},
    {"Gbk", "zh_CN.GBK", nullptr, nullptr, nullptr, kSimplifiedGb},
    {"Gb2312", nullptr, nullptr, nullptr, "zh_CN.GB2312", kSimplifiedGb},
    {"Big5", nullptr, nullptr, nullptr, "zh_TW.BIG5", kTraditionalBig5},
    {"Big5Hkscs", "zh_HK.BIG5-HKSCS", nullptr, nullptr, nullptr, kTraditionalBig5},
    {"Latin1English", nullptr, nullptr, nullptr, "de_DE.ISO-8859-1", kEnglish},
    {"CtypeAndMessagesApart", nullptr, "zh_TW.UTF-8", "zh_CN.GB18030", nullptr,
     kTraditionalGb18030},
    {"LcAllOverCtype", "zh_TW.BIG5", nullptr, "zh_CN.GB18030", nullptr, kTraditionalBig5},
    // UTF-8 where the set lacks the characters, or the locale is not there.
    {"SetLacksTheCharacters", nullptr, "zh_TW.UTF-8", "de_DE.ISO-8859-1", nullptr, kTraditional},
    {"Gb2312LacksTraditional", nullptr, "zh_TW.UTF-8", "zh_CN.GB2312", nullptr, kTraditional},
    {"CLocaleCharacters", nullptr, "zh_CN.UTF-8", "C", nullptr, kSimplified},
    {"LocaleNotGenerated", nullptr, nullptr, nullptr, "zh_SG.GBK", kSimplified},
};

INSTANTIATE_TEST_SUITE_P(Locales, DisplayName, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
