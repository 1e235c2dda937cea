// SPDX-License-Identifier: Apache-2.0
// The tool's frame reader: what each frame means, and how a stream with
// garbage, bad checksums and cut-off frames is cut up as its bytes come.
#include "wire/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "wire/command_words.h"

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
  ASSERT_EQ(bytes.size(), kFrameLength);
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

// The tool never reads the head: the 0x00 stop says what went out, not
// whether anything was moving (a head another process set moving is).
TEST(FrameNote, TheStopWithCommandZeroSaysWhatWasSent) {
  const DecodedFrame d = DecodeFrame(FrameBytes{0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17});
  EXPECT_EQ(d.reading.note,
            "command byte 0x00: the module's stop when this driver has sent no move; it stops a "
            "head that honours 0x00");
}

TEST(FrameChecksum, CoversBytesOneToFiveAndNeedsTheSyncByte) {
  const struct {
    const char* hex;
    bool ok;
    int expected;
  } cases[] = {
      {"EB 17 80 04 31 31 FD", true, 0xFD},
      {"EB 17 80 04 31 31 FE", false, 0xFD},
      {"EB FF 80 04 A0 A0 C3", true, 0xC3},  // the sum wraps at 256
      // Right sum, wrong first byte: not a frame of this protocol.
      {"00 17 80 04 31 31 FD", false, 0xFD},
      {"EA 17 80 04 31 31 FD", false, 0xFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<uint8_t> bytes = ParseHexBytes({c.hex});
    FrameBytes frame;
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    const DecodedFrame d = DecodeFrame(frame);
    EXPECT_EQ(d.checksumOk, c.ok);
    EXPECT_EQ(d.expectedChecksum, c.expected);
  }
}

// What a decoder reported, with the number of bytes fed when it did.
struct Reported {
  DecodeEvent::Kind kind;
  std::vector<uint8_t> bytes;
  bool good = false;
  uint8_t expectedChecksum = 0;
  size_t innerSync = 0;
  double first = 0;
  double last = 0;
  double longestGap = 0;
  size_t fedSoFar = 0;  // SIZE_MAX: reported by Flush
};

class Recorder {
 public:
  Recorder()
      : decoder_([this](const DecodeEvent& e) {
          Reported r{e.kind, std::vector<uint8_t>(e.bytes, e.bytes + e.size)};
          if (e.frame != nullptr) {
            r.good = e.frame->checksumOk;
            r.expectedChecksum = e.frame->expectedChecksum;
          }
          r.innerSync = e.innerSync;
          r.first = e.firstSeconds;
          r.last = e.lastSeconds;
          r.longestGap = e.longestGapSeconds;
          r.fedSoFar = fed_;
          events_.push_back(r);
        }) {}

  void Feed(const std::vector<uint8_t>& bytes, double seconds = 0) {
    fed_ += bytes.size();
    decoder_.Feed(bytes.data(), bytes.size(), seconds);
  }
  void Flush() {
    fed_ = SIZE_MAX;
    decoder_.Flush();
  }
  const std::vector<Reported>& events() const { return events_; }
  const DecodeSummary& summary() const { return decoder_.summary(); }

 private:
  size_t fed_ = 0;
  std::vector<Reported> events_;
  StreamDecoder decoder_;
};

// A compact picture of decoder output: F (good frame), B (bad checksum),
// S<n> (n stray bytes), T<n> (cut-off frame of n bytes); with `when`, each
// followed by @<bytes fed> or @flush.
std::string Shape(const std::vector<Reported>& events, bool when = false) {
  std::string out;
  for (const Reported& e : events) {
    if (!out.empty()) out += ' ';
    switch (e.kind) {
      case DecodeEvent::Kind::kFrame:
        out += e.good ? "F" : "B";
        break;
      case DecodeEvent::Kind::kStray:
        out += "S" + std::to_string(e.bytes.size());
        break;
      case DecodeEvent::Kind::kCutOff:
        out += "T" + std::to_string(e.bytes.size());
        break;
    }
    if (when) out += e.fedSoFar == SIZE_MAX ? "@flush" : "@" + std::to_string(e.fedSoFar);
  }
  return out;
}

Recorder DecodeWhole(const std::vector<uint8_t>& bytes) {
  Recorder r;
  r.Feed(bytes);
  r.Flush();
  return r;
}

Recorder DecodeByteByByte(const std::vector<uint8_t>& bytes) {
  Recorder r;
  for (uint8_t b : bytes) r.Feed({b});
  r.Flush();
  return r;
}

TEST(StreamDecoder, ReportsEachPieceOnceItsBytesDecideIt) {
  const struct {
    const char* hex;
    const char* when;
  } cases[] = {
      {"EB1780043131FD", "F@7"},
      {"EB1780043131FE", "B@7"},  // no sync inside: nothing to wait for
      {"00 11 EB1780043131FD", "S2@3 F@9"},
      {"EB 17 80 04 31 31 EB1780043131FD", "S6@13 F@13"},
      // A sync byte inside a bad frame may start a good one: wait for it.
      {"EB 17 80 EB 31 31 00 11 22 33", "B@10 S3@flush"},
      {"EB1780", "T3@flush"},
      {"01 02", "S2@flush"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(Shape(DecodeByteByByte(ParseHexBytes({c.hex})).events(), true), c.when);
  }
}

// Noise with frames, sync bytes and near-frames mixed in, cut into reads of
// every size: no byte is lost or seen twice, and the outcome is the same.
TEST(StreamDecoder, AccountsForEveryByteWhateverTheReads) {
  std::mt19937 random(20261222);
  const std::vector<uint8_t> good = ParseHexBytes({"EB1780043131FD"});
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> input;
    while (input.size() < 2000) {
      switch (random() % 4) {
        case 0:
          input.insert(input.end(), good.begin(), good.end());
          break;
        case 1:  // a frame missing one byte
          input.insert(input.end(), good.begin(), good.end());
          input.erase(input.end() - 1 - random() % 6);
          break;
        case 2:
          input.push_back(kSync);
          break;
        default:
          for (int i = random() % 40; i > 0; --i) input.push_back(static_cast<uint8_t>(random()));
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const Recorder whole = DecodeWhole(input);
    Recorder pieces;
    for (size_t at = 0; at < input.size();) {
      const size_t n = std::min<size_t>(1 + random() % 100, input.size() - at);
      pieces.Feed(std::vector<uint8_t>(input.begin() + at, input.begin() + at + n));
      at += n;
    }
    pieces.Flush();
    std::vector<uint8_t> seen;
    for (const Reported& e : pieces.events())
      seen.insert(seen.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(seen, input);
    EXPECT_EQ(Shape(pieces.events()), Shape(whole.events()));
    const DecodeSummary& s = pieces.summary();
    EXPECT_GE(s.GoodFrames(), 1u);
    uint64_t counted = 0;
    for (uint64_t n : s.goodByAddress) counted += n;
    EXPECT_EQ(counted, s.GoodFrames());
  }
}

TEST(StreamDecoder, LongStrayRunsComeInPiecesOfBoundedSize) {
  const std::vector<uint8_t> run(2 * StreamDecoder::kMaxStrayPiece + 5, 0x55);
  Recorder r = DecodeByteByByte(run);
  EXPECT_EQ(Shape(r.events(), true), "S32@32 S32@64 S5@flush");
  EXPECT_EQ(r.summary().strayBytes, run.size());
}

TEST(StreamDecoder, GivesTheTimesOfFirstAndLastByteAndTheLongestGap) {
  Recorder r;
  r.Feed(ParseHexBytes({"EB 17"}), 10.0);
  r.Feed(ParseHexBytes({"80 04 31"}), 10.25);
  r.Feed(ParseHexBytes({"31"}), 10.5);
  r.Feed(ParseHexBytes({"FD 01"}), 11.5);
  r.Flush();
  ASSERT_EQ(Shape(r.events()), "F S1");
  const Reported& frame = r.events()[0];
  EXPECT_DOUBLE_EQ(frame.first, 10.0);
  EXPECT_DOUBLE_EQ(frame.last, 11.5);
  EXPECT_DOUBLE_EQ(frame.longestGap, 1.0);
  EXPECT_DOUBLE_EQ(r.events()[1].first, 11.5);
  EXPECT_DOUBLE_EQ(r.events()[1].longestGap, 0.0);
}

TEST(StreamDecoder, ShowsWhereASecondFrameBeganInsideOne) {
  const struct {
    const char* hex;
    const char* shape;
    size_t innerSync;  // of the first piece
  } cases[] = {
      {"EB 17 80 04 31 31 EB1780043131FD", "S6 F", 0},  // the stray part holds no second sync
      {"EB 17 80 EB 17 80 04 31 31 FD", "S3 F", 0},
      {"EB 17 EB 80 04 31 31", "B", 2},
      {"EB EB 80 04 31 31 D1", "F", 1},  // address 0xEB: for the caller to judge
      {"EB1780043131FD", "F", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Recorder r = DecodeWhole(ParseHexBytes({c.hex}));
    ASSERT_EQ(Shape(r.events()), c.shape);
    EXPECT_EQ(r.events()[0].innerSync, c.innerSync);
  }
}

TEST(StreamDecoder, BadChecksumCarriesTheExpectedValue) {
  Recorder r = DecodeWhole(ParseHexBytes({"EB1780043131FE"}));
  ASSERT_EQ(r.events().size(), 1u);
  EXPECT_FALSE(r.events()[0].good);
  EXPECT_EQ(r.events()[0].expectedChecksum, 0xFD);
  FrameBytes frame;
  std::copy(r.events()[0].bytes.begin(), r.events()[0].bytes.end(), frame.begin());
  EXPECT_NE(DescribeFrame(DecodeFrame(frame)).find("BAD CHECKSUM (want FD)"), std::string::npos);
}

TEST(StreamDecoder, CountsWhatItSaw) {
  Recorder r = DecodeWhole(
      ParseHexBytes({"EB1780043131FD EB1780043131FD EB0180043131E7 EB1780043131FE 00 11 EB1780"}));
  const DecodeSummary& s = r.summary();
  EXPECT_EQ(s.frames, 4u);
  EXPECT_EQ(s.GoodFrames(), 3u);
  EXPECT_EQ(s.badChecksums, 1u);
  EXPECT_EQ(s.strayBytes, 2u);
  EXPECT_EQ(s.cutOffFrames, 1u);
  EXPECT_EQ(s.goodByAddress[0x17], 2u);
  EXPECT_EQ(s.goodByAddress[0x01], 1u);
  EXPECT_FALSE(s.Clean());
  EXPECT_EQ(DescribeSummary(s),
            "4 frames (3 good, 1 bad checksum), 2 stray bytes, 1 cut-off frame; "
            "good frames by address: 0x01 x1, 0x17 x2");
  Json members = Json::object();
  AddSummaryJson(s, &members);
  EXPECT_EQ(JsonText(members),
            "{\"frames\":4,\"good\":3,\"bad_checksums\":1,\"stray_bytes\":2,"
            "\"cut_off_frames\":1,\"by_address\":{\"1\":1,\"23\":2}}");
}

TEST(StreamDecoder, CleanOnlyWhenEveryFrameWasGood) {
  const struct {
    const char* hex;
    bool clean;
  } cases[] = {
      {"", true},
      {"EB1780043131FD EB1780043131FD", true},
      {"EB1780043131FE", false},
      {"EB1780043131FD 00", false},
      {"EB1780043131FD EB17", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(DecodeWhole(ParseHexBytes({c.hex})).summary().Clean(), c.clean);
  }
}

}  // namespace
}  // namespace tarvex::cli
