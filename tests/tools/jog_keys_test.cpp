// SPDX-License-Identifier: Apache-2.0
// Jog mode's keys and its dead-man rule, without a terminal.
#include "commands/jog_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::cli::jog {
namespace {

std::vector<KeyPress> Decode(const std::string& input, size_t chunk = 0) {
  KeyDecoder decoder;
  std::vector<KeyPress> presses;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  if (chunk == 0) chunk = input.size();
  for (size_t at = 0; at < input.size(); at += chunk) {
    decoder.Feed(bytes + at, std::min(chunk, input.size() - at), &presses);
  }
  return presses;
}

KeyPress Move(int code) { return {Key::kMove, code}; }

struct KeysCase {
  const char* name;
  std::string input;
  std::vector<KeyPress> want;
};

TEST(JogKeys, TerminalInputBecomesKeyPresses) {
  const KeysCase cases[] = {
      {"arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {Move(1), Move(2), Move(3), Move(4)}},
      {"application cursor mode", "\x1bOA\x1bOC", {Move(1), Move(4)}},
      {"corners", "\x1b[H\x1b[5~\x1b[F\x1b[6~", {Move(5), Move(6), Move(7), Move(8)}},
      {"corners, other numbering",
       "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {Move(5), Move(7), Move(5), Move(7)}},
      {"modifier ignored", "\x1b[1;5A", {Move(1)}},
      {"letters", "wasdezc", {Move(1), Move(3), Move(2), Move(4), Move(6), Move(7), Move(8)}},
      {"lens keys", "iofn][", {Move(10), Move(11), Move(12), Move(13), Move(14), Move(15)}},
      // With Caps Lock on no key turns into another: Q still quits.
      {"caps lock",
       "WASDIQP",
       {Move(1), Move(3), Move(2), Move(4), Move(10), {Key::kQuit}, {Key::kStore, -1}}},
      {"stop, speed, presets",
       " +-09p",
       {{Key::kStop},
        {Key::kFaster},
        {Key::kSlower},
        {Key::kRecall, 0},
        {Key::kRecall, 9},
        {Key::kStore, -1}}},
      {"q and Ctrl-C quit", "q\x03", {{Key::kQuit}, {Key::kQuit, kQuitInterrupted}}},
      {"lone escape then a key", "\x1bw", {Move(1)}},
      {"unknown bytes dropped", "\x1b[2~xy\x01\x1b[Z", {}},
  };
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.input), c.want);
    EXPECT_EQ(Decode(c.input, 1), c.want) << "one byte a read";
  }
}

Command Stop() { return {16, {}}; }

TEST(JogController, HeldKeyMovesUntilRepeatsStop) {
  Controller jog(0x4E4E, Timing{250, 600});
  EXPECT_EQ(jog.OnKey(Move(3), 0), (std::vector<Command>{{3, {}}}));
  // Before the keyboard starts repeating, nothing stops the move.
  EXPECT_TRUE(jog.OnTime(599).empty());
  // Repeats every 30 ms keep it alive and send nothing more.
  for (int64_t t = 590; t <= 1490; t += 30) EXPECT_TRUE(jog.OnKey(Move(3), t).empty());
  EXPECT_EQ(jog.moving(), 3);
  EXPECT_TRUE(jog.OnTime(1490 + 249).empty());
  EXPECT_EQ(jog.DeadlineMs(), 1490 + 250);
  EXPECT_EQ(jog.OnTime(1490 + 250), (std::vector<Command>{Stop()}));
  EXPECT_EQ(jog.moving(), 0);
  EXPECT_LT(jog.DeadlineMs(), 0);
  EXPECT_TRUE(jog.OnTime(5000).empty()) << "one stop only";
}

TEST(JogController, KeysWhileMoving) {
  struct Step {
    const char* name;
    KeyPress press;
    std::vector<Command> want;
    int movingAfter;
  };
  const Step steps[] = {
      {"a move", Move(1), {{1, {}}}, 1},
      {"another direction is sent at once", Move(6), {{6, {}}}, 6},
      {"faster: both bytes, re-sent by the module", {Key::kFaster}, {{160, {88, 88}}}, 6},
      {"a lens move stops the pan first: its frame would not", Move(10), {Stop(), {10, {}}}, 10},
      {"another lens move replaces it", Move(13), {{13, {}}}, 13},
      {"a preset stops the move first", {Key::kRecall, 4}, {Stop(), {25, {4, 0, 0, 0}}}, 0},
      {"p, then a digit stores", {Key::kStore, -1}, {}, 0},
      {"the digit after p", {Key::kRecall, 4}, {{26, {4, 0, 0, 0}}}, 0},
      {"the next digit recalls again", {Key::kRecall, 4}, {{25, {4, 0, 0, 0}}}, 0},
      {"space stops even when still", {Key::kStop}, {Stop()}, 0},
      {"quit while still sends nothing", {Key::kQuit}, {}, 0},
  };
  Controller jog(0x4E4E, Timing{});
  int64_t now = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(jog.OnKey(step.press, now += 10), step.want);
    EXPECT_EQ(jog.moving(), step.movingAfter);
  }
  EXPECT_TRUE(jog.quit());
}

TEST(JogController, QuitWhileMovingStops) {
  Controller jog(0x4E4E, Timing{});
  jog.OnKey(Move(2), 0);
  EXPECT_EQ(jog.OnKey({Key::kQuit}, 10), (std::vector<Command>{Stop()}));
}

TEST(JogController, SpeedStepsStayInRange) {
  struct SpeedCase {
    uint16_t word;
    Key key;
    uint16_t want;
  };
  const SpeedCase cases[] = {
      {0x4E4E, Key::kFaster, 0x5858},  // 78,78 -> 88,88
      {0x605F, Key::kFaster, 0x6464},  // 95,96 -> 100,100
      {0x0A05, Key::kSlower, 0x0000},  // 5,10 -> 0,0
      {0xC8C8, Key::kFaster, 0xC8C8},  // above the top: '+' never lowers it
      {0xC8C8, Key::kSlower, 0x6464},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.word);
    Controller jog(c.word, Timing{});
    const std::vector<Command> sent = jog.OnKey({c.key}, 0);
    EXPECT_EQ(jog.speedWord(), c.want);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].parameter,
              (std::vector<uint8_t>{uint8_t(c.want & 0xFF), uint8_t(c.want >> 8)}));
  }
}

}  // namespace
}  // namespace tarvex::cli::jog
