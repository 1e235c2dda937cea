// SPDX-License-Identifier: Apache-2.0
// Jog mode apart from the terminal and the line: the keys a terminal sends,
// and the rule that turns them into host commands. A terminal reports key
// presses and their auto-repeat, never a release, so a move lasts only while
// repeats keep coming: the dead-man rule. Pure, fed with times in
// milliseconds, so that the timing is tested without a terminal.
#ifndef TARVEX_TOOLS_JOG_KEYS_H
#define TARVEX_TOOLS_JOG_KEYS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::cli::jog {

enum class Key { kMove, kStop, kFaster, kSlower, kRecall, kStore, kQuit };

// kQuit's value for Ctrl-C typed: the run ends as on the signal.
constexpr int kQuitInterrupted = 1;

struct KeyPress {
  Key key;
  int value = 0;  // kMove: the move code 1 to 15; kRecall: the preset 0 to 9
  bool operator==(const KeyPress& other) const { return key == other.key && value == other.value; }
};

// Splits what a terminal sends into key presses: arrows and the corner keys
// (Home, Page Up, End, Page Down) as escape sequences, in either cursor mode
// and with or without modifiers; letters; digits. A sequence may arrive
// split over several reads. Bytes that mean nothing here are dropped.
class KeyDecoder {
 public:
  void Feed(const uint8_t* bytes, size_t count, std::vector<KeyPress>* presses);

 private:
  void Plain(uint8_t byte, std::vector<KeyPress>* presses);
  void Sequence(uint8_t byte, std::vector<KeyPress>* presses);
  enum class State { kPlain, kEscape, kCsi, kSs3 };
  State state_ = State::kPlain;
  int parameter_ = 0;  // the first number of a CSI sequence
  bool firstNumber_ = true;
};

// One host command to send: the code and its parameter bytes (none: null).
struct Command {
  int code;
  std::vector<uint8_t> parameter;
  bool operator==(const Command& other) const {
    return code == other.code && parameter == other.parameter;
  }
};

struct Timing {
  // With a move in force, the longest gap between repeats before the stop.
  int deadManMs = 250;
  // After the first press of a move, the time the keyboard takes before it
  // starts repeating; the dead-man time counts from the first repeat.
  int repeatDelayMs = 600;
};

// Speed steps of '+' and '-': each byte of the speed word, 0 to 100.
constexpr int kSpeedStep = 10;
constexpr int kSpeedTop = 100;

class Controller {
 public:
  Controller(uint16_t speedWord, Timing timing);

  // The commands a key press sends now.
  std::vector<Command> OnKey(const KeyPress& press, int64_t nowMs);
  // The stop, once the dead-man time has passed with a move in force.
  std::vector<Command> OnTime(int64_t nowMs);
  // When OnTime next has something to do; negative: nothing pending.
  int64_t DeadlineMs() const { return moving_ ? deadlineMs_ : -1; }

  int moving() const { return moving_; }  // the move code in force, 0 for none
  uint16_t speedWord() const { return speedWord_; }
  bool quit() const { return quit_; }

 private:
  std::vector<Command> Move(int code, int64_t nowMs);
  std::vector<Command> Stop();
  std::vector<Command> ChangeSpeed(int step);
  const Timing timing_;
  uint16_t speedWord_;
  int moving_ = 0;
  int64_t deadlineMs_ = 0;
  bool quit_ = false;
  bool storeNext_ = false;  // p was pressed: the next digit stores
};

// The name of a move code ("up", "down-left", "zoom in"); empty for others.
std::string MoveName(int code);

}  // namespace tarvex::cli::jog

#endif  // TARVEX_TOOLS_JOG_KEYS_H
