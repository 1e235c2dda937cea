// SPDX-License-Identifier: Apache-2.0
// Reading and editing private-profile (INI) text, portable and free of file
// access. Reading follows the Windows private-profile functions (as Wine has
// them), so that a file written by either side reads the same on the other;
// editing changes only what it must and keeps every other byte of the file.
//
// Reading rules, in short: lines end at any run of CR and LF; blanks (tab to
// CR, space, 0x1A) around names and values are dropped; a line starting with
// '[' is a section header up to its last ']'; names compare without ASCII
// letter case and end at a NUL; only the first section of a name is searched,
// and in it the first matching key wins; a line without '=' is a key with no
// value. A UTF-8 byte-order mark is skipped; a file that starts with a UTF-16
// byte-order mark (either order) is UTF-16 and stays UTF-16 when edited.
//
// Section, key and value arguments are ASCII.
#ifndef TARVEX_PROFILE_PRIVATE_PROFILE_H
#define TARVEX_PROFILE_PRIVATE_PROFILE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::profile {

// One settings file's contents, as read from disk. Reads and edits work on
// it without touching the file; the caller writes edited bytes back. Holding
// one across several reads is how a store can avoid re-reading an unchanged
// file. May throw std::bad_alloc; nothing else. Not for concurrent use.
class ProfileText {
 public:
  explicit ProfileText(std::string bytes);

  // The integer that key's value in the first section named `section`
  // spells, or `fallback` when the section or the key is missing or the
  // value empty. The integer: blanks and control characters skipped, an
  // optional sign, a lower-case 0x/0o/0b prefix, digits up to the first
  // non-digit, modulo 2^32; only the first 29 characters of the value count.
  uint32_t ReadInt(std::string_view section, std::string_view key, int32_t fallback) const;

  // The file's bytes with key in section holding `value`: an existing key's
  // value replaced in its line, a new key after the last non-blank line of
  // the section, a missing section appended at the end. New lines take the
  // file's first line ending (CRLF when it has none). Nullopt when the key
  // already holds exactly `value`, so that the file need not be written.
  std::optional<std::string> WithString(std::string_view section, std::string_view key,
                                        std::string_view value) const;

  const std::string& bytes() const noexcept { return bytes_; }

  ProfileText(ProfileText&&) noexcept;
  ProfileText& operator=(ProfileText&&) noexcept;
  ~ProfileText();

 private:
  enum class Encoding { kEightBit, kUtf16LittleEndian, kUtf16BigEndian };
  struct KeyIndex;

  template <typename Unit>
  uint32_t ReadIntIn(std::basic_string_view<Unit> text, std::string_view section,
                     std::string_view key, int32_t fallback) const;

  std::string bytes_;
  Encoding encoding_ = Encoding::kEightBit;
  size_t bodyOffset_ = 0;  // past the byte-order mark
  std::u16string units_;   // the body, decoded, for UTF-16 files
  // The second read of the same section indexes its keys in one pass, so
  // that a store holding the text answers each later read without a scan.
  mutable std::unique_ptr<KeyIndex> index_;
};

// One-shot forms of the above, on a file's bytes.
uint32_t ReadInt(std::string_view bytes, std::string_view section, std::string_view key,
                 int32_t fallback);
std::optional<std::string> WriteString(std::string_view bytes, std::string_view section,
                                       std::string_view key, std::string_view value);

// `length` bytes that may follow a file's `bytes` without changing what
// any reader finds in it: a blank line (after a line ending when the last
// line holds text), in the file's encoding. Empty when none can be made: a
// UTF-16 file with a stray odd byte at its end, or an odd `length` there.
// A file rewritten in place to a shorter length is written with these up
// to its old length before it is cut, so that a crash in between leaves no
// end of the old file joined to the new last line.
std::string BlankFiller(std::string_view bytes, size_t length);

// True when the last line of an 8-bit file has no line end and is the start
// of a section header without its ']': the file as another program that
// is writing it left it between two writes. Never written back as it is.
// (A UTF-16 file is not judged: false.)
bool EndsInsideSectionHeader(std::string_view bytes);

}  // namespace tarvex::profile

#endif  // TARVEX_PROFILE_PRIVATE_PROFILE_H
