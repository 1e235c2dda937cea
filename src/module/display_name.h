// SPDX-License-Identifier: Apache-2.0
// The driver's display name in the three languages it ships in. Windows keeps
// them in the string table of Tarvex.rc; other platforms read them from here.
#ifndef TARVEX_MODULE_DISPLAY_NAME_H
#define TARVEX_MODULE_DISPLAY_NAME_H

namespace tarvex {

enum class DisplayLanguage { kEnglish, kSimplifiedChinese, kTraditionalChinese };

// The display name in UTF-8.
const char* DisplayNameText(DisplayLanguage language) noexcept;

// Copies `text` into buffer the way the Windows string loader does: at most
// size - 1 bytes of text and a terminating zero, here never splitting a UTF-8
// sequence. Returns the number of text bytes copied; nothing when size < 1.
int CopyTruncatedUtf8(const char* text, char* buffer, int size) noexcept;

}  // namespace tarvex

#endif  // TARVEX_MODULE_DISPLAY_NAME_H
