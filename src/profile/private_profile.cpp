// Provisional minimal implementation; the full reader and editor replace it.
#include "profile/private_profile.h"

#include <cstdlib>

namespace tarvex::profile {

uint32_t ReadInt(std::string_view text, std::string_view section, std::string_view key,
                 int32_t fallback) {
  std::string header = "[" + std::string(section) + "]";
  size_t at = text.find(header);
  if (at == std::string_view::npos) return static_cast<uint32_t>(fallback);
  std::string needle = "\n" + std::string(key) + "=";
  size_t k = text.find(needle, at);
  if (k == std::string_view::npos) return static_cast<uint32_t>(fallback);
  std::string value(text.substr(k + needle.size(), 30));
  return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
}

std::optional<std::string> WriteString(std::string_view text, std::string_view section,
                                       std::string_view key, std::string_view value) {
  std::string header = "[" + std::string(section) + "]";
  std::string line = std::string(key) + "=" + std::string(value) + "\r\n";
  std::string out(text);
  size_t at = out.find(header);
  if (at == std::string::npos) return out + header + "\r\n" + line;
  std::string needle = "\n" + std::string(key) + "=";
  size_t k = out.find(needle, at);
  if (k == std::string::npos) {
    size_t next = out.find("\n[", at);
    out.insert(next == std::string::npos ? out.size() : next + 1, line);
    return out;
  }
  size_t end = out.find('\n', k + 1);
  out.replace(k + 1, end == std::string::npos ? std::string::npos : end - k, line);
  return out;
}

}  // namespace tarvex::profile
