// SPDX-License-Identifier: Apache-2.0
// The simulated camera head: what `tarvex camera` does with the frames it
// reads. The protocol says what the bytes are; what a head does with them is
// this simulator's own model, kept small and in one place:
//
//   move 0x80   data 1 bits 0x04 up, 0x08 down (tilt), 0x02 left, 0x01 right
//               (pan), both bits of one axis cancel; pan at the rate of
//               data 2, tilt at the rate of data 3. The frame replaces the
//               move in force; 80 00 00 00 stops pan and tilt.
//   0x8E        data 1 becomes the pan rate of the move in force (0 stops pan).
//   lens 0x81   three lenses, each a position from 0 to 100 %: zoom (0x10 in,
//               0x20 out, one fixed rate), focus (0x08 far, 0x04 near, rate
//               from data 3), iris (0x01 open, 0x02 close, rate from data 2).
//               The frame replaces the lens motion in force.
//   0x82        recall: every axis and lens goes to the stored position at
//               its top rate, the shorter way round for pan.
//   0x83 0x84   store the current position under data 1, forget it.
//   0x00        stops everything.
// Pan wraps at 360 degrees, tilt stops at -90 and +90, lenses at 0 and 100 %.
// Any frame other than 0x83/0x84 ends a recall in progress first.
//
// Rates: a speed byte s (0 to 63; larger ones count as 63) turns pan and
// tilt at AxisRate(s) = 100 * (s/63)^2 degrees a second: 0 stands still,
// 63 is the top rate. A lens speed byte l (0 to 8, larger as 8) drives its
// lens at LensRate(l) = 50 * l/8 % a second; zoom always at 25 %/s.
//
// Pure: fed with frames and times in seconds (never going back), no I/O.
#ifndef TARVEX_TOOLS_CAMERA_HEAD_MODEL_H
#define TARVEX_TOOLS_CAMERA_HEAD_MODEL_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wire/decode.h"

namespace tarvex::cli::camera {

constexpr double kTopAxisRate = 100.0;  // degrees a second at speed 63
constexpr int kTopAxisSpeed = 63;
constexpr double kTopLensRate = 50.0;  // % a second at lens speed 8
constexpr int kTopLensSpeed = 8;
constexpr double kZoomRate = 25.0;
constexpr double kTiltLimit = 90.0;

double AxisRate(int speed);
double LensRate(int speed);

enum Lens { kZoom, kFocus, kIris, kLensCount };
const char* LensName(int lens);

struct Position {
  double pan = 0.0;                                       // degrees, 0 <= pan < 360
  double tilt = 0.0;                                      // degrees, -90 to 90
  std::array<double, kLensCount> lens{50.0, 50.0, 50.0};  // %
};

// One axis or lens in motion: direction -1, 0 (still) or +1, at `rate`
// units a second.
struct Motion {
  int direction = 0;
  double rate = 0.0;
  bool moving() const { return direction != 0 && rate > 0.0; }
};

struct HeadState {
  Position at;
  Motion pan, tilt;
  std::array<Motion, kLensCount> lens;
  int panSpeed = 0;    // the speed byte behind the pan rate
  int recalling = -1;  // the preset being recalled, -1 none
  Position target;     // while recalling
  std::map<int, Position> presets;
  uint64_t frames = 0;     // good frames for this head
  FrameBytes lastFrame{};  // valid when frames > 0
  double lastFrameTime = 0.0;
};

// Something the head tells: a motion that ended by itself, or a frame it
// could not carry out.
struct HeadNote {
  double time = 0.0;
  std::string text;  // "arrived at preset 3", "preset 5 not stored"
};

class HeadModel {
 public:
  // Moves everything in force on to `time`. Notes of motions that ended on
  // the way are appended to `notes` with the time they ended.
  void AdvanceTo(double time, std::vector<HeadNote>* notes);
  // Advances to `time`, then carries out one good frame.
  void Apply(const FrameBytes& frame, double time, std::vector<HeadNote>* notes);
  // When the next motion in force ends by itself (a limit, a preset
  // reached); nullopt when none will.
  std::optional<double> NextEnd() const;
  bool Moving() const;
  const HeadState& state() const { return state_; }

 private:
  void StopAll();
  void EndRecall();
  void ApplyMove(const FrameBytes& f);
  void ApplyLens(const FrameBytes& f);
  void ApplyRecall(int preset, double time, std::vector<HeadNote>* notes);
  HeadState state_;
  double now_ = 0.0;
};

// The heads on one line: one model per address, every address seen unless
// a set of addresses is named. Frames for other addresses are counted.
class HeadSet {
 public:
  // `addresses` empty: every address gets a head when its first frame comes.
  explicit HeadSet(const std::set<int>& addresses);
  // The head that answers `address`, null when none does (counted).
  HeadModel* For(int address);
  std::map<int, HeadModel>& heads() { return heads_; }
  const std::map<int, HeadModel>& heads() const { return heads_; }
  uint64_t unaddressed() const { return unaddressed_; }

 private:
  bool all_;
  std::map<int, HeadModel> heads_;
  uint64_t unaddressed_ = 0;
};

// What is moving, in words: {"pan", "right", 60.5, "/s"}.
struct MotionText {
  const char* what;
  const char* direction;
  double rate;
  const char* unit;
};
std::vector<MotionText> DescribeMotions(const HeadState& state);

// Pan as text with `digits` decimals; a pan a hair below a full turn reads
// 0, never 360.
std::string PanText(double pan, int digits);

// "pan 12.5 tilt -3.0 zoom 50% focus 50% iris 50%  moving: pan right 60.5/s"
std::string DescribeHead(const HeadState& state);

// One field of a line that must fit a width: its forms from the fullest to
// the shortest; an empty form leaves the field out.
struct LineField {
  std::vector<std::string> forms;
  const char* before = "  ";  // between it and the field before
};
// The fields joined in their fullest forms that fit `width`:
// while the line is too wide, the next field `ladder` names takes its next
// form. Cut to the width when even the shortest forms do not fit.
std::string FitFields(const std::vector<LineField>& fields, const std::vector<size_t>& ladder,
                      size_t width);
// DescribeHead's fields: position, lens, motion, the preset travelled to,
// the stored presets (kHeadFields of them).
inline constexpr size_t kHeadFields = 5;
std::vector<LineField> HeadFields(const HeadState& state);
// The order in which they give way: the lens and the presets shortened
// first, the rates next, then the presets dropped and last the lens; where
// the head is and what moves stay.
inline constexpr size_t kHeadLadder[] = {1, 4, 2, 4, 1};
// DescribeHead in at most `width` columns.
std::string DescribeHeadToFit(const HeadState& state, size_t width);

}  // namespace tarvex::cli::camera

#endif  // TARVEX_TOOLS_CAMERA_HEAD_MODEL_H
