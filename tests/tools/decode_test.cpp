// The tool's frame reader: what each frame means, and how a stream with
// garbage, bad checksums and cut-off frames is cut up.
#include "decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_words.h"

namespace tarvex::cli {
namespace {

struct ReadingCase {
  const char* name;
  const char* hex;
  int code;
  int otherCode;
  const char* hostCommand;
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

class FrameReading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(FrameReading, NamesTheProducingCode) {
  const ReadingCase& c = GetParam();
  const std::vector<uint8_t> bytes = ParseHexBytes({c.hex});
  ASSERT_EQ(bytes.size(), kFrameSize);
  FrameBytes frame;
  std::copy(bytes.begin(), bytes.end(), frame.begin());
  const DecodedFrame d = DecodeFrame(frame);
  EXPECT_EQ(d.reading.code, c.code);
  EXPECT_EQ(d.reading.otherCode, c.otherCode);
  EXPECT_EQ(d.reading.hostCommand, c.hostCommand);
}

const ReadingCase kReadingCases[] = {
    {"MoveAtDefaultSpeed", "EB 17 80 04 31 31 FD", 1, 0, "speed:78,78 1"},
    {"MoveAtFullSpeed", "EB FF 80 04 A0 A0 C3", 1, 0,
     "speed:254,254 1"},  // the smallest bytes that give S = 160
    {"DiagonalMove", "EB 17 80 09 31 31 02", 8, 0, "speed:78,78 8"},
    {"Code9", "EB 17 8E 31 00 00 D6", 9, 0, "speed:78,0 9"},
    {"Code9AtZeroIsAlsoAStop", "EB 17 8E 00 00 00 A5", 9, 16, "speed:0,0 9"},
    {"LensWithoutSpeed", "EB 17 81 10 00 00 A8", 10, 0, "10"},
    {"LensSpeedInData3", "EB 17 81 08 00 06 A6", 12, 0, "speed:0,75 12"},
    {"LensSpeedInData2", "EB 17 81 01 06 00 9F", 14, 0, "speed:0,75 14"},
    {"PresetRecall", "EB 17 82 2A 00 00 C3", 25, 0, "25:42"},
    {"ThirdPresetCode", "EB 17 84 2C 00 00 C7", 27, 0, "27:44"},
    {"StopOfMoveGroup", "EB 17 80 00 00 00 97", 16, 0, "16"},
    {"StopWithNothingMoving", "EB 17 00 00 00 00 17", 16, 0, "16"},
    // Frames the module never sends: no code, and no words to send.
    {"TwoOppositeBits", "EB 17 80 0C 31 31 05", 0, 0, ""},
    {"SpeedBeyondScale", "EB 17 80 04 A1 00 44", 0, 0, ""},
    {"LensSpeedBeyondScale", "EB 17 81 08 00 15 B5", 0, 0, ""},
    {"LensTwoBits", "EB 17 81 30 00 00 C8", 0, 0, ""},
    {"PresetWithData2", "EB 17 82 2A 01 00 C4", 0, 0, ""},
    {"UnknownCommandByte", "EB 17 90 00 00 00 A7", 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, FrameReading, ::testing::ValuesIn(kReadingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A compact picture of scanner output: F (good frame), B (bad checksum),
// S<n> (n stray bytes), T<n> (cut-off frame of n bytes).
std::string Shape(const std::vector<ScanEvent>& events) {
  std::string out;
  for (const ScanEvent& e : events) {
    if (!out.empty()) out += ' ';
    if (e.kind == ScanEvent::Kind::kFrame) {
      out += e.frame.checksumOk ? "F" : "B";
    } else {
      out += (e.truncated ? "T" : "S") + std::to_string(e.stray.size());
    }
  }
  return out;
}

std::vector<ScanEvent> ScanWhole(const std::vector<uint8_t>& bytes) {
  FrameScanner scanner;
  std::vector<ScanEvent> events = scanner.Feed(bytes.data(), bytes.size());
  for (ScanEvent& e : scanner.Flush()) events.push_back(std::move(e));
  return events;
}

std::vector<ScanEvent> ScanByteByByte(const std::vector<uint8_t>& bytes) {
  FrameScanner scanner;
  std::vector<ScanEvent> events;
  for (uint8_t b : bytes)
    for (ScanEvent& e : scanner.Feed(&b, 1)) events.push_back(std::move(e));
  for (ScanEvent& e : scanner.Flush()) events.push_back(std::move(e));
  return events;
}

struct StreamCase {
  const char* name;
  const char* hex;
  const char* shape;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamScan : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamScan, CutsTheStreamIntoFramesAndStrays) {
  const StreamCase& c = GetParam();
  const std::vector<uint8_t> bytes = ParseHexBytes({c.hex});
  EXPECT_EQ(Shape(ScanWhole(bytes)), c.shape);
  // Where the bytes break between reads must not change the outcome.
  EXPECT_EQ(Shape(ScanByteByByte(bytes)), c.shape);
}

const StreamCase kStreamCases[] = {
    {"TwoFrames", "EB17800431 31FD EB17820000 0099", "F F"},
    {"GarbageBetweenFrames", "EB1780043131FD 00 11 22 EB1780043131FD", "F S3 F"},
    {"BadChecksumThenGood", "EB1780043131FE EB1780043131FD", "B F"},
    // A sync byte inside the garbage must not swallow the frame behind it.
    {"SyncInGarbage", "EB 00 11 EB1780043131FD", "S3 F"},
    {"BadFrameWhoseAddressIsSync", "EBEB80043131FD", "B"},
    {"FrameAddressedAtSync", "EBEB80043131D1", "F"},
    {"CutOffAtTheEnd", "EB1780043131FD EB1780", "F T3"},
    {"OnlyGarbage", "01 02 03", "S3"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, StreamScan, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamScan, BadChecksumIsReportedWithTheExpectedValue) {
  const auto events = ScanWhole(ParseHexBytes({"EB1780043131FE"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].frame.checksumOk);
  EXPECT_EQ(events[0].frame.expectedChecksum, 0xFD);
  EXPECT_NE(DescribeFrame(events[0].frame).find("BAD CHECKSUM (want FD)"), std::string::npos);
}

TEST(StreamScan, WaitsForTheRestOfAFrameUntilFlushed) {
  FrameScanner scanner;
  const std::vector<uint8_t> head = ParseHexBytes({"EB178004"});
  EXPECT_TRUE(scanner.Feed(head.data(), head.size()).empty());
  EXPECT_EQ(Shape(scanner.Flush()), "T4");
}

}  // namespace
}  // namespace tarvex::cli
