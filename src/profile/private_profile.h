// Reading and editing private-profile (INI) text, portable and free of file
// access, following the rules of the Windows private-profile functions so
// that a file written by either side reads the same on the other.
#ifndef TARVEX_PROFILE_PRIVATE_PROFILE_H
#define TARVEX_PROFILE_PRIVATE_PROFILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::profile {

// The integer that key's value in the first section named `section` spells,
// or `fallback` when the section or the key is missing or the value empty.
uint32_t ReadInt(std::string_view text, std::string_view section, std::string_view key,
                 int32_t fallback);

// `text` with key in section set to value: the key's line changed in place, a
// new key added at the end of the section, a missing section appended. Every
// other byte is kept. Nullopt when the key already holds exactly `value`
// (the file need not be written).
std::optional<std::string> WriteString(std::string_view text, std::string_view section,
                                       std::string_view key, std::string_view value);

}  // namespace tarvex::profile

#endif  // TARVEX_PROFILE_PRIVATE_PROFILE_H
