// SPDX-License-Identifier: Apache-2.0
#include "camera/head_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "camera/fixed_text.h"

namespace tarvex::cli::camera {

namespace {

constexpr double kFullTurn = 360.0;
constexpr double kLensMin = 0.0;
constexpr double kLensMax = 100.0;
constexpr double kTimeSlack = 1e-9;  // seconds

struct Words {
  const char* name;
  const char* up;    // direction +1
  const char* down;  // direction -1
};
constexpr Words kAxisWords[] = {{"pan", "right", "left"}, {"tilt", "up", "down"}};
constexpr Words kLensWords[kLensCount] = {
    {"zoom", "in", "out"}, {"focus", "far", "near"}, {"iris", "open", "close"}};

double WrapPan(double pan) {
  double wrapped = std::fmod(pan, kFullTurn);
  if (wrapped < 0.0) wrapped += kFullTurn;
  // fmod of a value just below 0 can round up to a full turn.
  return wrapped >= kFullTurn ? 0.0 : wrapped;
}

// The pan difference from `from` to `to` the shorter way round, -180 to 180.
double PanDelta(double from, double to) {
  double d = std::fmod(to - from, kFullTurn);
  if (d > kFullTurn / 2) d -= kFullTurn;
  if (d < -kFullTurn / 2) d += kFullTurn;
  return d;
}

int Direction(bool plus, bool minus) { return (plus ? 1 : 0) - (minus ? 1 : 0); }

int Sign(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// Seconds a motion needs to reach `end`; it moves toward it.
double TimeTo(double pos, const Motion& m, double end) { return std::abs(end - pos) / m.rate; }

// Moves `pos` on by `dt` toward `end` and stops it there. Returns the
// seconds it took to get there, or -1 when it is still on its way.
double MoveToward(double* pos, Motion* m, double dt, double end) {
  if (!m->moving()) return -1.0;
  const double needed = TimeTo(*pos, *m, end);
  // Woken at NextEnd(), the sum now + needed - now may round just below it.
  if (dt >= needed - kTimeSlack) {
    *pos = end;
    *m = Motion{};
    return needed;
  }
  *pos += m->direction * m->rate * dt;
  return -1.0;
}

double TiltEnd(const Motion& m) { return m.direction > 0 ? kTiltLimit : -kTiltLimit; }
double LensEnd(const Motion& m) { return m.direction > 0 ? kLensMax : kLensMin; }

MotionText Text(const Words& words, const Motion& m, const char* unit) {
  return {words.name, m.direction > 0 ? words.up : words.down, m.rate, unit};
}

}  // namespace

double AxisRate(int speed) {
  const double s = std::clamp(speed, 0, kTopAxisSpeed) / static_cast<double>(kTopAxisSpeed);
  return kTopAxisRate * s * s;
}

double LensRate(int speed) {
  return kTopLensRate * std::clamp(speed, 0, kTopLensSpeed) / kTopLensSpeed;
}

const char* LensName(int lens) { return kLensWords[lens].name; }

void HeadModel::AdvanceTo(double time, std::vector<HeadNote>* notes) {
  const double dt = time - now_;
  if (dt <= 0.0) return;
  HeadState& s = state_;
  const bool recalling = s.recalling >= 0;
  double arrived = 0.0;  // the latest end among the recall's motions
  auto ended = [&](double took, const std::string& text) {
    if (took < 0.0) return;
    if (recalling) {
      arrived = std::max(arrived, took);
    } else {
      notes->push_back({now_ + took, text});
    }
  };
  if (recalling) {
    double pan = s.at.pan;
    const double end = pan + PanDelta(pan, s.target.pan);
    ended(MoveToward(&pan, &s.pan, dt, end), "");
    s.at.pan = recalling && !s.pan.moving() ? s.target.pan : WrapPan(pan);
  } else if (s.pan.moving()) {
    s.at.pan = WrapPan(s.at.pan + s.pan.direction * s.pan.rate * dt);
  }
  const double tiltEnd = recalling ? s.target.tilt : TiltEnd(s.tilt);
  ended(MoveToward(&s.at.tilt, &s.tilt, dt, tiltEnd),
        tiltEnd > 0 ? "tilt at its upper stop (+90)" : "tilt at its lower stop (-90)");
  for (int i = 0; i < kLensCount; ++i) {
    const double end = recalling ? s.target.lens[i] : LensEnd(s.lens[i]);
    ended(MoveToward(&s.at.lens[i], &s.lens[i], dt, end),
          std::string(LensName(i)) + " at " + Fixed(end, 0) + "%");
  }
  if (recalling && !Moving()) {
    notes->push_back({now_ + arrived, "arrived at preset " + std::to_string(s.recalling)});
    s.at = s.target;
    s.recalling = -1;
  }
  now_ = time;
}

std::optional<double> HeadModel::NextEnd() const {
  const HeadState& s = state_;
  const bool recalling = s.recalling >= 0;
  std::optional<double> first;
  auto consider = [&](double seconds) {
    if (!first || seconds < *first) first = seconds;
  };
  if (recalling && s.pan.moving())
    consider(std::abs(PanDelta(s.at.pan, s.target.pan)) / s.pan.rate);
  if (s.tilt.moving())
    consider(TimeTo(s.at.tilt, s.tilt, recalling ? s.target.tilt : TiltEnd(s.tilt)));
  for (int i = 0; i < kLensCount; ++i) {
    if (!s.lens[i].moving()) continue;
    consider(TimeTo(s.at.lens[i], s.lens[i], recalling ? s.target.lens[i] : LensEnd(s.lens[i])));
  }
  if (first) *first += now_;
  return first;
}

bool HeadModel::Moving() const {
  const HeadState& s = state_;
  return s.pan.moving() || s.tilt.moving() ||
         std::any_of(s.lens.begin(), s.lens.end(), [](const Motion& m) { return m.moving(); });
}

void HeadModel::StopAll() {
  state_.pan = Motion{};
  state_.tilt = Motion{};
  state_.lens.fill(Motion{});
  state_.recalling = -1;
}

void HeadModel::EndRecall() {
  if (state_.recalling >= 0) StopAll();
}

void HeadModel::ApplyMove(const FrameBytes& f) {
  const uint8_t bits = f[3];
  state_.panSpeed = f[4];
  state_.pan = {
      Direction(bits & RowOf(TARVEX_CODE_RIGHT).bits, bits & RowOf(TARVEX_CODE_LEFT).bits),
      AxisRate(f[4])};
  state_.tilt = {Direction(bits & RowOf(TARVEX_CODE_UP).bits, bits & RowOf(TARVEX_CODE_DOWN).bits),
                 AxisRate(f[5])};
}

void HeadModel::ApplyLens(const FrameBytes& f) {
  const uint8_t bits = f[3];
  state_.lens[kZoom] = {
      Direction(bits & RowOf(TARVEX_CODE_ZOOM_IN).bits, bits & RowOf(TARVEX_CODE_ZOOM_OUT).bits),
      kZoomRate};
  state_.lens[kFocus] = {Direction(bits & RowOf(TARVEX_CODE_FOCUS_FAR).bits,
                                   bits & RowOf(TARVEX_CODE_FOCUS_NEAR).bits),
                         LensRate(f[5])};
  state_.lens[kIris] = {Direction(bits & RowOf(TARVEX_CODE_IRIS_OPEN).bits,
                                  bits & RowOf(TARVEX_CODE_IRIS_CLOSE).bits),
                        LensRate(f[4])};
}

void HeadModel::ApplyRecall(int preset, double time, std::vector<HeadNote>* notes) {
  const auto stored = state_.presets.find(preset);
  if (stored == state_.presets.end()) {
    notes->push_back({time, "preset " + std::to_string(preset) + " not stored"});
    return;
  }
  StopAll();
  HeadState& s = state_;
  s.target = stored->second;
  s.pan = {Sign(PanDelta(s.at.pan, s.target.pan)), kTopAxisRate};
  s.tilt = {Sign(s.target.tilt - s.at.tilt), kTopAxisRate};
  for (int i = 0; i < kLensCount; ++i)
    s.lens[i] = {Sign(s.target.lens[i] - s.at.lens[i]), kTopLensRate};
  s.recalling = preset;
  if (!Moving()) {
    s.recalling = -1;
    notes->push_back({time, "arrived at preset " + std::to_string(preset)});
  }
}

void HeadModel::Apply(const FrameBytes& f, double time, std::vector<HeadNote>* notes) {
  AdvanceTo(time, notes);
  HeadState& s = state_;
  ++s.frames;
  s.lastFrame = f;
  s.lastFrameTime = time;
  const int command = f[2];
  // A recall gives way to anything that moves the head by hand.
  if (GroupMoves(static_cast<uint8_t>(command))) EndRecall();
  switch (command) {
    case kStopCommand:
      StopAll();
      break;
    case kMoveCommand:
      ApplyMove(f);
      break;
    case kPanSpeedCommand:
      s.panSpeed = f[3];
      s.pan.rate = AxisRate(f[3]);
      if (s.pan.rate == 0.0) s.pan = Motion{};
      break;
    case kLensCommand:
      ApplyLens(f);
      break;
    case kRecallCommand:
      ApplyRecall(f[3], time, notes);
      break;
    case kStoreCommand:
      s.presets[f[3]] = s.at;
      break;
    case kClearCommand:
      if (s.presets.erase(f[3]) == 0)
        notes->push_back({time, "preset " + std::to_string(f[3]) + " was not stored"});
      break;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "command 0x%02X means nothing to this head", command);
      notes->push_back({time, text});
    }
  }
  // A move into a stop it already stands at ends at once.
  AdvanceTo(time, notes);
}

HeadSet::HeadSet(const std::set<int>& addresses) : all_(addresses.empty()) {
  for (const int address : addresses) heads_[address];
}

HeadModel* HeadSet::For(int address) {
  if (all_) return &heads_[address];
  const auto found = heads_.find(address);
  if (found != heads_.end()) return &found->second;
  ++unaddressed_;
  return nullptr;
}

std::vector<MotionText> DescribeMotions(const HeadState& s) {
  std::vector<MotionText> out;
  if (s.pan.moving()) out.push_back(Text(kAxisWords[0], s.pan, "/s"));
  if (s.tilt.moving()) out.push_back(Text(kAxisWords[1], s.tilt, "/s"));
  for (int i = 0; i < kLensCount; ++i)
    if (s.lens[i].moving()) out.push_back(Text(kLensWords[i], s.lens[i], "%/s"));
  return out;
}

std::string PanText(double pan, int digits) {
  const double scale = std::pow(10.0, digits);
  return Fixed(std::llround(pan * scale) >= std::llround(kFullTurn * scale) ? 0.0 : pan, digits);
}

std::vector<LineField> HeadFields(const HeadState& s) {
  std::vector<LineField> fields(kHeadFields);
  fields[0].forms = {"pan " + PanText(s.at.pan, 1) + " tilt " + Fixed(s.at.tilt, 1)};
  std::string lens;
  std::string letters;
  for (int i = 0; i < kLensCount; ++i) {
    lens += std::string(i == 0 ? "" : " ") + LensName(i) + " " + Fixed(s.at.lens[i], 0) + "%";
    letters += std::string(i == 0 ? "" : " ") + LensName(i)[0] + Fixed(s.at.lens[i], 0);
  }
  fields[1].forms = {lens, letters, ""};
  fields[1].before = " ";
  std::string moving;
  std::string directions;
  for (const MotionText& m : DescribeMotions(s)) {
    const std::string motion = std::string(m.what) + " " + m.direction;
    moving += (moving.empty() ? "" : ", ") + motion + " " + Fixed(m.rate, 1) + m.unit;
    directions += (directions.empty() ? "" : ", ") + motion;
  }
  if (moving.empty()) moving = directions = "still";
  fields[2].forms = {moving, directions};
  if (s.recalling >= 0) fields[3].forms = {"to preset " + std::to_string(s.recalling)};
  if (!s.presets.empty()) {
    std::string numbers;
    for (const auto& [number, position] : s.presets) numbers += " " + std::to_string(number);
    fields[4].forms = {"presets" + numbers, "p" + numbers, ""};
  }
  return fields;
}

std::string FitFields(const std::vector<LineField>& fields, const std::vector<size_t>& ladder,
                      size_t width) {
  std::vector<size_t> form(fields.size(), 0);
  auto joined = [&] {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].forms.empty() || fields[i].forms[form[i]].empty()) continue;
      line += (line.empty() ? "" : fields[i].before) + fields[i].forms[form[i]];
    }
    return line;
  };
  std::string line = joined();
  for (size_t step = 0; step < ladder.size() && line.size() > width; ++step) {
    const size_t field = ladder[step];
    if (form[field] + 1 < fields[field].forms.size()) ++form[field];
    line = joined();
  }
  if (line.size() > width) line.resize(width);
  return line;
}

std::string DescribeHeadToFit(const HeadState& s, size_t width) {
  return FitFields(HeadFields(s), {std::begin(kHeadLadder), std::end(kHeadLadder)}, width);
}

std::string DescribeHead(const HeadState& s) {
  return FitFields(HeadFields(s), {}, std::string::npos);
}

}  // namespace tarvex::cli::camera
