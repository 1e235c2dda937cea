// SPDX-License-Identifier: Apache-2.0
// The portable private-profile code (the Linux settings store's reader and
// editor) against the real GetPrivateProfileIntA and
// WritePrivateProfileStringA, in the same process, on INI files that real
// hosts produce and that trip up naive parsers. Each row runs as 8-bit text
// and, unless marked, as UTF-16 in both byte orders.
//
// Reads must agree on every probed key. After a save of key 5 by each side,
// both readers must agree on every probed key of both results, and the saved
// key must read the saved value. The bytes of the two results are not
// compared: the system functions rewrite the whole file (CRLF line ends, no
// blanks around names and values, blank lines dropped, text after a section
// header dropped), while the portable editor changes only the value and
// keeps every other byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "profile/private_profile.h"
#include "temp_dir.h"
#include "windows_lean.h"

namespace {

using namespace std::string_literals;

constexpr int kFallback = -7;

enum class Form { kEightBit, kUtf16Little, kUtf16Big };

std::string InForm(const std::string& ascii, Form form) {
  if (form == Form::kEightBit) return ascii;
  const bool big = form == Form::kUtf16Big;
  std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    out += big ? '\0' : c;
    out += big ? c : '\0';
  }
  return out;
}

struct IniCase {
  const char* name;
  std::string text;
  bool eightBitOnly = false;
};

const IniCase kCases[] = {
    {"Empty", ""},
    {"Plain", "[Tarvex]\r\n5=300\r\n6=20046\r\n"},
    {"LineFeedsOnly", "[Tarvex]\n5=300\n6=1\n"},
    {"CarriageReturnsOnly", "[Tarvex]\r5=300\r6=1\r"},
    {"NoFinalNewline", "[Tarvex]\r\n6=1\r\n5=300"},
    {"SectionLetterCase", "[tARVEX]\n5=300\n"},
    {"KeyLetterCase", "[Tarvex]\nK=1\nx=2\n"},
    {"BlanksAroundNames", "[ \tTarvex  ]\n \t5 \t=  300 \t\n  6=7\n"},
    {"IndentedHeaderAndTextAfterIt", "  [Tarvex] ; cameras\n5=300\n"},
    {"HeaderUpToLastBracket", "[Tarvex]]\n5=300\n[Tarvex]\n6=1\n"},
    {"UnclosedHeader", "[Tarvex\n5=300\n"},
    {"Comments", "; top\n[Tarvex]\n;5=1\n# 6=2\n5=300 ; fast\n6=0x1F;x\n"},
    {"Quotes", "[Tarvex]\n5=\"300\"\n6='7'\n1=\"8'\n7=\"\"\n"},
    {"Signs", "[Tarvex]\n5=+300\n6=-1\n1=- 1\n7=--1\n"},
    {"Hexadecimal", "[Tarvex]\n5=0x1f\n6=0XFF\n1=-0x10\n7=0x\n"},
    {"OctalAndBinary", "[Tarvex]\n5=0o17\n6=0b1012\n1=017\n"},
    {"DigitsThenText", "[Tarvex]\n5=300abc\n6=fast\n1=12 34\n"},
    {"Overflow", "[Tarvex]\n5=4294967297\n6=99999999999\n1=-4294967297\n7=70000\n"},
    {"LongValue", "[Tarvex]\n5=" + std::string(28, '0') + "7\n6=" + std::string(29, '0') + "7\n"},
    {"EmptyAndBlankValues", "[Tarvex]\n5=\n6=  \t\n1\n"},
    {"DuplicateSections", "[Tarvex]\n1=1\n[Other]\nx=2\n[TARVEX]\n5=300\n"},
    {"DuplicateKeys", "[Tarvex]\n5=300\n5=400\n6\n6=5\n"},
    {"KeysBeforeAnySection", "5=300\nk=1\n[Tarvex]\n6=2\n"},
    {"MixedLineEnds", "[Other]\r\nx=1\n\r\n[Tarvex]\r5=300\n\n\n6=2\r\n"},
    {"BlankLinesAndControlZ", "\n\n[Tarvex]\n\n5=300\x1A\n\n[Other]\n\nk=3\n"},
    {"NulInsideText",
     "[Tarvex]\n5\0x=300\n6=1\0"
     "2\n"s},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF[Tarvex]\r\n5=300\r\n6=1\r\n", true},
    {"Utf8MarkAlone", "\xEF\xBB\xBF", true},
    {"Latin1Text", "[Caf\xE9]\nk=\xE9\n[Tarvex]\n5=300\n", true},
};

struct Row {
  const IniCase* c;
  Form form;
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.c->name; }
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const IniCase& c : kCases) {
    rows.push_back({&c, Form::kEightBit});
    if (c.eightBitOnly) continue;
    rows.push_back({&c, Form::kUtf16Little});
    rows.push_back({&c, Form::kUtf16Big});
  }
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  static const char* const kFormNames[] = {"EightBit", "Utf16Le", "Utf16Be"};
  return std::string(info.param.c->name) + "_" + kFormNames[static_cast<int>(info.param.form)];
}

// Every key a row's text holds, and some it does not, in every section name.
struct Probe {
  const char* section;
  const char* key;
};
const Probe kProbes[] = {
    {"Tarvex", "5"}, {"Tarvex", "6"}, {"Tarvex", "1"},  {"Tarvex", "7"}, {"Tarvex", "k"},
    {"Tarvex", "K"}, {"Tarvex", "x"}, {"Tarvex", "9"},  {"TARVEX", "5"}, {"Other", "x"},
    {"Other", "k"},  {"Other", "5"},  {"Caf\xE9", "k"}, {"Absent", "5"},
};

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

class ProfileDifferential : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { dir_.MakeIni(); }

  // A file of its own for every text: the system functions cache files by
  // name, and a rewrite within one tick of the file clock would look
  // unchanged to them.
  std::string NewFile(const std::string& bytes) {
    std::string path = ".\\ini\\case" + std::to_string(files_++) + ".ini";
    std::ofstream(dir_.path() / "ini" / ("case" + std::to_string(files_ - 1) + ".ini"),
                  std::ios::binary)
        << bytes;
    return path;
  }
  std::string Contents(const std::string& path) {
    std::ifstream in(dir_.path() / "ini" / path.substr(path.rfind('\\') + 1), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Both readers on every probe of `bytes`.
  void ExpectReadersAgree(const std::string& bytes) {
    const std::string path = NewFile(bytes);
    for (const Probe& p : kProbes) {
      SCOPED_TRACE(std::string("[") + p.section + "] " + p.key);
      EXPECT_EQ(tarvex::profile::ReadInt(bytes, p.section, p.key, kFallback),
                GetPrivateProfileIntA(p.section, p.key, kFallback, path.c_str()));
    }
  }

  std::string SaveBySystem(const std::string& bytes, const char* key, const char* value) {
    const std::string path = NewFile(bytes);
    EXPECT_TRUE(WritePrivateProfileStringA("Tarvex", key, value, path.c_str()));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());  // flush
    return Contents(path);
  }

  tarvex::test::ScopedWorkDir dir_;
  int files_ = 0;
};

TEST_P(ProfileDifferential, ReadsAgree) {
  ExpectReadersAgree(InForm(GetParam().c->text, GetParam().form));
}

TEST_P(ProfileDifferential, AfterASaveBothReadersAgreeOnEveryKey) {
  const std::string before = InForm(GetParam().c->text, GetParam().form);
  for (const char* key : {"5", "9"}) {
    SCOPED_TRACE(std::string("saved key ") + key);
    const std::string ours =
        tarvex::profile::WriteString(before, "Tarvex", key, "12345").value_or(before);
    const std::string system = SaveBySystem(before, key, "12345");
    SCOPED_TRACE("ours:   " + Escaped(ours));
    SCOPED_TRACE("system: " + Escaped(system));
    EXPECT_EQ(tarvex::profile::ReadInt(ours, "Tarvex", key, kFallback), 12345u);
    EXPECT_EQ(tarvex::profile::ReadInt(system, "Tarvex", key, kFallback), 12345u);
    {
      SCOPED_TRACE("on our result");
      ExpectReadersAgree(ours);
    }
    {
      SCOPED_TRACE("on the system's result");
      ExpectReadersAgree(system);
    }
    for (const Probe& p : kProbes) {
      SCOPED_TRACE(std::string("both results, [") + p.section + "] " + p.key);
      EXPECT_EQ(tarvex::profile::ReadInt(ours, p.section, p.key, kFallback),
                tarvex::profile::ReadInt(system, p.section, p.key, kFallback));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ProfileDifferential, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
