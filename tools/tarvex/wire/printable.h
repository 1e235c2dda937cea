// SPDX-License-Identifier: Apache-2.0
// Text made printable, for echoing what a user typed in messages.
#ifndef TARVEX_TOOLS_WIRE_PRINTABLE_H
#define TARVEX_TOOLS_WIRE_PRINTABLE_H

#include <string>

namespace tarvex::cli {

// Every byte that is not printable ASCII as an escape (\xNN; \n, \t); a
// backslash too when `backslash`, so that what a user typed reads back
// unambiguously.
std::string Escaped(const std::string& text, bool backslash);
// `text` with every byte that is not printable ASCII shown as \xNN (and
// \n, \t, \\ for those), for echoing what a user typed.
std::string Printable(const std::string& text);
// 'text' in quotes, made printable.
std::string Quoted(const std::string& text);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_WIRE_PRINTABLE_H
