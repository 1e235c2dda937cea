// SPDX-License-Identifier: Apache-2.0
// Text in the character set of the user's locale. The module's strings are
// UTF-8; a host running under, say, zh_CN.GB18030 reads what it is given in
// GB18030.
#ifndef TARVEX_PLATFORM_LINUX_LOCALE_CHARSET_H
#define TARVEX_PLATFORM_LINUX_LOCALE_CHARSET_H

#include <cstddef>

namespace tarvex::platform::posix {

// The character set of the character-type locale that the environment names
// (LC_ALL, LC_CTYPE, LANG), as the C library names it ("GB18030",
// "ANSI_X3.4-1968" for the C locale). False when that locale is not
// available on this machine or the name does not fit in `size` bytes. The
// process's own locale is the host's and is neither read nor changed.
bool EnvironmentCharset(char* name, size_t size) noexcept;

bool IsUtf8(const char* charset) noexcept;

// Copies UTF-8 `text` into buffer converted to `charset`: at most size - 1
// bytes and a terminating zero, cut after the last whole character that
// fits (a stateful set's shift back included). Returns the number of bytes
// before the terminator, or -1, writing nothing, when the set is unknown or
// lacks a character of the text. Nothing is written when size < 1.
int CopyInCharset(const char* text, const char* charset, char* buffer, int size) noexcept;

}  // namespace tarvex::platform::posix

#endif  // TARVEX_PLATFORM_LINUX_LOCALE_CHARSET_H
