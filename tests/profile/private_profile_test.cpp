// SPDX-License-Identifier: Apache-2.0
// The private-profile reader and editor against INI texts that real hosts and
// people produce: each read table row runs as 8-bit text and as UTF-16 in
// both byte orders.
#include "profile/private_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::profile {
namespace {

using namespace std::string_literals;

constexpr int32_t kFallback = 20046;

enum class Form { kEightBit, kUtf16Little, kUtf16Big };

std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    out += bigEndian ? '\0' : c;
    out += bigEndian ? c : '\0';
  }
  return out;
}

std::string InForm(const std::string& ascii, Form form) {
  if (form == Form::kEightBit) return ascii;
  return Utf16(ascii, form == Form::kUtf16Big);
}

const char* FormName(Form form) {
  switch (form) {
    case Form::kEightBit:
      return "EightBit";
    case Form::kUtf16Little:
      return "Utf16Le";
    case Form::kUtf16Big:
      return "Utf16Be";
  }
  return "";
}

constexpr Form kForms[] = {Form::kEightBit, Form::kUtf16Little, Form::kUtf16Big};

// One table row in one form; 8-bit-only rows run in the 8-bit form alone.
template <typename Case>
struct Row {
  const Case* c;
  Form form;
  friend void PrintTo(const Row& row, std::ostream* os) {
    *os << row.c->name << "_" << FormName(row.form);
  }
};

template <typename Case, size_t N>
std::vector<Row<Case>> RowsOf(const Case (&table)[N]) {
  std::vector<Row<Case>> rows;
  for (const Case& c : table) {
    for (Form form : kForms) {
      if (!c.eightBitOnly || form == Form::kEightBit) rows.push_back({&c, form});
    }
  }
  return rows;
}

template <typename Case>
std::string RowName(const ::testing::TestParamInfo<Row<Case>>& info) {
  return std::string(info.param.c->name) + "_" + FormName(info.param.form);
}

struct ReadCase {
  const char* name;
  std::string text;
  uint32_t want;  // for key 5 in section Tarvex
  bool eightBitOnly = false;
};

const ReadCase kReadCases[] = {
    {"EmptyFile", "", 20046},
    {"Plain", "[Tarvex]\r\n5=300\r\n", 300},
    {"LineFeeds", "[Tarvex]\n5=300\n", 300},
    {"CarriageReturns", "[Tarvex]\r5=300\r", 300},
    {"RunsOfLineEnds", "\r\n\n[Tarvex]\r\r\n\n\r5=300", 300},
    {"NoFinalNewline", "[Tarvex]\n5=300", 300},
    {"OtherSectionOnly", "[Other]\n5=300\n", 20046},
    {"KeyMissing", "[Tarvex]\n6=300\n", 20046},
    {"SectionLetterCase", "[tARVEX]\n5=300\n", 300},
    {"BlanksInsideBrackets", "[ \tTarvex  ]\n5=300\n", 300},
    {"IndentedHeader", "  \t[Tarvex]\n5=300\n", 300},
    {"TextAfterHeader", "[Tarvex] ; the cameras\n5=300\n", 300},
    {"HeaderUpToLastBracket", "[Tarvex]]\n5=300\n", 20046},
    {"HeaderWithoutBracketIsOrdinary", "[Tarvex]\n[Other\n5=300\n", 300},
    {"UnclosedHeaderOpensNothing", "[Tarvex\n5=300\n", 20046},
    {"KeyBeforeAnySection", "5=300\n[Tarvex]\n", 20046},
    {"BlanksAroundKeyAndValue", "[Tarvex]\n \t5 \t=  300 \t\n", 300},
    {"ControlZBlank",
     "[Tarvex]\n\x1A"
     "5=300\x1A\n",
     300},
    {"FirstSectionOnly", "[Tarvex]\n1=1\n[Other]\n[TARVEX]\n5=300\n", 20046},
    {"FirstKeyWins", "[Tarvex]\n5=300\n5=400\n", 300},
    {"KeyWithoutValueShadows", "[Tarvex]\n5\n5=300\n", 20046},
    {"SemicolonLine", "[Tarvex]\n;5=300\n", 20046},
    {"HashLine", "[Tarvex]\n#5=300\n", 20046},
    {"NothingStrippedAfterValue", "[Tarvex]\n5=0x1F;fast\n", 31},
    {"DoubleQuotes", "[Tarvex]\n5=\"300\"\n", 300},
    {"SingleQuotes", "[Tarvex]\n5='300'\n", 300},
    {"BlankInsideQuotes", "[Tarvex]\n5=\" 300\"\n", 300},
    {"MismatchedQuotes", "[Tarvex]\n5=\"300'\n", 0},
    {"OpeningQuoteOnly", "[Tarvex]\n5=\"300\n", 0},
    {"EmptyQuotes", "[Tarvex]\n5=\"\"\n", 20046},
    {"LoneQuote", "[Tarvex]\n5='\n", 0},
    {"EmptyValue", "[Tarvex]\n5=\n", 20046},
    {"BlankValue", "[Tarvex]\n5=  \t\n", 20046},
    {"Plus", "[Tarvex]\n5=+300\n", 300},
    {"MinusOne", "[Tarvex]\n5=-1\n", 4294967295u},
    {"BlankAfterSign", "[Tarvex]\n5=- 1\n", 0},
    {"TwoSigns", "[Tarvex]\n5=--1\n", 0},
    {"Hex", "[Tarvex]\n5=0x1f\n", 31},
    {"HexUpperDigits", "[Tarvex]\n5=0xFF\n", 255},
    {"UpperCasePrefixIsNoPrefix", "[Tarvex]\n5=0X1F\n", 0},
    {"Octal", "[Tarvex]\n5=0o17\n", 15},
    {"Binary", "[Tarvex]\n5=0b101\n", 5},
    {"BinaryStopsAtTwo", "[Tarvex]\n5=0b1012\n", 5},
    {"PrefixWithoutDigits", "[Tarvex]\n5=0x\n", 0},
    {"LeadingZeroIsDecimal", "[Tarvex]\n5=017\n", 17},
    {"NegativeHex", "[Tarvex]\n5=-0x10\n", 4294967280u},
    {"DigitsThenText", "[Tarvex]\n5=300abc\n", 300},
    {"NoDigits", "[Tarvex]\n5=fast\n", 0},
    {"WrapsModulo2To32", "[Tarvex]\n5=4294967297\n", 1},
    {"WrapsLargeNumber", "[Tarvex]\n5=99999999999\n", 1215752191u},
    {"NegativeWrap", "[Tarvex]\n5=-4294967297\n", 4294967295u},
    {"TwentyNineCharactersRead", "[Tarvex]\n5=" + std::string(28, '0') + "7\n", 7},
    {"ThirtiethCharacterIgnored", "[Tarvex]\n5=" + std::string(29, '0') + "7\n", 0},
    {"QuotedTwentyNine", "[Tarvex]\n5=\"" + std::string(28, '0') + "7\"\n", 7},
    {"QuotedThirtiethIgnored", "[Tarvex]\n5=\"" + std::string(29, '0') + "7\"\n", 0},
    {"ControlCharacterBeforeDigits",
     "[Tarvex]\n5=\x02"
     "300\n",
     300},
    {"NulEndsValue",
     "[Tarvex]\n5=3\0"
     "00\n"s,
     3},
    {"NulFirstMeansEmpty",
     "[Tarvex]\n5=\0"
     "300\n"s,
     20046},
    {"NulEndsKeyName", "[Tarvex]\n5\0x=300\n"s, 300},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF[Tarvex]\r\n5=300\r\n", 300, true},
    {"Latin1AroundUs", "[Caf\xE9]\nk=\xE9\n[Tarvex]\n5=300\n", 300, true},
};

class ReadIntTest : public ::testing::TestWithParam<Row<ReadCase>> {};

TEST_P(ReadIntTest, GivesTheValueTheWindowsReaderGives) {
  const auto& c = *GetParam().c;
  Form form = GetParam().form;
  EXPECT_EQ(ReadInt(InForm(c.text, form), "Tarvex", "5", kFallback), c.want);
}

// After saving key 5, it reads back the saved value and every other key of
// the file reads as before.
TEST_P(ReadIntTest, SaveChangesOnlyTheSavedKey) {
  const auto& c = *GetParam().c;
  Form form = GetParam().form;
  std::string before = InForm(c.text, form);
  std::string after = WriteString(before, "Tarvex", "5", "12345").value_or(before);
  EXPECT_EQ(ReadInt(after, "Tarvex", "5", kFallback), 12345u);
  for (const char* section : {"Tarvex", "Other", "TARVEX"}) {
    for (const char* key : {"1", "6", "k", "x"}) {
      SCOPED_TRACE(std::string(section) + "/" + key);
      EXPECT_EQ(ReadInt(after, section, key, -7), ReadInt(before, section, key, -7));
    }
  }
  EXPECT_EQ(ReadInt(after, "Other", "5", -7), ReadInt(before, "Other", "5", -7));
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadIntTest, ::testing::ValuesIn(RowsOf(kReadCases)),
                         RowName<ReadCase>);

struct WriteCase {
  const char* name;
  std::string before;
  const char* value;  // for key 5 in section Tarvex
  const char* after;  // nullptr: the file is left as it is
  bool eightBitOnly = false;
};

const WriteCase kWriteCases[] = {
    {"NewFileIsWhatWindowsWrites", "", "300", "[Tarvex]\r\n5=300\r\n"},
    {"ChangedInItsLine", "[Tarvex]\r\n5=300\r\n", "400", "[Tarvex]\r\n5=400\r\n"},
    {"SameValueUntouched", "[Tarvex]\r\n5=300\r\n", "300", nullptr},
    {"SameValueWithBlanksUntouched", "[Tarvex]\n 5 = 300 \n", "300", nullptr},
    {"SpacingKept", "[Tarvex]\n\t5 = 300  \n6=1\n", "65535", "[Tarvex]\n\t5 = 65535  \n6=1\n"},
    {"LongerAndShorterValues", "[Tarvex]\n5=65535\n6=1\n", "0", "[Tarvex]\n5=0\n6=1\n"},
    {"WholeValueReplaced", "[Tarvex]\n5=300 ; fast\n", "20", "[Tarvex]\n5=20\n"},
    {"QuotedValueRewritten", "[Tarvex]\n5=\"300\"\n", "300", "[Tarvex]\n5=300\n"},
    {"EmptyValueFilled", "[Tarvex]\n5=\n", "300", "[Tarvex]\n5=300\n"},
    {"KeyWithoutValueGetsOne", "[Tarvex]\n 5 \n", "300", "[Tarvex]\n 5=300 \n"},
    {"FirstOfTwoKeys", "[Tarvex]\n5=1\n5=2\n", "300", "[Tarvex]\n5=300\n5=2\n"},
    {"NewKeyAfterLastKey", "[Tarvex]\r\n1=1\r\n[Other]\r\nx=y\r\n", "300",
     "[Tarvex]\r\n1=1\r\n5=300\r\n[Other]\r\nx=y\r\n"},
    {"NewKeyBeforeTrailingBlankLines", "[Tarvex]\r\n1=1\r\n\r\n  \r\n\t\r\n[Other]\r\n", "300",
     "[Tarvex]\r\n1=1\r\n5=300\r\n\r\n  \r\n\t\r\n[Other]\r\n"},
    {"NewKeyInEmptySection", "[Tarvex]\n\n[Other]\n", "300", "[Tarvex]\n5=300\n\n[Other]\n"},
    {"NewKeyAfterCommentsOfSection", "; top\n[Tarvex]\n# note\n1=1 ; x\n;end\n\n[Other]\n5=9\n",
     "300", "; top\n[Tarvex]\n# note\n1=1 ; x\n;end\n5=300\n\n[Other]\n5=9\n"},
    {"NewKeyInFirstSectionOfName", "[Tarvex]\n1=1\n[tarvex]\n5=1\n", "300",
     "[Tarvex]\n1=1\n5=300\n[tarvex]\n5=1\n"},
    {"NewKeyAtEndWithoutNewline", "[Tarvex]\n1=1", "300", "[Tarvex]\n1=1\n5=300\n"},
    {"NewKeyTakesCarriageReturns", "[Tarvex]\r1=1\r", "300", "[Tarvex]\r1=1\r5=300\r"},
    {"LineEndingOfFirstLine", "[Tarvex]\n1=1\r\n", "300", "[Tarvex]\n1=1\r\n5=300\n"},
    {"SectionAppended", "[Other]\r\nx=y\r\n", "300", "[Other]\r\nx=y\r\n[Tarvex]\r\n5=300\r\n"},
    {"SectionAppendedAfterBlankLines", "[Other]\nx=y\n\n", "300",
     "[Other]\nx=y\n\n[Tarvex]\n5=300\n"},
    {"SectionAppendedAfterMissingNewline", "[Other]\nx=y", "300",
     "[Other]\nx=y\n[Tarvex]\n5=300\n"},
    {"KeyBeforeAnySectionIsNotOurs", "5=1\n", "300", "5=1\n[Tarvex]\n5=300\n"},
    {"Utf8MarkKept", "\xEF\xBB\xBF", "300", "\xEF\xBB\xBF[Tarvex]\r\n5=300\r\n", true},
    {"Utf8MarkKeptOnChange", "\xEF\xBB\xBF[Tarvex]\n5=1\n", "300", "\xEF\xBB\xBF[Tarvex]\n5=300\n",
     true},
};

class WriteStringTest : public ::testing::TestWithParam<Row<WriteCase>> {};

TEST_P(WriteStringTest, GivesExactlyTheseBytes) {
  const auto& c = *GetParam().c;
  Form form = GetParam().form;
  std::optional<std::string> after = WriteString(InForm(c.before, form), "Tarvex", "5", c.value);
  if (c.after == nullptr) {
    EXPECT_FALSE(after.has_value()) << *after;
  } else {
    EXPECT_EQ(after, InForm(c.after, form));
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, WriteStringTest, ::testing::ValuesIn(RowsOf(kWriteCases)),
                         RowName<WriteCase>);

struct FillerCase {
  const char* name;
  std::string text;  // [Tarvex] with 5=300 and 6=400
  size_t length;     // in characters
  const char* want;
  bool eightBitOnly = false;
};

const FillerCase kFillerCases[] = {
    {"LastLineWithoutEnd", "[Tarvex]\r\n5=300\r\n6=400", 5, "\r\n   "},
    {"LineFeeds", "[Tarvex]\n5=300\n6=400", 3, "\n  "},
    {"CarriageReturns", "[Tarvex]\r5=300\r6=400", 2, "\r "},
    {"OneFreeCharacterTakesTheLineFeed", "[Tarvex]\r\n5=300\r\n6=400", 1, "\n"},
    {"AfterALineEnd", "[Tarvex]\r\n5=300\r\n6=400\r\n", 3, "   "},
    {"AfterABlankLastLine", "[Tarvex]\r\n5=300\r\n6=400\r\n \t", 2, "  "},
    {"AfterAUtf8Mark", "\xEF\xBB\xBF[Tarvex]\n5=300\n6=400", 2, "\n ", true},
};

class BlankFillerTest : public ::testing::TestWithParam<Row<FillerCase>> {};

TEST_P(BlankFillerTest, ChangesNoValueNowOrAfterTheNextSave) {
  const auto& c = *GetParam().c;
  const Form form = GetParam().form;
  const size_t unit = form == Form::kEightBit ? 1 : 2;
  const std::string text = InForm(c.text, form);
  const std::string filler = BlankFiller(text, c.length * unit);
  EXPECT_EQ(filler, InForm(c.want, form).substr(form == Form::kEightBit ? 0 : 2));
  const std::string padded = text + filler;
  EXPECT_EQ(ReadInt(padded, "Tarvex", "5", kFallback), 300u);
  EXPECT_EQ(ReadInt(padded, "Tarvex", "6", kFallback), 400u);
  // The editor keeps the blank line; a changed last value and a new key
  // stay apart from it.
  const std::string changed = WriteString(padded, "Tarvex", "6", "7").value();
  const std::string added = WriteString(changed, "Tarvex", "8", "9").value();
  EXPECT_EQ(ReadInt(added, "Tarvex", "5", kFallback), 300u);
  EXPECT_EQ(ReadInt(added, "Tarvex", "6", kFallback), 7u);
  EXPECT_EQ(ReadInt(added, "Tarvex", "8", kFallback), 9u);
}

INSTANTIATE_TEST_SUITE_P(Texts, BlankFillerTest, ::testing::ValuesIn(RowsOf(kFillerCases)),
                         RowName<FillerCase>);

TEST(ProfileTextTest, NoFillerForAUtf16FileThatCannotTakeWholeCharacters) {
  const std::string text = Utf16("[Tarvex]\r\n5=300", false);
  EXPECT_EQ(BlankFiller(text + "\x41", 2), "");
  EXPECT_EQ(BlankFiller(text, 3), "");
}

TEST(ProfileTextTest, EmptyUtf16FileStaysUtf16) {
  EXPECT_EQ(WriteString("\xFF\xFE", "Tarvex", "5", "300"), Utf16("[Tarvex]\r\n5=300\r\n", false));
}

TEST(ProfileTextTest, NonAsciiUtf16TextKept) {
  std::string before = "\xFF\xFE[\x00\x01\xD8\x00\xDC]\x00\n\x00k\x00=\x00\xE9\x00\n\x00"s;
  std::string after = WriteString(before, "Tarvex", "5", "300").value();
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.substr(before.size()), Utf16("[Tarvex]\n5=300\n", false).substr(2));
}

TEST(ProfileTextTest, StrayOddByteOfUtf16FileStaysLast) {
  std::string before = Utf16("[Tarvex]\r\n", false) + "\x41";
  EXPECT_EQ(WriteString(before, "Tarvex", "5", "300"),
            Utf16("[Tarvex]\r\n5=300\r\n", false) + "\x41");
}

TEST(ProfileTextTest, OneTextServesManyReads) {
  ProfileText text("[Other]\n1=9\n[Tarvex]\n1=10\n2=0x20\n");
  EXPECT_EQ(text.ReadInt("Tarvex", "1", kFallback), 10u);
  EXPECT_EQ(text.ReadInt("Tarvex", "2", kFallback), 32u);
  EXPECT_EQ(text.ReadInt("Tarvex", "3", kFallback), 20046u);
  EXPECT_EQ(text.ReadInt("Other", "1", kFallback), 9u);
  EXPECT_EQ(text.ReadInt("Tarvex", "3", -1), 4294967295u);
}

// A file that another program is still writing, caught between two of its
// writes, may end in the first bytes of a section header: never written
// back as it is.
TEST(ProfileTextTest, EndsInsideSectionHeaderOnlyWhenCutInOne) {
  const struct {
    std::string bytes;
    bool cut;
  } cases[] = {
      {"[Tarvex]\r\n5=1\r\n[", true},
      {"[Tarvex]\r\n5=1\r\n[Oth", true},
      {"[Tarvex]\r\n5=1\n \t[Oth", true},
      {"[T", true},
      {"[Tarvex]", false},
      {"[Tarvex]\r\n5=1", false},
      {"[Tarvex]\r\n5=1\r\n", false},
      {"[Tarvex]\r\n5=[x", false},
      {"", false},
      {"\xFF\xFE[\0"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(EndsInsideSectionHeader(c.bytes), c.cut);
  }
}

}  // namespace
}  // namespace tarvex::profile
