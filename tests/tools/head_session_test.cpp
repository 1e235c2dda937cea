// SPDX-License-Identifier: Apache-2.0
// What `tarvex camera` shows of a run: one line or record per change, or
// status lines redrawn in place, and the summary.
#include "camera/head_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "text_search.h"

namespace tarvex::cli::camera {
namespace {

using tarvex::testing::Count;

using Bytes = std::vector<uint8_t>;

const Bytes kRight{0xEB, 0x17, 0x80, 0x01, 0x3F, 0x3F, 0x16};
const Bytes kBad{0xEB, 0x17, 0x80, 0x01, 0x3F, 0x3F, 0x17};
const Bytes kOther{0xEB, 0x18, 0x80, 0x00, 0x00, 0x00, 0x98};

// Runs a session into a temporary file and gives back what it printed.
class Printed {
 public:
  explicit Printed(View view, std::set<int> addresses = {}, int columns = 0)
      : file_(std::tmpfile()) {
    SessionOptions o;
    o.columns = columns;
    o.addresses = std::move(addresses);
    o.line = ComParam{9600, 'N', 8, 1, 0, 1, 0xFFFF, 0};
    o.view = view;
    o.out = file_;
    session_ = std::make_unique<HeadSession>(o);
  }
  ~Printed() { std::fclose(file_); }
  HeadSession& operator*() { return *session_; }
  HeadSession* operator->() { return session_.get(); }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, n);
    return out;
  }

 private:
  std::FILE* file_;
  std::unique_ptr<HeadSession> session_;
};

TEST(HeadSession, TextShowsEachChangeAndASummary) {
  Printed p(View::kText, {0x17});
  p->Begin("/dev/pts/9", "", 0.0);
  p->Bytes(kRight.data(), kRight.size(), 0.5);
  p->Bytes(kBad.data(), kBad.size(), 0.75);
  p->Bytes(kBad.data(), kBad.size(), 0.8);
  p->Bytes(kOther.data(), kOther.size(), 0.9);
  p->Tick(1.0);
  p->End(1.5);
  const std::string out = p.Text();
  EXPECT_NE(out.find("line /dev/pts/9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("head 0x17 pan 0.0 tilt 0.0"), std::string::npos) << out;
  EXPECT_NE(out.find("pan right 100.0/s"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "bad checksum: EB 17 80 01 3F 3F 17"), 2u) << out;
  EXPECT_EQ(Count(out, "[first]"), 1u) << out;
  EXPECT_NE(out.find("for address 0x18, which no --address names"), std::string::npos);
  EXPECT_NE(out.find("summary after 1.500 s: 1 frames acted on"), std::string::npos) << out;
  EXPECT_NE(out.find("head 0x17  frames 1  pan 100.0"), std::string::npos) << out;
  EXPECT_NE(out.find("unaddressed frames 1 (first at 0.900 s)"), std::string::npos) << out;
  EXPECT_NE(out.find("faults    bad checksum 2 (first at 0.750 s)"), std::string::npos) << out;
}

TEST(HeadSession, JsonNamesASettingOnceAndWhenItIsRightAgain) {
  Printed p(View::kJson);
  p->Begin("/dev/pts/9", "cam", 0.0);
  LineSettings s;
  s.baudRate = 9600;
  s.outputProcessing = s.newlineToCrLf = true;
  p->Settings(s, 0.1);
  p->Settings(s, 0.2);
  s.outputProcessing = s.newlineToCrLf = false;
  p->Settings(s, 0.3);
  p->End(0.4);
  const std::string out = p.Text();
  EXPECT_NE(out.find("{\"type\":\"camera\",\"time\":0.000000,\"line\":\"/dev/pts/9\",\"link\":"
                     "\"cam\",\"addresses\":null,\"gap_limit_ms\":20}"),
            std::string::npos)
      << out;
  EXPECT_EQ(Count(out, "\"setting\":\"newlines\",\"wrong\":true"), 1u) << out;
  EXPECT_EQ(Count(out, "\"setting\":\"newlines\",\"wrong\":false"), 1u) << out;
  EXPECT_NE(out.find("{\"setting\":\"newlines\",\"count\":1,\"first_time\":0.100000}"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("{\"fault\":\"bad_checksum\",\"count\":0,\"first_time\":null}"),
            std::string::npos)
      << out;
}

// A terminal gets at most ten redraws a second however often the loop
// ticks, and a motion that ends is still shown as it ends.
TEST(HeadSession, TerminalRedrawsAtMostTenTimesASecond) {
  Printed p(View::kTerminal);
  p->Begin("/dev/pts/9", "", 0.0);
  p->Bytes(kRight.data(), kRight.size(), 0.0);
  for (int i = 1; i <= 200; ++i) p->Tick(i * 0.005);  // one second
  const std::string out = p.Text();
  const size_t redraws = Count(out, "\r\x1b[2Kline ");
  EXPECT_GE(redraws, 5u) << "a moving head is redrawn while it moves";
  EXPECT_LE(redraws, 11u);
  EXPECT_EQ(Count(out, "  head 0x17 pan"), 0u) << "no line per frame on a terminal";
}

// An 80-column terminal: a status line that wrapped would break the redraw,
// which moves up one row per line; each fits, its least needed fields
// shortened or left out first, and a resize redraws.
TEST(HeadSession, StatusLinesFitTheTerminalsWidth) {
  Printed p(View::kTerminal, {}, 80);
  p->Begin("/dev/pts/9", "", 0.0);
  p->Bytes(kRight.data(), kRight.size(), 0.0);
  p->Tick(0.5);
  p->Resize(40);
  p->Tick(1.0);
  const std::string out = p.Text();
  size_t widest80 = 0, widest40 = 0, drawn = 0;
  std::string first;
  const size_t resizedAt = out.rfind("\x1b[2A");  // the redraw after the resize
  for (size_t at = out.find("\r\x1b[2K"); at != std::string::npos;
       at = out.find("\r\x1b[2K", at + 1)) {
    const size_t start = at + 5;
    const size_t length = out.find('\n', start) - start;
    (resizedAt != std::string::npos && at > resizedAt ? widest40 : widest80) =
        std::max(at > resizedAt ? widest40 : widest80, length);
    if (first.empty() && out.compare(start, 5, "head ") == 0) first = out.substr(start, length);
    ++drawn;
  }
  EXPECT_GE(drawn, 4u) << out;
  EXPECT_LE(widest80, 79u) << "one short of the width, no wrap";
  EXPECT_LE(widest40, 39u);
  // What gives way first is the last frame and the lens's words: where the
  // head is, what moves and the frame count stay.
  for (const char* kept : {"pan ", " tilt ", "pan right", "frames 1"})
    EXPECT_NE(first.find(kept), std::string::npos) << kept << " in " << first;
}

// The event lines between the redraws fit too: the first fault's "[first]"
// goes first, then the words go on under themselves, every one kept.
TEST(HeadSession, EventLinesFitTheTerminalsWidth) {
  Printed p(View::kTerminal, {0x17}, 80);
  p->Begin("/dev/pts/9", "", 0.0);
  p->Bytes(kBad.data(), kBad.size(), 0.5);
  p->Bytes(kOther.data(), kOther.size(), 0.6);
  LineSettings s;
  s.baudRate = 9600;
  s.outputProcessing = true;
  s.otherTranslations = "0D to 0A, tabs to spaces";
  p->Settings(s, 0.7);
  p->Tick(1.0);
  std::string out = p.Text();
  // The screen's own lines, without the cursor's moves; the words with
  // one space between them, however they were broken.
  out = std::regex_replace(out, std::regex("\r|\x1b\\[[0-9]*[AJK]"), "");
  std::string words;
  for (size_t start = 0; start < out.size();) {
    const size_t end = std::min(out.find('\n', start), out.size());
    const std::string line = out.substr(start, end - start);
    EXPECT_LE(line.size(), 79u) << line;
    words += line + " ";
    start = end + 1;
  }
  words = std::regex_replace(words, std::regex(" +"), " ");
  for (const char* kept :
       {"bad checksum: EB 17 80 01 3F 3F 17", "for address 0x18,",
        "which no --address names: counted", "0D to 0A, tabs to spaces", "are corrupted"})
    EXPECT_NE(words.find(kept), std::string::npos) << kept << " in " << words;
}

}  // namespace
}  // namespace tarvex::cli::camera
