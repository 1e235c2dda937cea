// SPDX-License-Identifier: Apache-2.0
// The head's view of the line: settings named against the module's line
// parameters, and the byte stream cut into frames and faults with times.
#include "camera/line_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::cli::camera {
namespace {

using Bytes = std::vector<uint8_t>;

const ComParam kModuleLine{9600, 'N', 8, 1, 0, 1, 0xFFFF, 0};

struct SettingsCase {
  const char* name;
  LineSettings line;
  std::vector<std::string> want;  // mismatch keys, in order
};

LineSettings Raw() { return LineSettings{9600, 8, 'N', 1, false, false, "", false}; }
LineSettings With(void (*change)(LineSettings*)) {
  LineSettings s = Raw();
  change(&s);
  return s;
}

const SettingsCase kSettings[] = {
    {"RawLineAsAsked", Raw(), {}},
    {"NoSpeedOfItsOwn", With([](LineSettings* s) { s->baudRate = 0; }), {}},
    {"WrongSpeed", With([](LineSettings* s) { s->baudRate = 19200; }), {"speed"}},
    {"SevenBitsEvenParity",
     With([](LineSettings* s) {
       s->dataBits = 7;
       s->parity = 'E';
     }),
     {"data_bits", "parity"}},
    {"TwoStopBits", With([](LineSettings* s) { s->stopBits = 2; }), {"stop_bits"}},
    {"NewlinesTranslated",
     With([](LineSettings* s) { s->outputProcessing = s->newlineToCrLf = true; }),
     {"newlines"}},
    {"NewlineFlagWithoutOutputProcessingIsHarmless",
     With([](LineSettings* s) { s->newlineToCrLf = true; }),
     {}},
    {"OtherTranslations",
     With([](LineSettings* s) {
       s->outputProcessing = true;
       s->otherTranslations = "0D to 0A";
     }),
     {"output_processing"}},
    {"OutputProcessingAlone",
     With([](LineSettings* s) { s->outputProcessing = true; }),
     {"output_processing"}},
    {"SoftwareFlowControl",
     With([](LineSettings* s) { s->softwareFlowControl = true; }),
     {"flow_control"}},
};

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, NamesEachMismatch) {
  std::vector<std::string> got;
  for (const LineMismatch& m : CompareLine(GetParam().line, kModuleLine)) {
    got.push_back(MismatchKey(m.kind));
    EXPECT_EQ(m.words.rfind("the host's line ", 0), 0u) << m.words;
  }
  EXPECT_EQ(got, GetParam().want);
}

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Lines, SettingsTest, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineSettings, WordsSayWhatGoesWrong) {
  LineSettings s = Raw();
  s.outputProcessing = s.newlineToCrLf = true;
  s.baudRate = 19200;
  const auto m = CompareLine(s, kModuleLine);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].words, "the host's line runs at 19200 bit/s, not 9600");
  EXPECT_EQ(m[1].words,
            "the host's line translates newlines: frames containing 0x0A are corrupted");
}

// What the sink heard, in order, each tagged with the chunk that caused it.
struct Heard : LineSink {
  int chunk = 0;
  std::vector<std::string> events;
  std::vector<int> chunks;
  std::vector<TimedFrame> frames;
  void OnFrame(const TimedFrame& f) override {
    events.push_back("frame " + HexBytes(f.bytes.data(), f.bytes.size()));
    chunks.push_back(chunk);
    frames.push_back(f);
  }
  void OnFault(const FaultReport& f) override {
    events.push_back(FaultKey(f.kind));
    chunks.push_back(chunk);
  }
};

struct Chunk {
  double time;
  Bytes bytes;
};

std::vector<Chunk> ByteByByte(const Bytes& bytes, double start, double pause) {
  std::vector<Chunk> out;
  for (size_t i = 0; i < bytes.size(); ++i) out.push_back({start + i * pause, {bytes[i]}});
  return out;
}

const Bytes kUp{0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD};
const Bytes kZoom{0xEB, 0x18, 0x81, 0x10, 0x00, 0x00, 0xA9};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct StreamCase {
  const char* name;
  std::vector<Chunk> chunks;
  std::vector<std::string> want;  // after the chunks and a quiet second
};

const StreamCase kStreams[] = {
    {"WholeFrame", {{0, kUp}}, {"frame EB 17 80 04 31 31 FD"}},
    {"FramesBackToBack",
     {{0, Join({kUp, kZoom})}},
     {"frame EB 17 80 04 31 31 FD", "frame EB 18 81 10 00 00 A9"}},
    {"SyncByteAsAddress",
     {{0, {0xEB, 0xEB, 0x80, 0x04, 0x31, 0x31, 0xD1}}},
     {"frame EB EB 80 04 31 31 D1"}},
    {"ByteByByteWithinTheLimit", ByteByByte(kUp, 0, 0.010), {"frame EB 17 80 04 31 31 FD"}},
    {"ByteByByteWithLongPauses", ByteByByte(kUp, 0, 0.050), {"frame EB 17 80 04 31 31 FD", "gap"}},
    // The one late byte is the checksum: its gap counts like any other.
    {"LateChecksumByte",
     {{0, Bytes(kUp.begin(), kUp.end() - 1)}, {0.2, {kUp.back()}}},
     {"frame EB 17 80 04 31 31 FD", "gap"}},
    {"BadChecksum", {{0, {0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFE}}}, {"bad_checksum"}},
    // 0x0A went out as 0D 0A: the candidate fails and its last byte is left over.
    {"NewlineTranslated",
     {{0, {0xEB, 0x17, 0x80, 0x0D, 0x0A, 0x31, 0x31, 0x03}}},
     {"bad_checksum", "stray"}},
    {"StrayBeforeAFrame",
     {{0, Join({{0x00, 0x11, 0x22}, kUp})}},
     {"stray", "frame EB 17 80 04 31 31 FD"}},
    {"StrayAloneWaitsForQuiet", {{0, {0x11, 0x22}}}, {"stray"}},
    // Garbage is told in pieces as it comes, not kept until the line is quiet.
    {"LongStrayRunInPieces", {{0, Bytes(150, 0x00)}}, {"stray", "stray", "stray"}},
    {"CutOffByTheNextFrame",
     {{0, {0xEB, 0x17, 0x80}}, {0.1, kUp}},
     {"frame EB 17 80 04 31 31 FD", "cut_off"}},
    {"CutOffThenTwoFrames",
     {{0, {0xEB, 0x17, 0x80}}, {0.1, Join({kUp, kZoom})}},
     {"frame EB 17 80 04 31 31 FD", "cut_off", "frame EB 18 81 10 00 00 A9"}},
    {"CutOffByTheEndOfInput", {{0, {0xEB, 0x17, 0x80, 0x04}}}, {"cut_off"}},
    {"TwoFramesInterleaved",
     {{0, {0xEB, 0x17, 0x80}}, {0.001, kZoom}, {0.002, {0x04, 0x31, 0x31, 0xFD}}},
     {"frame EB 18 81 10 00 00 A9", "interleaved"}},
    {"InterleavedThenAFrame",
     {{0, Join({{0xEB, 0x17, 0x80}, kZoom, {0x04, 0x31, 0x31, 0xFD}, kUp})}},
     {"frame EB 18 81 10 00 00 A9", "interleaved", "frame EB 17 80 04 31 31 FD"}},
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, CutsFramesAndFaults) {
  LineCheck check;
  Heard heard;
  double last = 0;
  for (const Chunk& c : GetParam().chunks) {
    check.Feed(c.bytes.data(), c.bytes.size(), c.time, &heard);
    last = c.time;
    ++heard.chunk;
  }
  check.Quiet(last + 1.0, &heard);
  EXPECT_EQ(heard.events, GetParam().want);
  EXPECT_FALSE(check.NextDeadline()) << "everything decided after a quiet second";
}

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }
INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// A good frame goes to the head with its last byte, not at the next quiet
// or the next frame: that is the head's reaction time.
TEST(LineCheck, FrameLeavesWithItsLastByte) {
  LineCheck check;
  Heard heard;
  for (const Chunk& c : ByteByByte(kUp, 1.0, 0.005)) {
    check.Feed(c.bytes.data(), c.bytes.size(), c.time, &heard);
    ++heard.chunk;
  }
  ASSERT_EQ(heard.frames.size(), 1u);
  EXPECT_EQ(heard.chunks[0], 6);
  EXPECT_DOUBLE_EQ(heard.frames[0].firstByte, 1.0);
  EXPECT_DOUBLE_EQ(heard.frames[0].lastByte, 1.030);
  EXPECT_FALSE(check.NextDeadline());
}

TEST(LineCheck, GarbageIsToldAsItComes) {
  LineCheck check;
  Heard heard;
  const Bytes garbage(1000, 0x55);
  check.Feed(garbage.data(), garbage.size(), 0.0, &heard);
  EXPECT_GE(heard.events.size(), 15u) << "a garbage run waits whole for the quiet";
}

TEST(LineCheck, QuietDecidesOnlyAfterItsLimit) {
  LineCheck check({0.020, 0.5});
  Heard heard;
  const Bytes part{0xEB, 0x17};
  check.Feed(part.data(), part.size(), 2.0, &heard);
  ASSERT_TRUE(check.NextDeadline());
  EXPECT_DOUBLE_EQ(*check.NextDeadline(), 2.5);
  check.Quiet(2.4, &heard);
  EXPECT_TRUE(heard.events.empty());
  check.Quiet(2.5, &heard);
  EXPECT_EQ(heard.events, std::vector<std::string>{"cut_off"});
}

TEST(FaultTally, CountsAndKeepsTheFirstSighting) {
  FaultTally tally;
  EXPECT_TRUE(tally.Count(Fault::kStray, 1.5));
  EXPECT_FALSE(tally.Count(Fault::kStray, 2.5));
  EXPECT_TRUE(tally.Count(Mismatch::kNewlines, 3.0));
  EXPECT_EQ(tally.of(Fault::kStray).count, 2u);
  EXPECT_EQ(tally.of(Fault::kStray).first, 1.5);
  EXPECT_EQ(tally.of(Fault::kGap).count, 0u);
  EXPECT_EQ(tally.faultTotal(), 2u);
}

}  // namespace
}  // namespace tarvex::cli::camera
