// SPDX-License-Identifier: Apache-2.0
// Internal to src/profile: the line-level reading and editing of INI text,
// written once for 8-bit text (char) and UTF-16 text (char16_t).
#ifndef TARVEX_PROFILE_PROFILE_LINES_H
#define TARVEX_PROFILE_PROFILE_LINES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::profile::detail {

template <typename Unit>
using Text = std::basic_string_view<Unit>;

inline uint32_t Code(char unit) { return static_cast<unsigned char>(unit); }
inline uint32_t Code(char16_t unit) { return unit; }

// The Windows reader's blanks: isspace() in the C locale, and ^Z, the old
// end-of-file mark that editors of the DOS era left behind.
inline bool IsBlank(uint32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A; }
inline bool IsBreak(uint32_t c) { return c == '\r' || c == '\n'; }

struct Span {
  size_t begin;
  size_t end;
  bool empty() const { return begin == end; }
};

// A physical line: its text is [begin, textEnd), its line ending
// [textEnd, end). Empty lines are lines too; the reader skips them, which
// is the same as ending lines at runs of CR and LF.
struct Line {
  size_t begin;
  size_t textEnd;
  size_t end;
};

template <typename Unit>
Line LineAt(Text<Unit> text, size_t at) {
  size_t textEnd = at;
  while (textEnd < text.size() && !IsBreak(Code(text[textEnd]))) ++textEnd;
  size_t end = textEnd;
  if (end < text.size()) {
    bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    end += crlf ? 2 : 1;
  }
  return {at, textEnd, end};
}

template <typename Unit>
Span TrimRight(Text<Unit> text, Span span) {
  while (span.end > span.begin && IsBlank(Code(text[span.end - 1]))) --span.end;
  return span;
}

template <typename Unit>
Span TrimLeft(Text<Unit> text, Span span) {
  while (span.begin < span.end && IsBlank(Code(text[span.begin]))) ++span.begin;
  return span;
}

template <typename Unit>
Span Trim(Text<Unit> text, Span span) {
  return TrimRight(text, TrimLeft(text, span));
}

// The Windows reader keeps names and values as C strings: a NUL ends them.
template <typename Unit>
Span UpToNul(Text<Unit> text, Span span) {
  for (size_t i = span.begin; i < span.end; ++i) {
    if (text[i] == 0) return {span.begin, i};
  }
  return span;
}

enum class LineKind { kBlank, kHeader, kEntry };

struct ParsedLine {
  LineKind kind = LineKind::kBlank;
  Span name{0, 0};   // section name, or key name
  Span value{0, 0};  // after '=' and its blanks; meaningful when hasValue
  bool hasValue = false;
  size_t textEnd = 0;  // end of the line's text without trailing blanks
};

template <typename Unit>
ParsedLine ParseLine(Text<Unit> text, Line line) {
  ParsedLine parsed;
  Span s = Trim(text, Span{line.begin, line.textEnd});
  parsed.textEnd = s.end;
  if (s.empty()) return parsed;
  if (text[s.begin] == '[') {
    for (size_t close = s.end - 1; close > s.begin; --close) {
      if (text[close] == ']') {
        parsed.kind = LineKind::kHeader;
        parsed.name = Trim(text, Span{s.begin + 1, close});
        return parsed;
      }
    }
    // No ']': an ordinary line.
  }
  parsed.kind = LineKind::kEntry;
  for (size_t eq = s.begin; eq < s.end; ++eq) {
    if (text[eq] == '=') {
      parsed.name = TrimRight(text, Span{s.begin, eq});
      parsed.value = TrimLeft(text, Span{eq + 1, s.end});
      parsed.hasValue = true;
      return parsed;
    }
  }
  parsed.name = s;
  return parsed;
}

inline uint32_t FoldAscii(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

template <typename Unit>
bool NameIs(Text<Unit> text, Span name, std::string_view want) {
  name = UpToNul(text, name);
  if (name.empty() || name.end - name.begin != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (FoldAscii(Code(text[name.begin + i])) != FoldAscii(Code(want[i]))) return false;
  }
  return true;
}

// Where a key is, or where it would go.
struct Lookup {
  bool sectionFound = false;
  bool keyFound = false;
  ParsedLine key;
  // After the last non-blank line of the section (its header at least).
  size_t insertAt = 0;
};

template <typename Unit>
Lookup Find(Text<Unit> text, std::string_view section, std::string_view key) {
  Lookup found;
  bool inSection = false;
  for (size_t at = 0; at < text.size();) {
    Line line = LineAt(text, at);
    at = line.end;
    ParsedLine parsed = ParseLine(text, line);
    if (parsed.kind == LineKind::kHeader) {
      if (inSection) break;  // only the first section of the name counts
      inSection = NameIs(text, parsed.name, section);
      if (inSection) {
        found.sectionFound = true;
        found.insertAt = line.end;
      }
      continue;
    }
    if (!inSection || parsed.kind == LineKind::kBlank) continue;
    found.insertAt = line.end;
    if (NameIs(text, parsed.name, key)) {
      found.keyFound = true;
      found.key = parsed;
      break;
    }
  }
  return found;
}

// The part of a value that the Windows reader hands on: one pair of
// matching quotes removed, at most 29 characters (its buffer holds 30 with
// the terminating zero; the closing quote is removed only when it fits).
template <typename Unit>
Span ValueText(Text<Unit> text, Span value) {
  constexpr size_t kKept = 29;
  value = UpToNul(text, value);
  size_t length = value.end - value.begin;
  if (length >= 2) {
    Unit first = text[value.begin];
    if ((first == '"' || first == '\'') && text[value.end - 1] == first) {
      size_t rest = length - 1;
      size_t kept = rest <= kKept + 1 ? rest - 1 : kKept;
      return {value.begin + 1, value.begin + 1 + kept};
    }
  }
  return {value.begin, value.begin + (length < kKept ? length : kKept)};
}

inline int DigitValue(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The Windows string-to-integer rule, wrapping modulo 2^32.
template <typename Unit>
uint32_t ParseInteger(Text<Unit> text, Span s) {
  size_t i = s.begin;
  while (i < s.end && Code(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < s.end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t base = 10;
  if (s.end - i >= 2 && text[i] == '0') {
    Unit prefix = text[i + 1];
    base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t total = 0;
  for (; i < s.end; ++i) {
    int digit = DigitValue(Code(text[i]));
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) break;
    total = total * base + static_cast<uint32_t>(digit);
  }
  return negative ? 0u - total : total;
}

// The integer a key's line spells, or the fallback.
template <typename Unit>
uint32_t IntOf(Text<Unit> text, const ParsedLine& key, int32_t fallback) {
  if (!key.hasValue) return static_cast<uint32_t>(fallback);
  Span value = ValueText(text, key.value);
  if (value.empty()) return static_cast<uint32_t>(fallback);
  return ParseInteger(text, value);
}

template <typename Unit>
uint32_t ReadInt(Text<Unit> text, std::string_view section, std::string_view key,
                 int32_t fallback) {
  Lookup found = Find(text, section, key);
  if (!found.keyFound) return static_cast<uint32_t>(fallback);
  return IntOf(text, found.key, fallback);
}

// A name as the lookups compare it: up to a NUL, ASCII letters in upper
// case. False for a name that no ASCII name can equal.
template <typename Unit>
bool FoldedName(Text<Unit> text, Span name, std::string& folded) {
  name = UpToNul(text, name);
  folded.clear();
  for (size_t i = name.begin; i < name.end; ++i) {
    uint32_t c = Code(text[i]);
    if (c >= 0x80) return false;
    folded += static_cast<char>(FoldAscii(c));
  }
  return !folded.empty();
}

// Calls found(foldedName, line) for each key of the first section named
// `section`, in file order, as Find would see them: a later key of the same
// name is shadowed by the first.
template <typename Unit, typename Found>
void ForEachKey(Text<Unit> text, std::string_view section, Found found) {
  bool inSection = false;
  std::string folded;
  for (size_t at = 0; at < text.size();) {
    Line line = LineAt(text, at);
    at = line.end;
    ParsedLine parsed = ParseLine(text, line);
    if (parsed.kind == LineKind::kHeader) {
      if (inSection) return;
      inSection = NameIs(text, parsed.name, section);
      continue;
    }
    if (inSection && parsed.kind == LineKind::kEntry && FoldedName(text, parsed.name, folded)) {
      found(folded, parsed);
    }
  }
}

template <typename Unit>
std::basic_string<Unit> Widen(std::string_view ascii) {
  return std::basic_string<Unit>(ascii.begin(), ascii.end());
}

// The file's own line ending: that of its first line, CRLF when it has none.
template <typename Unit>
std::basic_string<Unit> LineEnding(Text<Unit> text) {
  Line first = LineAt(text, 0);
  if (first.textEnd == first.end) return Widen<Unit>("\r\n");
  return std::basic_string<Unit>(text.substr(first.textEnd, first.end - first.textEnd));
}

// `count` units that can follow `text` without changing what a reader
// finds in it: blanks, after a line ending when the last line holds text
// (the file's own ending, or its last unit where only one is free), so
// that they make a blank line of their own and join no value.
template <typename Unit>
std::basic_string<Unit> BlankFiller(Text<Unit> text, size_t count) {
  size_t last = text.size();
  while (last > 0 && IsBlank(Code(text[last - 1])) && !IsBreak(Code(text[last - 1]))) --last;
  std::basic_string<Unit> out;
  if (last > 0 && !IsBreak(Code(text[last - 1])) && count > 0) {
    std::basic_string<Unit> eol = LineEnding(text);
    out = eol.size() <= count ? eol : eol.substr(eol.size() - 1);
  }
  out.append(count - out.size(), Unit{' '});
  return out;
}

template <typename Unit>
bool Holds(Text<Unit> text, const ParsedLine& key, std::string_view value) {
  if (!key.hasValue) return false;
  Span held = UpToNul(text, key.value);
  return text.substr(held.begin, held.end - held.begin) == Widen<Unit>(value);
}

// New lines at `at`, with a line ending first when they would otherwise
// join a last line that has none.
template <typename Unit>
std::basic_string<Unit> InsertLines(Text<Unit> text, size_t at, std::basic_string<Unit> lines) {
  std::basic_string<Unit> out(text.substr(0, at));
  if (at > 0 && !IsBreak(Code(text[at - 1]))) out += LineEnding(text);
  out += lines;
  out += text.substr(at);
  return out;
}

template <typename Unit>
std::optional<std::basic_string<Unit>> WithString(Text<Unit> text, std::string_view section,
                                                  std::string_view key, std::string_view value) {
  Lookup found = Find(text, section, key);
  std::basic_string<Unit> eol = LineEnding(text);
  if (found.keyFound) {
    if (Holds(text, found.key, value)) return std::nullopt;
    std::basic_string<Unit> out(text);
    if (found.key.hasValue) {
      Span old = found.key.value;
      out.replace(old.begin, old.end - old.begin, Widen<Unit>(value));
    } else {
      out.insert(found.key.textEnd, Widen<Unit>("=") + Widen<Unit>(value));
    }
    return out;
  }
  std::basic_string<Unit> entry = Widen<Unit>(key) + Widen<Unit>("=") + Widen<Unit>(value) + eol;
  if (found.sectionFound) return InsertLines(text, found.insertAt, entry);
  std::basic_string<Unit> header = Widen<Unit>("[") + Widen<Unit>(section) + Widen<Unit>("]");
  return InsertLines(text, text.size(), header + eol + entry);
}

}  // namespace tarvex::profile::detail

#endif  // TARVEX_PROFILE_PROFILE_LINES_H
