#include "camera/head_session.h"

#include <cmath>

#include "camera/fixed_text.h"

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

// {"count":2,"first_time":0.75}; `kind` leads it as {"fault":"gap",...}.
std::string JsonSighting(const Sighting& s, const std::string& kind = "") {
  return "{" + kind + "\"count\":" + std::to_string(s.count) +
         ",\"first_time\":" + (s.count == 0 ? std::string("null") : Fixed(s.first, 6)) + "}";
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

std::string HeadJson(int address, const HeadModel& head, double time) {
  const HeadState& s = head.state();
  std::string out = "{\"type\":\"camera_head\",\"time\":" + Fixed(time, 6) +
                    ",\"address\":" + std::to_string(address) + ",\"pan\":" + PanText(s.at.pan, 3) +
                    ",\"tilt\":" + Fixed(s.at.tilt, 3);
  for (int i = 0; i < kLensCount; ++i)
    out += std::string(",\"") + LensName(i) + "\":" + Fixed(s.at.lens[i], 3);
  out += ",\"moving\":[";
  bool first = true;
  for (const MotionText& m : DescribeMotions(s)) {
    out += std::string(first ? "" : ",") + "{\"what\":\"" + m.what + "\",\"direction\":\"" +
           m.direction + "\",\"rate\":" + Fixed(m.rate, 3) + "}";
    first = false;
  }
  out += "],\"recalling\":" + (s.recalling < 0 ? std::string("null") : std::to_string(s.recalling));
  out += ",\"presets\":[";
  first = true;
  for (const auto& [number, position] : s.presets) {
    out += (first ? "" : ",") + std::to_string(number);
    first = false;
  }
  out += "],\"frames\":" + std::to_string(s.frames) + ",\"last_frame\":" +
         (s.frames == 0 ? std::string("null") : "\"" + FrameHex(s.lastFrame) + "\"") + "}";
  return out;
}

}  // namespace

HeadSession::HeadSession(SessionOptions options)
    : options_(std::move(options)), heads_(options_.addresses), check_(options_.check) {}

void HeadSession::Begin(const std::string& line, const std::string& link, double time) {
  std::string who = "every address";
  std::string jsonAddresses = "null";
  if (!options_.addresses.empty()) {
    who = "address";
    jsonAddresses = "[";
    for (const int a : options_.addresses) {
      who += " " + Address(a);
      jsonAddresses += (jsonAddresses.size() > 1 ? "," : "") + std::to_string(a);
    }
    jsonAddresses += "]";
  }
  if (options_.view == View::kJson) {
    std::fprintf(options_.out,
                 "{\"type\":\"camera\",\"time\":%s,\"line\":%s,\"link\":%s,"
                 "\"addresses\":%s,\"gap_limit_ms\":%s}\n",
                 Fixed(time, 6).c_str(), JsonString(line).c_str(),
                 link.empty() ? "null" : JsonString(link).c_str(), jsonAddresses.c_str(),
                 Fixed(options_.check.gapLimit * 1000, 0).c_str());
  } else {
    std::fprintf(options_.out, "line %s%s\n", line.c_str(),
                 link.empty() ? "" : ("  (link " + link + ")").c_str());
    std::fprintf(options_.out, "camera head answering %s; Ctrl-C ends\n", who.c_str());
  }
  std::fflush(options_.out);
  dirty_ = true;
  Draw(time);
}

void HeadSession::Event(double time, const std::string& who, const std::string& text,
                        const std::string& json) {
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
  line += text;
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
    Event(note.time, "head " + Address(address), note.text,
          "{\"type\":\"camera_note\",\"time\":" + Fixed(note.time, 6) + ",\"address\":" +
              std::to_string(address) + ",\"text\":" + JsonString(note.text) + "}");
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
    Event(time, "line", m.words,
          "{\"type\":\"line_setting\",\"time\":" + Fixed(time, 6) + ",\"setting\":\"" +
              MismatchKey(m.kind) + "\",\"wrong\":true,\"text\":" + JsonString(m.words) + "}");
  }
  for (int kind = 0; kind < kMismatchKinds; ++kind) {
    const unsigned bit = 1u << kind;
    if (!(mismatches_ & bit) || (now & bit)) continue;
    const std::string words =
        std::string("the host's line is right again: ") + kMismatchWords[kind];
    Event(time, "line", words,
          "{\"type\":\"line_setting\",\"time\":" + Fixed(time, 6) + ",\"setting\":\"" +
              MismatchKey(static_cast<Mismatch>(kind)) +
              "\",\"wrong\":false,\"text\":" + JsonString(words) + "}");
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
    if (options_.view != View::kTerminal || heads_.unaddressed() == 1)
      Event(frame.lastByte, "line", text,
            "{\"type\":\"line_unaddressed\",\"time\":" + Fixed(frame.lastByte, 6) +
                ",\"address\":" + std::to_string(address) + ",\"frame\":\"" +
                FrameHex(frame.bytes) + "\",\"count\":" + std::to_string(heads_.unaddressed()) +
                "}");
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
  Event(fault.time, "line", fault.words + (first ? "  [first]" : ""),
        "{\"type\":\"line_fault\",\"time\":" + Fixed(fault.time, 6) + ",\"fault\":\"" +
            FaultKey(fault.kind) + "\",\"first\":" + (first ? "true" : "false") + ",\"bytes\":\"" +
            HexBytes(fault.bytes.data(), fault.bytes.size()) +
            "\",\"text\":" + JsonString(fault.words) + "}");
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

std::string HeadSession::StatusLine(int address, const HeadModel& head) const {
  const HeadState& s = head.state();
  std::string out = DescribeHead(s) + "  frames " + std::to_string(s.frames);
  if (s.frames > 0) out += "  last " + FrameHex(s.lastFrame);
  if (options_.view == View::kTerminal) out = "head " + Address(address) + "  " + out;
  return out;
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

void HeadSession::Draw(double time) {
  if (options_.view != View::kTerminal || !dirty_) return;
  if (drawn_ > 0 && time - lastDraw_ < kRedrawInterval) return;
  std::string block;
  if (drawn_ > 0) block += "\x1b[" + std::to_string(drawn_) + "A";
  int lines = 0;
  for (const auto& [address, head] : heads_.heads()) {
    block += "\r\x1b[2K" + StatusLine(address, head) + "\n";
    ++lines;
  }
  block += "\r\x1b[2K" + LineStatus() + "\n";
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
    std::string heads;
    for (const auto& [address, head] : heads_.heads()) {
      const HeadState& s = head.state();
      heads += std::string(heads.empty() ? "" : ",") + "{\"address\":" + std::to_string(address) +
               ",\"frames\":" + std::to_string(s.frames) + ",\"pan\":" + PanText(s.at.pan, 3) +
               ",\"tilt\":" + Fixed(s.at.tilt, 3) + "}";
    }
    // Lists of kinds, not objects keyed by kind: "speed" or "parity" as a
    // key would clash with the same keys elsewhere, which hold a value.
    std::string faults, settings;
    for (int k = 0; k < kFaultKinds; ++k)
      faults += std::string(k ? "," : "") +
                JsonSighting(tally_.of(static_cast<Fault>(k)),
                             std::string("\"fault\":\"") + FaultKey(static_cast<Fault>(k)) + "\",");
    for (int k = 0; k < kMismatchKinds; ++k)
      settings += std::string(k ? "," : "") +
                  JsonSighting(tally_.of(static_cast<Mismatch>(k)),
                               std::string("\"setting\":\"") +
                                   MismatchKey(static_cast<Mismatch>(k)) + "\",");
    const Sighting unaddressed{heads_.unaddressed(), firstUnaddressed_};
    std::fprintf(out,
                 "{\"type\":\"summary\",\"source\":\"camera\",\"time\":%s,\"frames\":%llu,"
                 "\"heads\":[%s],\"unaddressed\":%s,\"faults\":[%s],\"settings\":[%s]}\n",
                 Fixed(time, 6).c_str(), static_cast<unsigned long long>(goodFrames_),
                 heads.c_str(), JsonSighting(unaddressed).c_str(), faults.c_str(),
                 settings.c_str());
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
