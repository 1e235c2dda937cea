// SPDX-License-Identifier: Apache-2.0
// The simulated head alone: frame sequences with times in, positions,
// motions and notes out.
#include "camera/head_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::cli::camera {
namespace {

FrameBytes Frame(uint8_t command, uint8_t d1 = 0, uint8_t d2 = 0, uint8_t d3 = 0,
                 uint8_t address = 1) {
  FrameBytes f{kSync, address, command, d1, d2, d3, 0};
  f[6] = FrameChecksum(f);
  return f;
}

struct Step {
  double time;
  FrameBytes frame;
};

constexpr double kTol = 1e-6;

struct HeadCase {
  const char* name;
  std::vector<Step> steps;
  double at;  // the time the state is looked at
  double pan;
  double tilt;
  std::optional<std::array<double, kLensCount>> lens;
  bool moving;
  const char* note = nullptr;  // a note that must have come, and when
  double noteTime = 0.0;
};

// Shorthands for the frames the module sends.
FrameBytes Right(uint8_t s) { return Frame(0x80, 0x01, s, s); }
FrameBytes Left(uint8_t s) { return Frame(0x80, 0x02, s, s); }
FrameBytes Up(uint8_t s) { return Frame(0x80, 0x04, s, s); }
const FrameBytes kMoveStop = Frame(0x80);
const FrameBytes kStopAll = Frame(0x00);

const double kRate31 = AxisRate(31);

const HeadCase kCases[] = {
    {"PanRightAtTopRate", {{0, Right(63)}}, 1.0, 100, 0, std::nullopt, true},
    {"PanLeftWrapsBelowZero", {{0, Left(63)}}, 0.5, 310, 0, std::nullopt, true},
    {"PanRightWrapsPastFullTurn", {{0, Right(63)}}, 4.0, 40, 0, std::nullopt, true},
    {"TiltStopsAtUpperLimit",
     {{0, Up(63)}},
     2.0,
     0,
     90,
     std::nullopt,
     false,
     "tilt at its upper stop (+90)",
     0.9},
    {"TiltStopsAtLowerLimit",
     {{0, Frame(0x80, 0x08, 0, 63)}},
     5.0,
     0,
     -90,
     std::nullopt,
     false,
     "tilt at its lower stop (-90)",
     0.9},
    {"DiagonalTakesEachAxisRate",
     {{0, Frame(0x80, 0x0A, 63, 31)}},
     1.0,
     260,
     -kRate31,
     std::nullopt,
     true},
    {"BothBitsOfAnAxisCancel", {{0, Frame(0x80, 0x03, 63, 63)}}, 1.0, 0, 0, std::nullopt, false},
    {"SpeedZeroStandsStill", {{0, Right(0)}}, 1.0, 0, 0, std::nullopt, false},
    {"SpeedAboveTopCountsAsTop", {{0, Right(160)}}, 0.5, 50, 0, std::nullopt, true},
    {"MoveStopEndsPanAndTilt", {{0, Right(63)}, {0.5, kMoveStop}}, 2.0, 50, 0, std::nullopt, false},
    {"NewMoveReplacesTheOld",
     {{0, Right(63)}, {0.5, Up(31)}},
     1.5,
     50,
     kRate31,
     std::nullopt,
     true},
    {"CommandZeroStopsEverything",
     {{0, Right(63)}, {0.1, Frame(0x81, 0x10)}, {0.5, kStopAll}},
     2.0,
     50,
     0,
     std::array<double, kLensCount>{60, 50, 50},
     false},
    {"PanRateFrameChangesTheMove",
     {{0, Right(63)}, {0.5, Frame(0x8E, 31)}},
     1.0,
     50 + kRate31 * 0.5,
     0,
     std::nullopt,
     true},
    {"PanRateZeroStopsPanOnly",
     {{0, Frame(0x80, 0x05, 63, 31)}, {0.5, Frame(0x8E, 0)}},
     1.0,
     50,
     kRate31,
     std::nullopt,
     true},
    {"PanRateWithoutAMoveMovesNothing", {{0, Frame(0x8E, 63)}}, 1.0, 0, 0, std::nullopt, false},
    {"ZoomAtItsFixedRate",
     {{0, Frame(0x81, 0x10)}},
     1.0,
     0,
     0,
     std::array<double, kLensCount>{75, 50, 50},
     true},
    {"FocusStopsAtFull",
     {{0, Frame(0x81, 0x08, 0, 8)}},
     2.0,
     0,
     0,
     std::array<double, kLensCount>{50, 100, 50},
     false,
     "focus at 100%",
     1.0},
    {"IrisTakesItsSpeedFromData2",
     {{0, Frame(0x81, 0x02, 4, 0)}},
     1.0,
     0,
     0,
     std::array<double, kLensCount>{50, 50, 25},
     true},
    {"LensFrameReplacesTheLensMotion",
     {{0, Frame(0x81, 0x20)}, {0.4, Frame(0x81, 0x04, 0, 8)}},
     0.6,
     0,
     0,
     std::array<double, kLensCount>{40, 40, 50},
     true},
    {"LensStopEndsEveryLens",
     {{0, Frame(0x81, 0x10)}, {0.4, Frame(0x81)}},
     2.0,
     0,
     0,
     std::array<double, kLensCount>{60, 50, 50},
     false},
    // Stored at pan 50; from 310 the shorter way is +100 degrees, one second
    // at the top rate.
    {"RecallTakesTheShorterWayAtTopRate",
     {{0, Right(63)},
      {0.5, kMoveStop},
      {0.6, Frame(0x83, 3)},
      {1, Left(63)},
      {2, kMoveStop},
      {3, Frame(0x82, 3)}},
     3.5,
     0,
     0,
     std::nullopt,
     true},
    {"RecallArrivesAndStops",
     {{0, Right(63)},
      {0.5, kMoveStop},
      {0.6, Frame(0x83, 3)},
      {1, Left(63)},
      {2, kMoveStop},
      {3, Frame(0x82, 3)}},
     6.0,
     50,
     0,
     std::nullopt,
     false,
     "arrived at preset 3",
     4.0},
    // A second store under the same number replaces the first: the recall
    // goes to pan 50, not 0.
    {"StoringAgainReplacesThePreset",
     {{0, Frame(0x83, 1)},
      {0, Right(63)},
      {0.5, kMoveStop},
      {0.6, Frame(0x83, 1)},
      {1, Left(63)},
      {1.5, kMoveStop},
      {2, Frame(0x82, 1)}},
     4.0,
     50,
     0,
     std::nullopt,
     false,
     "arrived at preset 1",
     2.5},
    {"RecallBringsTheLensesBack",
     {{0, Frame(0x83, 7)}, {0, Frame(0x81, 0x10)}, {2, Frame(0x81)}, {2, Frame(0x82, 7)}},
     4.0,
     0,
     0,
     std::array<double, kLensCount>{50, 50, 50},
     false,
     "arrived at preset 7",
     3.0},
    {"RecallOfAnUnstoredPresetLeavesTheMove",
     {{0, Right(63)}, {0.5, Frame(0x82, 9)}},
     1.0,
     100,
     0,
     std::nullopt,
     true,
     "preset 9 not stored",
     0.5},
    {"ForgottenPresetIsNotStored",
     {{0, Frame(0x83, 2)}, {0.1, Frame(0x84, 2)}, {0.2, Frame(0x82, 2)}},
     1.0,
     0,
     0,
     std::nullopt,
     false,
     "preset 2 not stored",
     0.2},
    {"MoveEndsARecall",
     {{0, Frame(0x83, 1)}, {0, Right(63)}, {1, kMoveStop}, {1, Frame(0x82, 1)}, {1.5, Up(63)}},
     2.0,
     50,
     50,
     std::nullopt,
     true},
    {"StopAllEndsARecall",
     {{0, Frame(0x83, 1)}, {0, Right(63)}, {1, kMoveStop}, {1, Frame(0x82, 1)}, {1.25, kStopAll}},
     3.0,
     75,
     0,
     std::nullopt,
     false},
    {"UnknownCommandIsNamedAndIgnored",
     {{0, Right(63)}, {0.5, Frame(0x90, 1, 2, 3)}},
     1.0,
     100,
     0,
     std::nullopt,
     true,
     "command 0x90 means nothing to this head",
     0.5},
};

void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }

class HeadCaseTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadCaseTest, EndsInTheExpectedState) {
  const HeadCase& c = GetParam();
  HeadModel head;
  std::vector<HeadNote> notes;
  for (const Step& step : c.steps) head.Apply(step.frame, step.time, &notes);
  head.AdvanceTo(c.at, &notes);
  const HeadState& s = head.state();
  EXPECT_NEAR(s.at.pan, c.pan, kTol);
  EXPECT_NEAR(s.at.tilt, c.tilt, kTol);
  if (c.lens) {
    for (int i = 0; i < kLensCount; ++i) EXPECT_NEAR(s.at.lens[i], (*c.lens)[i], kTol) << i;
  }
  EXPECT_EQ(head.Moving(), c.moving) << DescribeHead(s);
  EXPECT_EQ(s.frames, c.steps.size());
  if (c.note != nullptr) {
    bool found = false;
    for (const HeadNote& note : notes) {
      if (note.text != c.note) continue;
      found = true;
      EXPECT_NEAR(note.time, c.noteTime, kTol);
    }
    EXPECT_TRUE(found) << "no note '" << c.note << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeadCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeadModel, RateCurveRunsFromStillToTop) {
  EXPECT_EQ(AxisRate(0), 0.0);
  EXPECT_EQ(AxisRate(63), kTopAxisRate);
  EXPECT_EQ(AxisRate(200), kTopAxisRate);
  for (int s = 1; s <= 63; ++s) EXPECT_GT(AxisRate(s), AxisRate(s - 1)) << s;
  EXPECT_EQ(LensRate(0), 0.0);
  EXPECT_EQ(LensRate(8), kTopLensRate);
  EXPECT_EQ(LensRate(20), kTopLensRate);
}

// The tool wakes at NextEnd to report a motion that ends by itself: it must
// be the moment the note carries.
TEST(HeadModel, NextEndIsWhenTheMotionEnds) {
  HeadModel head;
  std::vector<HeadNote> notes;
  EXPECT_FALSE(head.NextEnd());
  head.Apply(Right(63), 1.0, &notes);
  EXPECT_FALSE(head.NextEnd()) << "pan never ends by itself";
  head.Apply(Up(63), 2.0, &notes);
  ASSERT_TRUE(head.NextEnd());
  EXPECT_NEAR(*head.NextEnd(), 2.9, kTol);
  head.AdvanceTo(*head.NextEnd(), &notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NEAR(notes[0].time, 2.9, kTol);
  EXPECT_FALSE(head.NextEnd());
}

TEST(HeadModel, DescribesPositionMotionAndPresets) {
  HeadModel head;
  std::vector<HeadNote> notes;
  head.Apply(Frame(0x83, 4), 0, &notes);
  head.Apply(Frame(0x80, 0x06, 63, 31), 0, &notes);
  head.AdvanceTo(0.5, &notes);
  EXPECT_EQ(DescribeHead(head.state()),
            "pan 310.0 tilt 12.1 zoom 50% focus 50% iris 50%  pan left 100.0/s, tilt up 24.2/s"
            "  presets 4");
}

// A pan left that ends a hair short of 0 wraps to just under a full turn,
// which rounds to the same place as 0.
TEST(HeadModel, PanJustBelowAFullTurnReadsZero) {
  struct Case {
    double pan;
    int digits;
    const char* text;
  };
  for (const Case& c :
       {Case{359.97, 1, "0.0"}, Case{359.9996, 3, "0.000"}, Case{359.94, 1, "359.9"},
        Case{359.9994, 3, "359.999"}, Case{0.0, 1, "0.0"}}) {
    EXPECT_EQ(PanText(c.pan, c.digits), c.text) << c.pan;
  }
  HeadModel head;
  std::vector<HeadNote> notes;
  head.Apply(Right(63), 0, &notes);
  head.Apply(kMoveStop, 0.1, &notes);
  head.Apply(Left(63), 0.2, &notes);
  head.Apply(kMoveStop, 0.3 + 1e-6, &notes);
  EXPECT_EQ(DescribeHead(head.state()).rfind("pan 0.0 tilt", 0), 0u) << DescribeHead(head.state());
}

TEST(HeadSet, NamedAddressesAnswerAndOthersAreCounted) {
  HeadSet named({0x17, 0x20});
  EXPECT_EQ(named.heads().size(), 2u) << "named heads show before their first frame";
  EXPECT_NE(named.For(0x17), nullptr);
  EXPECT_EQ(named.For(0x18), nullptr);
  EXPECT_EQ(named.For(0x18), nullptr);
  EXPECT_EQ(named.unaddressed(), 2u);

  HeadSet all({});
  EXPECT_TRUE(all.heads().empty());
  HeadModel* a = all.For(3);
  EXPECT_EQ(all.For(3), a);
  EXPECT_NE(all.For(4), a);
  EXPECT_EQ(all.heads().size(), 2u);
  EXPECT_EQ(all.unaddressed(), 0u);
}

}  // namespace
}  // namespace tarvex::cli::camera
