// SPDX-License-Identifier: Apache-2.0
// The Linux stand-in for the module's string resources: the display name in
// the locale's character set, as the Windows loader gives the process's ANSI
// code page.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "module/display_name.h"
#include "module/module.h"
#include "platform/linux/locale_charset.h"
#include "platform/module_handle.h"

namespace tarvex::platform {
namespace {

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The first non-empty of LC_ALL, LC_MESSAGES and LANG, as the C library's
// message catalogues choose.
DisplayLanguage UserLanguage() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(name);
    if (value != nullptr && *value != '\0') break;
    value = nullptr;
  }
  if (value == nullptr) return DisplayLanguage::kEnglish;
  if (StartsWith(value, "zh_CN") || StartsWith(value, "zh_SG")) {
    return DisplayLanguage::kSimplifiedChinese;
  }
  if (StartsWith(value, "zh_TW") || StartsWith(value, "zh_HK") || StartsWith(value, "zh_MO")) {
    return DisplayLanguage::kTraditionalChinese;
  }
  return DisplayLanguage::kEnglish;
}

}  // namespace

int LoadModuleString(void* /*instance*/, unsigned id, char* buffer, int size) noexcept {
  if (id != kDisplayNameId) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  const char* text = DisplayNameText(UserLanguage());
  // The host reads the name in its locale's character set; UTF-8 is what
  // is left when that set lacks the name's characters.
  char charset[64];
  if (posix::EnvironmentCharset(charset, sizeof charset) && !posix::IsUtf8(charset)) {
    const int length = posix::CopyInCharset(text, charset, buffer, size);
    if (length >= 0) return length;
  }
  return CopyTruncatedUtf8(text, buffer, size);
}

}  // namespace tarvex::platform
