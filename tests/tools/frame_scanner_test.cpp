// SPDX-License-Identifier: Apache-2.0
// Where frames start in a byte stream: the one rule that the decoder and
// the simulated head both cut the line by, with and without the head's
// holding of a frame that another one cut into.
#include "wire/frame_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "wire/command_words.h"

namespace tarvex::cli {
namespace {

using Bytes = std::vector<uint8_t>;

const ScanOptions kDecoder{32, false, false};
const ScanOptions kHead{64, true, true};

// What a scanner told, each piece with the number of bytes fed when it did.
class Recorder : public FrameScanner::Sink {
 public:
  explicit Recorder(ScanOptions options) : scanner_(options) {}

  void Feed(const Bytes& bytes, double seconds = 0) {
    fed_ += bytes.size();
    scanner_.Feed(bytes.data(), bytes.size(), seconds, this);
  }
  void Flush() {
    flushed_ = true;
    scanner_.Flush(this);
  }
  const std::vector<ScanPiece>& pieces() const { return pieces_; }
  const std::vector<Bytes>& bytes() const { return bytes_; }
  const std::vector<Bytes>& cutIns() const { return cutIns_; }
  bool pending() const { return scanner_.HasPending(); }

  // F (good frame), B (bad checksum), S<n> (n stray bytes), T<n> (cut-off
  // frame of n bytes), I (interleaved); with `when`, each followed by
  // @<bytes fed> or @flush.
  std::string Shape(bool when = false) const {
    std::string out;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      const ScanPiece& p = pieces_[i];
      if (!out.empty()) out += ' ';
      switch (p.kind) {
        case ScanPiece::Kind::kFrame:
          out += p.checksumOk ? "F" : "B";
          break;
        case ScanPiece::Kind::kStray:
          out += "S" + std::to_string(p.size);
          break;
        case ScanPiece::Kind::kCutOff:
          out += "T" + std::to_string(p.size);
          break;
        case ScanPiece::Kind::kInterleaved:
          out += "I";
          break;
      }
      if (when) out += whens_[i];
    }
    return out;
  }

 private:
  void OnPiece(const ScanPiece& piece) override {
    pieces_.push_back(piece);
    bytes_.emplace_back(piece.bytes, piece.bytes + piece.size);
    cutIns_.push_back(piece.cutInBy != nullptr ? Bytes(piece.cutInBy, piece.cutInBy + 7) : Bytes());
    whens_.push_back(flushed_ ? "@flush" : "@" + std::to_string(fed_));
  }

  FrameScanner scanner_;
  size_t fed_ = 0;
  bool flushed_ = false;
  std::vector<ScanPiece> pieces_;
  std::vector<Bytes> bytes_;
  std::vector<Bytes> cutIns_;
  std::vector<std::string> whens_;
};

std::string ScanWhole(const Bytes& bytes, ScanOptions options) {
  Recorder r(options);
  r.Feed(bytes);
  r.Flush();
  return r.Shape();
}

std::string ScanByteByByte(const Bytes& bytes, ScanOptions options) {
  Recorder r(options);
  for (uint8_t b : bytes) r.Feed({b});
  r.Flush();
  return r.Shape();
}

struct RuleCase {
  const char* name;
  const char* hex;
  const char* decoder;  // the shape without holding
  const char* head;     // the shape with a cut-into frame held
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class Resynchronisation : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Resynchronisation, CutsTheStreamTheSameWayWhateverTheReads) {
  const RuleCase& c = GetParam();
  const Bytes bytes = ParseHexBytes({c.hex});
  for (const auto& [options, want] : {std::pair{kDecoder, c.decoder}, std::pair{kHead, c.head}}) {
    SCOPED_TRACE(options.holdCutIn ? "holding" : "not holding");
    EXPECT_EQ(ScanWhole(bytes, options), want);
    EXPECT_EQ(ScanByteByByte(bytes, options), want);
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      Recorder r(options);
      r.Feed(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
      r.Feed(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end()));
      r.Flush();
      EXPECT_EQ(r.Shape(), want) << "cut after " << cut << " bytes";
    }
  }
}

// EB1780043131FD and EB18811000 00A9 are good frames.
const RuleCase kRules[] = {
    {"TwoFrames", "EB17800431 31FD EB17820000 0099", "F F", "F F"},
    {"GarbageBetweenFrames", "EB1780043131FD 00 11 22 EB1780043131FD", "F S3 F", "F S3 F"},
    {"BadChecksumThenGood", "EB1780043131FE EB1780043131FD", "B F", "B F"},
    // A sync byte inside the garbage must not swallow the frame behind it.
    {"SyncInGarbage", "EB 00 11 EB1780043131FD", "S3 F", "F T3"},
    // A frame that lost its checksum byte: the next sync is its 7th byte.
    {"LostLastByteThenGood", "EB 17 80 04 31 31 EB1780043131FD", "S6 F", "F T6"},
    {"LostMiddleByteThenGood", "EB 17 80 31 31 FD EB1780043131FD", "S6 F", "F T6"},
    {"BadFrameWhoseAddressIsSync", "EBEB80043131FD", "B", "B"},
    {"FrameAddressedAtSync", "EBEB80043131D1", "F", "F"},
    {"RightSumWithoutSync", "00 17 80 04 31 31 FD", "S7", "S7"},
    {"CutOffAtTheEnd", "EB1780043131FD EB1780", "F T3", "F T3"},
    {"BadFrameWithSyncNearTheEnd", "EB 17 80 04 31 31 EB 17", "B S1", "B S1"},
    {"OnlyGarbage", "01 02 03", "S3", "S3"},
    {"Empty", "", "", ""},
    // One frame's first bytes, a whole other frame, the rest of the first.
    {"TwoFramesInterleaved", "EB 17 80 EB18811000 00A9 04 31 31 FD", "S3 F S4", "F I"},
    {"InterleavedThenAFrame", "EB 17 80 EB18811000 00A9 04 31 31 FD EB1780043131FD", "S3 F S4 F",
     "F I F"},
    // What follows the frame that cut in does not complete the first one.
    {"CutIntoAndNeverFinished", "EB 17 80 EB18811000 00A9 04 31 31 FE", "S3 F S4", "F T3 S4"},
    {"CutIntoThenTheNextFrame", "EB 17 80 EB18811000 00A9 EB1780043131FD", "S3 F F", "F T3 F"},
};

INSTANTIATE_TEST_SUITE_P(Table, Resynchronisation, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameScanner, AHeldFrameIsToldWithTheFrameThatCameInsideIt) {
  Recorder r(kHead);
  r.Feed(ParseHexBytes({"EB 17 80"}), 1.0);
  r.Feed(ParseHexBytes({"EB18811000 00A9"}), 1.25);
  r.Feed(ParseHexBytes({"04 31 31 FD"}), 2.0);
  r.Flush();
  ASSERT_EQ(r.Shape(), "F I");
  EXPECT_EQ(r.bytes()[1], ParseHexBytes({"EB1780043131FD"}));
  EXPECT_EQ(r.cutIns()[1], ParseHexBytes({"EB18811000 00A9"}));
  EXPECT_DOUBLE_EQ(r.pieces()[1].firstSeconds, 1.0);
  EXPECT_DOUBLE_EQ(r.pieces()[1].lastSeconds, 2.0);
  EXPECT_DOUBLE_EQ(r.pieces()[1].longestGapSeconds, 1.0);

  Recorder cut(kHead);
  cut.Feed(ParseHexBytes({"EB 17 80 EB18811000 00A9"}), 1.0);
  EXPECT_TRUE(cut.pending()) << "the held bytes wait for the rest of their frame";
  cut.Flush();
  ASSERT_EQ(cut.Shape(), "F T3");
  EXPECT_EQ(cut.cutIns()[1], ParseHexBytes({"EB18811000 00A9"}));
  EXPECT_FALSE(cut.pending());
  Recorder end(kHead);
  end.Feed(ParseHexBytes({"EB 17 80"}));
  end.Flush();
  ASSERT_EQ(end.Shape(), "T3");
  EXPECT_TRUE(end.cutIns()[0].empty()) << "cut off by the end, not by a frame";
}

TEST(FrameScanner, AFullStrayPieceIsToldAtOnceOrWithTheByteAfterIt) {
  for (const auto& [options, want] : {std::pair{kDecoder, "S32@32 S32@64 S5@flush"},
                                      std::pair{kHead, "S64@65 S64@129 S5@flush"}}) {
    Recorder r(options);
    for (size_t i = 0; i < 2 * options.strayPiece + 5; ++i) r.Feed({0x55});
    r.Flush();
    EXPECT_EQ(r.Shape(true), want);
  }
}

// Noise with frames, interleaved frames and lone sync bytes, cut into reads
// of every size: the same pieces, and every byte told exactly once.
TEST(FrameScanner, HoldingAccountsForEveryByteWhateverTheReads) {
  std::mt19937 random(20261225);
  const Bytes up = ParseHexBytes({"EB1780043131FD"});
  const Bytes zoom = ParseHexBytes({"EB18811000 00A9"});
  for (int round = 0; round < 50; ++round) {
    Bytes input;
    while (input.size() < 2000) {
      switch (random() % 5) {
        case 0:
          input.insert(input.end(), up.begin(), up.end());
          break;
        case 1: {
          const auto k = static_cast<std::ptrdiff_t>(1 + random() % 6);
          input.insert(input.end(), up.begin(), up.begin() + k);
          input.insert(input.end(), zoom.begin(), zoom.end());
          if (random() % 2 == 0) input.insert(input.end(), up.begin() + k, up.end());
          break;
        }
        case 2:
          input.push_back(kSync);
          break;
        default:
          for (int i = random() % 80; i > 0; --i) input.push_back(static_cast<uint8_t>(random()));
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    Recorder whole(kHead);
    whole.Feed(input);
    whole.Flush();
    Recorder pieces(kHead);
    for (size_t at = 0; at < input.size();) {
      const size_t n = std::min<size_t>(1 + random() % 100, input.size() - at);
      pieces.Feed(Bytes(input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(at + n)));
      at += n;
    }
    pieces.Flush();
    EXPECT_EQ(pieces.Shape(), whole.Shape());
    EXPECT_EQ(pieces.bytes(), whole.bytes());
    Bytes seen;
    for (const Bytes& b : pieces.bytes()) seen.insert(seen.end(), b.begin(), b.end());
    std::sort(seen.begin(), seen.end());
    Bytes sorted = input;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(seen, sorted);
  }
}

}  // namespace
}  // namespace tarvex::cli
