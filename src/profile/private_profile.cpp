// SPDX-License-Identifier: Apache-2.0
#include "profile/private_profile.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "profile/profile_lines.h"

namespace tarvex::profile {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    auto first = static_cast<unsigned char>(bytes[2 * i]);
    auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  }
  return units;
}

void AppendUtf16(std::string& out, std::u16string_view units, bool bigEndian) {
  out.reserve(out.size() + 2 * units.size());
  for (char16_t unit : units) {
    char high = static_cast<char>(unit >> 8);
    char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
}

}  // namespace

ProfileText::ProfileText(std::string bytes) : bytes_(std::move(bytes)) {
  std::string_view view = bytes_;
  if (StartsWith(view, kUtf16LittleMark) || StartsWith(view, kUtf16BigMark)) {
    bool big = StartsWith(view, kUtf16BigMark);
    encoding_ = big ? Encoding::kUtf16BigEndian : Encoding::kUtf16LittleEndian;
    bodyOffset_ = 2;
    units_ = DecodeUtf16(view.substr(bodyOffset_), big);
  } else if (StartsWith(view, kUtf8Mark)) {
    bodyOffset_ = kUtf8Mark.size();
  }
}

// The keys of one section, each with its first line.
struct ProfileText::KeyIndex {
  std::string section;  // as asked for
  bool built = false;   // false after the first read: one read needs no index
  std::unordered_map<std::string, detail::ParsedLine> keys;
};

ProfileText::ProfileText(ProfileText&&) noexcept = default;
ProfileText& ProfileText::operator=(ProfileText&&) noexcept = default;
ProfileText::~ProfileText() = default;

template <typename Unit>
uint32_t ProfileText::ReadIntIn(std::basic_string_view<Unit> text, std::string_view section,
                                std::string_view key, int32_t fallback) const {
  if (index_ == nullptr || index_->section != section) {
    index_ = std::make_unique<KeyIndex>();
    index_->section = std::string(section);
    return detail::ReadInt<Unit>(text, section, key, fallback);
  }
  if (!index_->built) {
    detail::ForEachKey<Unit>(text, section, [&](const std::string& name, const auto& line) {
      index_->keys.emplace(name, line);  // the first of a name stays
    });
    index_->built = true;
  }
  std::string folded;
  if (!detail::FoldedName<char>(key, detail::Span{0, key.size()}, folded) ||
      folded.size() != key.size()) {
    return static_cast<uint32_t>(fallback);
  }
  auto found = index_->keys.find(folded);
  if (found == index_->keys.end()) return static_cast<uint32_t>(fallback);
  return detail::IntOf<Unit>(text, found->second, fallback);
}

uint32_t ProfileText::ReadInt(std::string_view section, std::string_view key,
                              int32_t fallback) const {
  if (encoding_ != Encoding::kEightBit) {
    return ReadIntIn<char16_t>(units_, section, key, fallback);
  }
  return ReadIntIn<char>(std::string_view(bytes_).substr(bodyOffset_), section, key, fallback);
}

std::optional<std::string> ProfileText::WithString(std::string_view section, std::string_view key,
                                                   std::string_view value) const {
  std::string_view mark = std::string_view(bytes_).substr(0, bodyOffset_);
  if (encoding_ == Encoding::kEightBit) {
    auto body =
        detail::WithString<char>(std::string_view(bytes_).substr(bodyOffset_), section, key, value);
    if (!body) return std::nullopt;
    return std::string(mark) + *body;
  }
  auto body = detail::WithString<char16_t>(units_, section, key, value);
  if (!body) return std::nullopt;
  std::string out(mark);
  AppendUtf16(out, *body, encoding_ == Encoding::kUtf16BigEndian);
  // A stray odd byte at the end is no character; it stays where it was.
  if ((bytes_.size() - bodyOffset_) % 2 != 0) out += bytes_.back();
  return out;
}

uint32_t ReadInt(std::string_view bytes, std::string_view section, std::string_view key,
                 int32_t fallback) {
  return ProfileText(std::string(bytes)).ReadInt(section, key, fallback);
}

std::optional<std::string> WriteString(std::string_view bytes, std::string_view section,
                                       std::string_view key, std::string_view value) {
  return ProfileText(std::string(bytes)).WithString(section, key, value);
}

std::string BlankFiller(std::string_view bytes, size_t length) {
  const bool big = StartsWith(bytes, kUtf16BigMark);
  if (!big && !StartsWith(bytes, kUtf16LittleMark)) {
    return detail::BlankFiller<char>(bytes, length);
  }
  if (bytes.size() % 2 != 0 || length % 2 != 0) return {};
  std::u16string units = DecodeUtf16(bytes.substr(kUtf16LittleMark.size()), big);
  std::string out;
  AppendUtf16(out, detail::BlankFiller<char16_t>(units, length / 2), big);
  return out;
}

bool EndsInsideSectionHeader(std::string_view bytes) {
  if (bytes.size() >= 2 &&
      ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    return false;
  }
  const size_t end = bytes.find_last_of("\r\n");
  std::string_view last = end == std::string_view::npos ? bytes : bytes.substr(end + 1);
  const size_t text = last.find_first_not_of(" \t\v\f\x1A");
  if (text == std::string_view::npos) return false;
  last.remove_prefix(text);
  return last.front() == '[' && last.find(']') == std::string_view::npos;
}

}  // namespace tarvex::profile
