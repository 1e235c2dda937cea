// SPDX-License-Identifier: Apache-2.0
// What decode and listen print for each piece of a stream, in text and
// JSON, and the wall-clock times of listen --clock wall.
#include "wire/decode_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wire/command_words.h"

namespace tarvex::cli {
namespace {

TEST(IsoUtcMillis, GivesTheCalendarDateAndRoundsToTheMillisecond) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.000Z"},
      {951782400, "2000-02-29T00:00:00.000Z"},
      {1709164800.5, "2024-02-29T00:00:00.500Z"},
      {1797917673.123, "2026-12-22T05:34:33.123Z"},
      {1798761599.9996, "2027-01-01T00:00:00.000Z"},  // rounds into the next year
      {1798761599.9994, "2026-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsoUtcMillis(c.seconds), c.text);
  }
}

// Decodes `hex` with the chunk times given and returns what was printed.
std::string Printed(const char* hex, bool json, TimeColumn time, double wallAtStart = 0) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  std::string text;
  {
    DecodePrinter printer(file, json, time, wallAtStart);
    StreamDecoder decoder([&](const DecodeEvent& e) { printer.Print(e); });
    const std::vector<uint8_t> bytes = ParseHexBytes({hex});
    for (size_t i = 0; i < bytes.size(); ++i) decoder.Feed(&bytes[i], 1, 1.5 + 0.25 * (i / 7));
    decoder.Flush();
    printer.PrintSummary(decoder.summary());
    printer.Flush();
  }
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

const char kMixed[] = "EB1780043131FE 00 11 EB17820000 0099 EB17";

TEST(JsonText, WritesSecondsToSixDecimalsAndAllElseAsTheLibraryDoes) {
  const struct {
    const char* name;
    Json value;
    const char* text;
  } cases[] = {
      {"float noise", {{"time", 0.7052619999999999}}, R"({"time":0.705262})"},
      {"a whole second", {{"time", 2.0}}, R"({"time":2.000000})"},
      {"rounds up into the next second", {{"time", 0.9999996}}, R"({"time":1.000000})"},
      {"before the start", {{"time", -0.25}}, R"({"time":-0.250000})"},
      {"an integer", {{"waited", 3}}, R"({"waited":3.000000})"},
      {"null stays null", {{"first_time", nullptr}}, R"({"first_time":null})"},
      {"nested in an array",
       {{"faults", {{{"first_time", 0.5}}}}},
       R"({"faults":[{"first_time":0.500000}]})"},
      {"other numbers as they are", {{"pan", 48.447}, {"count", 2}}, R"({"pan":48.447,"count":2})"},
      {"a time key's text", {{"time", "soon"}}, R"({"time":"soon"})"},
      {"empty ones", {{"a", Json::array()}, {"o", Json::object()}}, R"({"a":[],"o":{}})"},
      {"a key that needs escaping", {{"a\"b", 1}}, R"({"a\"b":1})"},
      {"bad UTF-8 replaced", {{"name", "\xff"}}, "{\"name\":\"\xef\xbf\xbd\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonText(c.value), c.text);
  }
}

TEST(DecodePrinter, TextLinesForFramesStraysCutOffsAndTheSummary) {
  EXPECT_EQ(Printed(kMixed, false, TimeColumn::kNone),
            "EB 17 80 04 31 31 FE  addr 0x17  move bits 0x04 speed 49,49  = code 1 "
            "(speed:78,78 1)  BAD CHECKSUM (want FD)\n"
            "00 11  [stray bytes]\n"
            "EB 17 82 00 00 00 99  addr 0x17  preset 0  = code 25 (25:0)  [recall]\n"
            "EB 17  [cut-off frame]\n"
            "summary: 2 frames (1 good, 1 bad checksum), 2 stray bytes, 1 cut-off frame; "
            "good frames by address: 0x17 x1\n");
}

TEST(DecodePrinter, TimesSinceTheStartOrOnTheWallClock) {
  const std::string since = Printed("EB1780043131FD 00", false, TimeColumn::kSinceStart);
  EXPECT_EQ(since.substr(0, 30), "   1.500  EB 17 80 04 31 31 FD");
  EXPECT_NE(since.find("\n   1.750  00  [stray bytes]\n"), std::string::npos) << since;
  const std::string wall = Printed("EB1780043131FD", false, TimeColumn::kWall, 1797917673.123);
  EXPECT_EQ(wall.substr(0, 47), "2026-12-22T05:34:34.623Z  EB 17 80 04 31 31 FD ") << wall;
}

TEST(DecodePrinter, OneJsonRecordATypeEach) {
  const std::string json = Printed(kMixed, true, TimeColumn::kNone);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = json.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(json.substr(at, end - at));
  ASSERT_EQ(lines.size(), 5u) << json;
  EXPECT_EQ(lines[0].rfind("{\"type\":\"frame\",\"bytes\":\"EB 17 80 04 31 31 FE\","
                           "\"checksum_ok\":false,\"expected_checksum\":253,",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[1], "{\"type\":\"stray\",\"bytes\":\"00 11\",\"truncated\":false}");
  EXPECT_EQ(lines[2].find("expected_checksum"), std::string::npos) << "only on a bad checksum";
  EXPECT_EQ(lines[3], "{\"type\":\"stray\",\"bytes\":\"EB 17\",\"truncated\":true}");
  EXPECT_EQ(lines[4],
            "{\"type\":\"summary\",\"frames\":2,\"good\":1,\"bad_checksums\":1,"
            "\"stray_bytes\":2,\"cut_off_frames\":1,\"by_address\":{\"23\":1}}");
  const std::string wall = Printed("EB1780043131FD", true, TimeColumn::kWall, 1797917673.123);
  EXPECT_EQ(wall.rfind("{\"type\":\"frame\",\"time\":1.500000,"
                       "\"wall_time\":\"2026-12-22T05:34:34.623Z\",",
                       0),
            0u)
      << wall;
}

}  // namespace
}  // namespace tarvex::cli
