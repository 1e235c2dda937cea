// SPDX-License-Identifier: Apache-2.0
// SHA-1 (RFC 3174), SHA-256 (FIPS 180-4), MD5 (RFC 1321), HMAC (RFC 2104)
// and Base64 (RFC 4648, the standard alphabet with padding): what the
// WS-Security password digest and HTTP Digest are made of. Small and
// dependency-free; SHA-1 and MD5 serve here only because those schemes
// name them.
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

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  Sha256Digest Finish();  // once

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

Sha256Digest Sha256Of(std::string_view bytes);
// The 16-byte MD5 of `bytes`.
std::array<uint8_t, 16> Md5Of(std::string_view bytes);
Sha256Digest HmacSha256(std::string_view key, std::string_view message);

// Lower-case hexadecimal of a digest.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes);
// Nullopt for a character outside the alphabet, bad padding or a length
// that is not a multiple of 4. Whitespace is not skipped.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_DIGEST_H
