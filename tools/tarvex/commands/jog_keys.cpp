// SPDX-License-Identifier: Apache-2.0
#include "commands/jog_keys.h"

#include <algorithm>

#include "wire/code_table.h"

namespace tarvex::cli::jog {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kCtrlC = 0x03;
constexpr int kUp = TARVEX_CODE_UP, kDown = TARVEX_CODE_DOWN, kLeft = TARVEX_CODE_LEFT,
              kRight = TARVEX_CODE_RIGHT;
constexpr int kUpLeft = TARVEX_CODE_UP_LEFT, kUpRight = TARVEX_CODE_UP_RIGHT,
              kDownLeft = TARVEX_CODE_DOWN_LEFT, kDownRight = TARVEX_CODE_DOWN_RIGHT;

constexpr int kZoomIn = TARVEX_CODE_ZOOM_IN, kZoomOut = TARVEX_CODE_ZOOM_OUT,
              kFocusFar = TARVEX_CODE_FOCUS_FAR, kFocusNear = TARVEX_CODE_FOCUS_NEAR;
constexpr int kIrisOpen = TARVEX_CODE_IRIS_OPEN, kIrisClose = TARVEX_CODE_IRIS_CLOSE;

struct LetterKey {
  char letter;  // lower case: every letter key means the same in either case
  int move;
};

// WASD and the corners around it; the lens keys beside them.
constexpr LetterKey kLetters[] = {
    {'w', kUp},       {'s', kDown},      {'a', kLeft},      {'d', kRight},     {'q', kUpLeft},
    {'e', kUpRight},  {'z', kDownLeft},  {'c', kDownRight}, {'i', kZoomIn},    {'o', kZoomOut},
    {'f', kFocusFar}, {'n', kFocusNear}, {']', kIrisOpen},  {'[', kIrisClose},
};

// The group of a move code: a move of another group needs a stop first,
// since its frame does not replace the one in force.
int Group(int code) { return code <= kDownRight ? 0 : 1; }

struct FinalKey {
  char final;
  int move;
};

// ESC [ X and ESC O X: the arrows, Home and End.
constexpr FinalKey kFinals[] = {
    {'A', kUp}, {'B', kDown}, {'D', kLeft}, {'C', kRight}, {'H', kUpLeft}, {'F', kDownLeft},
};

struct TildeKey {
  int number;
  int move;
};

// ESC [ N ~: Home, End, Page Up and Page Down as the two common terminal
// families number them.
constexpr TildeKey kTildes[] = {
    {1, kUpLeft}, {7, kUpLeft}, {4, kDownLeft}, {8, kDownLeft}, {5, kUpRight}, {6, kDownRight},
};

constexpr const char* kMoveNames[] = {"",           "up",         "down",      "left",
                                      "right",      "up-left",    "up-right",  "down-left",
                                      "down-right", "",           "zoom in",   "zoom out",
                                      "focus far",  "focus near", "iris open", "iris close"};

void PushMove(int move, std::vector<KeyPress>* presses) {
  if (move != 0) presses->push_back({Key::kMove, move});
}

}  // namespace

void KeyDecoder::Feed(const uint8_t* bytes, size_t count, std::vector<KeyPress>* presses) {
  for (size_t i = 0; i < count; ++i) {
    if (state_ == State::kPlain) {
      Plain(bytes[i], presses);
    } else {
      Sequence(bytes[i], presses);
    }
  }
}

void KeyDecoder::Plain(uint8_t byte, std::vector<KeyPress>* presses) {
  if (byte == kEscape) {
    state_ = State::kEscape;
    return;
  }
  // Ctrl-C typed is a key in raw mode, but means what it means elsewhere.
  if (byte == kCtrlC) return presses->push_back({Key::kQuit, kQuitInterrupted});
  // Caps Lock must not turn a key into another: letters in either case.
  if (byte >= 'A' && byte <= 'Z') byte = static_cast<uint8_t>(byte - 'A' + 'a');
  if (byte == 'q') return presses->push_back({Key::kQuit});
  if (byte == ' ') return presses->push_back({Key::kStop});
  if (byte == '+' || byte == '=') return presses->push_back({Key::kFaster});
  if (byte == '-' || byte == '_') return presses->push_back({Key::kSlower});
  if (byte == 'p') return presses->push_back({Key::kStore, -1});
  if (byte >= '0' && byte <= '9') return presses->push_back({Key::kRecall, byte - '0'});
  for (const LetterKey& letter : kLetters) {
    if (letter.letter == byte) return PushMove(letter.move, presses);
  }
}

void KeyDecoder::Sequence(uint8_t byte, std::vector<KeyPress>* presses) {
  if (state_ == State::kEscape) {
    if (byte == '[' || byte == 'O') {
      state_ = byte == '[' ? State::kCsi : State::kSs3;
      parameter_ = 0;
      firstNumber_ = true;
      return;
    }
    // A lone Escape key: forget it and read this byte afresh.
    state_ = State::kPlain;
    return Plain(byte, presses);
  }
  if (byte >= '0' && byte <= '9') {
    if (firstNumber_) parameter_ = std::min(parameter_ * 10 + (byte - '0'), 1000);
    return;
  }
  if (byte == ';') {  // modifiers follow the key's number: ignored
    firstNumber_ = false;
    return;
  }
  state_ = State::kPlain;
  if (byte == '~') {
    for (const TildeKey& tilde : kTildes) {
      if (tilde.number == parameter_) return PushMove(tilde.move, presses);
    }
    return;
  }
  for (const FinalKey& final : kFinals) {
    if (final.final == byte) return PushMove(final.move, presses);
  }
}

Controller::Controller(uint16_t speedWord, Timing timing)
    : timing_(timing), speedWord_(speedWord) {}

std::vector<Command> Controller::OnKey(const KeyPress& press, int64_t nowMs) {
  if (press.key != Key::kRecall && press.key != Key::kStore) storeNext_ = false;
  switch (press.key) {
    case Key::kMove:
      return Move(press.value, nowMs);
    case Key::kStop:
      moving_ = 0;
      return {{TARVEX_CODE_STOP, {}}};
    case Key::kFaster:
      return ChangeSpeed(kSpeedStep);
    case Key::kSlower:
      return ChangeSpeed(-kSpeedStep);
    case Key::kStore:
      storeNext_ = true;
      return {};
    case Key::kRecall: {
      // After p, a digit stores the place the head has reached there.
      const bool store = storeNext_;
      storeNext_ = false;
      std::vector<Command> commands = Stop();
      commands.push_back({store ? TARVEX_CODE_PRESET_STORE : TARVEX_CODE_PRESET_RECALL,
                          {static_cast<uint8_t>(press.value), 0, 0, 0}});
      return commands;
    }
    case Key::kQuit:
      quit_ = true;
      return Stop();
  }
  return {};
}

std::vector<Command> Controller::OnTime(int64_t nowMs) {
  if (moving_ == 0 || nowMs < deadlineMs_) return {};
  return Stop();
}

// A repeat of the move in force only keeps it alive; a new move is sent and
// waits out the keyboard's repeat delay.
std::vector<Command> Controller::Move(int code, int64_t nowMs) {
  if (code == moving_) {
    deadlineMs_ = nowMs + timing_.deadManMs;
    return {};
  }
  std::vector<Command> commands;
  if (moving_ != 0 && Group(moving_) != Group(code)) commands = Stop();
  moving_ = code;
  deadlineMs_ = nowMs + std::max(timing_.deadManMs, timing_.repeatDelayMs);
  commands.push_back({code, {}});
  return commands;
}

std::vector<Command> Controller::Stop() {
  if (moving_ == 0) return {};
  moving_ = 0;
  return {{TARVEX_CODE_STOP, {}}};
}

// Both bytes of the word (pan low, tilt high) step together; the module
// re-sends a move in force with the new speed.
std::vector<Command> Controller::ChangeSpeed(int step) {
  auto stepped = [step](int value) {
    const int next = std::clamp(value + step, 0, kSpeedTop);
    return step > 0 ? std::max(value, next) : std::min(value, next);
  };
  const int low = stepped(speedWord_ & 0xFF);
  const int high = stepped(speedWord_ >> 8);
  speedWord_ = static_cast<uint16_t>(low | high << 8);
  return {{TARVEX_CODE_SET_SPEED, {static_cast<uint8_t>(low), static_cast<uint8_t>(high)}}};
}

std::string MoveName(int code) {
  if (code < kUp || code > kIrisClose) return "";
  return kMoveNames[code];
}

}  // namespace tarvex::cli::jog
