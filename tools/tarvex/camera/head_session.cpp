// SPDX-License-Identifier: Apache-2.0
#include "camera/head_session.h"

#include <cmath>

#include "camera/fixed_text.h"
#include "host/output.h"

namespace tarvex::cli::camera {

namespace {

constexpr double kRedrawInterval = 0.1;  // at most ten redraws a second
constexpr double kIdleTick = 0.1;

std::string Address(int address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", address);
  return text;
}

std::string FrameHex(const FrameBytes& f) { return HexBytes(f.data(), f.size()); }

std::string Sightings(uint64_t count, double first) {
  return std::to_string(count) + " (first at " + Fixed(first, 3) + " s)";
}

// A number as the text view rounds it: to `digits` decimals.
double Rounded(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

// Pan to the thousandth; a hair below a full turn is 0, as PanText says.
double PanValue(double pan) { return std::stod(PanText(pan, 3)); }

// {"count":2,"first_time":0.75}, after `kind` ({"fault":"gap",...}).
Json JsonSighting(const Sighting& s, Json kind = Json::object()) {
  kind["count"] = s.count;
  kind["first_time"] = s.count == 0 ? Json(nullptr) : Json(JsonSeconds(s.first));
  return kind;
}

Json Record(const char* type, double time) {
  Json record = Json::object();
  record["type"] = type;
  record["time"] = JsonSeconds(time);
  return record;
}

const char* const kFaultWords[kFaultKinds] = {"bad checksum", "stray", "cut-off", "gap",
                                              "interleaved"};
const char* const kMismatchWords[kMismatchKinds] = {"speed",
                                                    "data bits",
                                                    "parity",
                                                    "stop bits",
                                                    "newlines translated",
                                                    "output processing",
                                                    "software flow control"};

std::string SettingJson(Mismatch kind, bool wrong, const std::string& words, double time) {
  Json record = Record("line_setting", time);
  record["setting"] = MismatchKey(kind);
  record["wrong"] = wrong;
  record["text"] = words;
  return JsonText(record);
}

std::string HeadJson(int address, const HeadModel& head, double time) {
  const HeadState& s = head.state();
  Json record = Record("camera_head", time);
  record["address"] = address;
  record["pan"] = PanValue(s.at.pan);
  record["tilt"] = Rounded(s.at.tilt, 3);
  for (int i = 0; i < kLensCount; ++i) record[LensName(i)] = Rounded(s.at.lens[i], 3);
  Json moving = Json::array();
  for (const MotionText& m : DescribeMotions(s))
    moving.push_back({{"what", m.what}, {"direction", m.direction}, {"rate", Rounded(m.rate, 3)}});
  record["moving"] = std::move(moving);
  record["recalling"] = s.recalling < 0 ? Json(nullptr) : Json(s.recalling);
  Json presets = Json::array();
  for (const auto& [number, position] : s.presets) presets.push_back(number);
  record["presets"] = std::move(presets);
  record["frames"] = s.frames;
  record["last_frame"] = s.frames == 0 ? Json(nullptr) : Json(FrameHex(s.lastFrame));
  return JsonText(record);
}

}  // namespace

HeadSession::HeadSession(SessionOptions options)
    : options_(std::move(options)), heads_(options_.addresses), check_(options_.check) {}

void HeadSession::Begin(const std::string& line, const std::string& link, double time) {
  std::string who = "every address";
  Json addresses = nullptr;
  if (!options_.addresses.empty()) {
    who = "address";
    addresses = Json::array();
    for (const int a : options_.addresses) {
      who += " " + Address(a);
      addresses.push_back(a);
    }
  }
  if (options_.view == View::kJson) {
    Json record = Record("camera", time);
    record["line"] = line;
    record["link"] = link.empty() ? Json(nullptr) : Json(link);
    record["addresses"] = std::move(addresses);
    record["gap_limit_ms"] = std::llround(options_.check.gapLimit * 1000);
    std::fprintf(options_.out, "%s\n", JsonText(record).c_str());
  } else {
    std::fprintf(options_.out, "line %s%s\n", line.c_str(),
                 link.empty() ? "" : ("  (link " + link + ")").c_str());
    std::fprintf(options_.out, "camera head answering %s; Ctrl-C ends\n", who.c_str());
  }
  std::fflush(options_.out);
  dirty_ = true;
  Draw(time);
}

// On a terminal an event that is too wide first loses `extra`, then goes
// on under itself: a fault's every word (its bytes, its limits) counts.
void HeadSession::Event(double time, const std::string& who, const std::string& text,
                        const std::string& json, const std::string& extra) {
  if (options_.view == View::kJson) {
    std::fprintf(options_.out, "%s\n", json.c_str());
    return;
  }
  if (options_.view == View::kTerminal && drawn_ > 0)
    std::fprintf(options_.out, "\x1b[%dA\r\x1b[J", drawn_);
  std::string line = Fixed(time, 3);
  if (line.size() < 8) line.insert(0, 8 - line.size(), ' ');
  line += "  " + who;
  if (who.size() < 9) line.append(9 - who.size(), ' ');
  line += ' ';
  const size_t width = options_.view == View::kTerminal && options_.columns > 1
                           ? static_cast<size_t>(options_.columns - 1)
                           : std::string::npos;
  if (line.size() + text.size() + extra.size() <= width) {
    line += text + extra;
  } else if (line.size() + text.size() <= width || width <= line.size() + 20) {
    line += text;
  } else {
    line += Wrapped(text, width - line.size(), std::string(line.size(), ' '));
  }
  line += '\n';
  std::fputs(line.c_str(), options_.out);
  if (options_.view == View::kTerminal) {
    drawn_ = 0;
    dirty_ = true;
  }
}

void HeadSession::HeadChanged(int address, const HeadModel& head, double time) {
  dirty_ = true;
  if (options_.view == View::kTerminal) return;
  Event(time, "head " + Address(address), StatusLine(address, head), HeadJson(address, head, time));
}

void HeadSession::PrintNotes(int address, const std::vector<HeadNote>& notes) {
  for (const HeadNote& note : notes) {
    Json record = Record("camera_note", note.time);
    record["address"] = address;
    record["text"] = note.text;
    Event(note.time, "head " + Address(address), note.text, JsonText(record));
  }
}

void HeadSession::Advance(double time) {
  for (auto& [address, head] : heads_.heads()) {
    std::vector<HeadNote> notes;
    if (head.Moving()) dirty_ = true;
    head.AdvanceTo(time, &notes);
    PrintNotes(address, notes);
    if (!notes.empty()) HeadChanged(address, head, notes.back().time);
  }
}

void HeadSession::Settings(const LineSettings& settings, double time) {
  unsigned now = 0;
  for (const LineMismatch& m : CompareLine(settings, options_.line)) {
    const unsigned bit = 1u << static_cast<int>(m.kind);
    now |= bit;
    if (mismatches_ & bit) continue;
    tally_.Count(m.kind, time);
    Event(time, "line", m.words, SettingJson(m.kind, true, m.words, time));
  }
  for (int kind = 0; kind < kMismatchKinds; ++kind) {
    const unsigned bit = 1u << kind;
    if (!(mismatches_ & bit) || (now & bit)) continue;
    const std::string words =
        std::string("the host's line is right again: ") + kMismatchWords[kind];
    Event(time, "line", words, SettingJson(static_cast<Mismatch>(kind), false, words, time));
  }
  mismatches_ = now;
}

void HeadSession::Bytes(const uint8_t* data, size_t size, double time) {
  check_.Feed(data, size, time, this);
}

void HeadSession::OnFrame(const TimedFrame& frame) {
  const int address = frame.bytes[1];
  HeadModel* head = heads_.For(address);
  if (head == nullptr) {
    if (heads_.unaddressed() == 1) firstUnaddressed_ = frame.lastByte;
    dirty_ = true;
    const std::string text = "frame " + FrameHex(frame.bytes) + " for address " + Address(address) +
                             ", which no --address names: counted";
    if (options_.view != View::kTerminal || heads_.unaddressed() == 1) {
      Json record = Record("line_unaddressed", frame.lastByte);
      record["address"] = address;
      record["frame"] = FrameHex(frame.bytes);
      record["count"] = heads_.unaddressed();
      Event(frame.lastByte, "line", text, JsonText(record));
    }
    return;
  }
  ++goodFrames_;
  std::vector<HeadNote> notes;
  head->Apply(frame.bytes, frame.lastByte, &notes);
  PrintNotes(address, notes);
  HeadChanged(address, *head, frame.lastByte);
}

void HeadSession::OnFault(const FaultReport& fault) {
  const bool first = tally_.Count(fault.kind, fault.time);
  dirty_ = true;
  if (options_.view == View::kTerminal && !first) return;
  Json record = Record("line_fault", fault.time);
  record["fault"] = FaultKey(fault.kind);
  record["first"] = first;
  record["bytes"] = HexBytes(fault.bytes.data(), fault.bytes.size());
  record["text"] = fault.words;
  Event(fault.time, "line", fault.words, JsonText(record), first ? "  [first]" : "");
}

void HeadSession::Tick(double time) {
  check_.Quiet(time, this);
  Advance(time);
  Draw(time);
  std::fflush(options_.out);
}

double HeadSession::NextTick(double now) const {
  double next = now + kIdleTick;
  if (const auto deadline = check_.NextDeadline()) next = std::min(next, *deadline);
  for (const auto& [address, head] : heads_.heads())
    if (const auto end = head.NextEnd()) next = std::min(next, *end);
  return std::max(next, now);
}

// The status line's fields: the head's, then its frame count and last frame.
// On a terminal they give way to fit: the last frame first, then the head's
// own, then the count.
std::string HeadSession::StatusLine(int address, const HeadModel& head, size_t width) const {
  const HeadState& s = head.state();
  std::vector<LineField> fields = HeadFields(s);
  const std::string frames = std::to_string(s.frames);
  fields.push_back({{"frames " + frames, "f " + frames}});
  fields.push_back({s.frames > 0 ? std::vector<std::string>{"last " + FrameHex(s.lastFrame), ""}
                                 : std::vector<std::string>{}});
  std::vector<size_t> ladder = {kHeadFields + 1};
  ladder.insert(ladder.end(), std::begin(kHeadLadder), std::end(kHeadLadder));
  ladder.push_back(kHeadFields);
  const std::string who = options_.view == View::kTerminal ? "head " + Address(address) + "  " : "";
  return who + FitFields(fields, ladder, width > who.size() ? width - who.size() : 0);
}

std::string HeadSession::LineStatus() const {
  std::string out = "line      frames " + std::to_string(goodFrames_) + "  unaddressed " +
                    std::to_string(heads_.unaddressed());
  for (int kind = 0; kind < kFaultKinds; ++kind) {
    const Sighting& s = tally_.of(static_cast<Fault>(kind));
    if (s.count > 0) out += std::string("  ") + kFaultWords[kind] + " " + std::to_string(s.count);
  }
  return out;
}

// One column short of the width: a line that fills the last column leaves
// some terminals' cursor waiting to wrap.
std::string HeadSession::Fitted(std::string line) const {
  if (options_.columns > 1 && line.size() > static_cast<size_t>(options_.columns - 1))
    line.resize(static_cast<size_t>(options_.columns - 1));
  return line;
}

void HeadSession::Resize(int columns) {
  options_.columns = columns;
  dirty_ = true;
}

void HeadSession::Draw(double time) {
  if (options_.view != View::kTerminal || !dirty_) return;
  if (drawn_ > 0 && time - lastDraw_ < kRedrawInterval) return;
  std::string block;
  if (drawn_ > 0) block += "\x1b[" + std::to_string(drawn_) + "A";
  int lines = 0;
  for (const auto& [address, head] : heads_.heads()) {
    const size_t width =
        options_.columns > 1 ? static_cast<size_t>(options_.columns - 1) : std::string::npos;
    block += "\r\x1b[2K" + Fitted(StatusLine(address, head, width)) + "\n";
    ++lines;
  }
  block += "\r\x1b[2K" + Fitted(LineStatus()) + "\n";
  ++lines;
  std::fputs(block.c_str(), options_.out);
  drawn_ = lines;
  lastDraw_ = time;
  dirty_ = false;
}

void HeadSession::End(double time) {
  check_.Quiet(INFINITY, this);
  Advance(time);
  if (options_.view == View::kTerminal) {
    dirty_ = true;
    lastDraw_ = -1.0;
    Draw(time);
  }
  PrintSummary(time);
  std::fflush(options_.out);
}

void HeadSession::PrintSummary(double time) {
  std::FILE* out = options_.out;
  if (options_.view == View::kJson) {
    Json record = Json::object();
    record["type"] = "summary";
    record["source"] = "camera";
    record["time"] = JsonSeconds(time);
    record["frames"] = goodFrames_;
    Json heads = Json::array();
    for (const auto& [address, head] : heads_.heads()) {
      const HeadState& s = head.state();
      heads.push_back({{"address", address},
                       {"frames", s.frames},
                       {"pan", PanValue(s.at.pan)},
                       {"tilt", Rounded(s.at.tilt, 3)}});
    }
    record["heads"] = std::move(heads);
    record["unaddressed"] = JsonSighting(Sighting{heads_.unaddressed(), firstUnaddressed_});
    // Lists of kinds, not objects keyed by kind: "speed" or "parity" as a
    // key would clash with the same keys elsewhere, which hold a value.
    Json faults = Json::array();
    for (int k = 0; k < kFaultKinds; ++k)
      faults.push_back(JsonSighting(tally_.of(static_cast<Fault>(k)),
                                    {{"fault", FaultKey(static_cast<Fault>(k))}}));
    Json settings = Json::array();
    for (int k = 0; k < kMismatchKinds; ++k)
      settings.push_back(JsonSighting(tally_.of(static_cast<Mismatch>(k)),
                                      {{"setting", MismatchKey(static_cast<Mismatch>(k))}}));
    record["faults"] = std::move(faults);
    record["settings"] = std::move(settings);
    std::fprintf(out, "%s\n", JsonText(record).c_str());
    return;
  }
  std::fprintf(out, "summary after %s s: %llu frames acted on\n", Fixed(time, 3).c_str(),
               static_cast<unsigned long long>(goodFrames_));
  for (const auto& [address, head] : heads_.heads())
    std::fprintf(out, "  head %s  frames %llu  %s\n", Address(address).c_str(),
                 static_cast<unsigned long long>(head.state().frames),
                 DescribeHead(head.state()).c_str());
  if (heads_.unaddressed() > 0)
    std::fprintf(out, "  unaddressed frames %s\n",
                 Sightings(heads_.unaddressed(), firstUnaddressed_).c_str());
  std::string faults;
  for (int k = 0; k < kFaultKinds; ++k) {
    const Sighting& s = tally_.of(static_cast<Fault>(k));
    if (s.count == 0) continue;
    faults += std::string(faults.empty() ? "" : ", ") + kFaultWords[k] + " " +
              Sightings(s.count, s.first);
  }
  std::fprintf(out, "  faults    %s\n", faults.empty() ? "none" : faults.c_str());
  std::string settings;
  for (int k = 0; k < kMismatchKinds; ++k) {
    const Sighting& s = tally_.of(static_cast<Mismatch>(k));
    if (s.count == 0) continue;
    settings += std::string(settings.empty() ? "" : ", ") + kMismatchWords[k] + " (first at " +
                Fixed(s.first, 3) + " s)";
  }
  std::fprintf(out, "  line      %s\n",
               settings.empty() ? "set as the module asks" : settings.c_str());
}

}  // namespace tarvex::cli::camera
