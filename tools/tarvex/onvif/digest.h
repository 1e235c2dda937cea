// SPDX-License-Identifier: Apache-2.0
// SHA-1 (RFC 3174) and Base64 (RFC 4648, the standard alphabet with
// padding): what the WS-Security password digest is made of. Small and
// dependency-free; SHA-1 serves here only because the UsernameToken profile
// names it.
#ifndef TARVEX_TOOLS_ONVIF_DIGEST_H
#define TARVEX_TOOLS_ONVIF_DIGEST_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::onvif {

using Sha1Digest = std::array<uint8_t, 20>;

class Sha1 {
 public:
  Sha1();
  void Update(std::string_view bytes);
  Sha1Digest Finish();  // once; the object is spent afterwards

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 5> h_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes
};

Sha1Digest Sha1Of(std::string_view bytes);

std::string Base64Encode(std::string_view bytes);
// Nullopt for a character outside the alphabet, bad padding or a length
// that is not a multiple of 4. Whitespace is not skipped.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_DIGEST_H
