// SPDX-License-Identifier: Apache-2.0
// The display name as a Windows host gets it: in the user-interface language
// of the process, as text in its ANSI code page. CTest runs this program once
// per language, each time in a Wine process whose LC_ALL selects the
// language, and names the language it expects in TARVEX_EXPECTED_LANGUAGE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host_module.h"
#include "windows_lean.h"

namespace {

struct LanguageCase {
  const char* name;
  LANGID language;
  UINT codePage;
  const char* text;
};

constexpr const char* kEnglish = "Tarvex protocol(9600bps)";

const LanguageCase kLanguages[] = {
    {"zh-CN", 0x0804, 936, "Tarvex\xD0\xAD\xD2\xE9(9600bps)"},  // GBK
    {"zh-TW", 0x0404, 950, "Tarvex\xA8\xF3\xC4\xB3(9600bps)"},  // Big5
    {"en-US", 0x0409, 1252, kEnglish},
    // Languages the module has no text of get the English one, never a
    // Chinese one (which the loader would take as its last resort).
    {"de-DE", 0x0407, 1252, kEnglish},
    {"ja-JP", 0x0411, 932, kEnglish},
};

const LanguageCase* Expected() {
  const char* name = std::getenv("TARVEX_EXPECTED_LANGUAGE");
  if (name == nullptr) return nullptr;
  for (const LanguageCase& c : kLanguages) {
    if (std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

TEST(DisplayName, IsTheTextOfTheUserInterfaceLanguageInTheAnsiCodePage) {
  const LanguageCase* want = Expected();
  ASSERT_NE(want, nullptr) << "TARVEX_EXPECTED_LANGUAGE names one of the table's languages";
  // The process is in the language the case is about, or the case proves
  // nothing.
  ASSERT_EQ(GetUserDefaultUILanguage(), want->language);
  ASSERT_EQ(GetACP(), want->codePage);

  host::Module module(host::ModulePath());
  ASSERT_TRUE(module.loaded()) << host::ModulePath();
  char name[129];
  std::memset(name, 'x', sizeof name);
  int first = 5;
  int second = 5;
  EXPECT_EQ(module.Get<host::GetDrvInfoFn>("GetDrvInfo")(name, &first, &second), 1);
  EXPECT_EQ(std::string(name), want->text);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(name[128], 'x') << "wrote past the 128-byte buffer";
}

}  // namespace
