// SPDX-License-Identifier: Apache-2.0
// The console's key events, turned into the bytes a terminal would send,
// so that jog mode reads one form of input on both platforms.
#include <string>

#include "commands/raw_terminal.h"
#include "windows_lean.h"
#include "wire/errors.h"

namespace tarvex::cli::platform {

namespace {

struct VirtualKey {
  WORD key;
  const char* bytes;
};

constexpr VirtualKey kKeys[] = {
    {VK_UP, "\x1b[A"},   {VK_DOWN, "\x1b[B"}, {VK_RIGHT, "\x1b[C"},  {VK_LEFT, "\x1b[D"},
    {VK_HOME, "\x1b[H"}, {VK_END, "\x1b[F"},  {VK_PRIOR, "\x1b[5~"}, {VK_NEXT, "\x1b[6~"},
};

// Appends what one key press sends; false when it does not fit.
bool AppendKey(const KEY_EVENT_RECORD& event, uint8_t* bytes, size_t size, size_t* used) {
  std::string text;
  for (const VirtualKey& key : kKeys) {
    if (key.key == event.wVirtualKeyCode) text = key.bytes;
  }
  const char typed = event.uChar.AsciiChar;
  if (text.empty() && typed != 0) text.assign(1, typed);
  if (*used + text.size() > size) return false;
  for (char c : text) bytes[(*used)++] = static_cast<uint8_t>(c);
  return true;
}

}  // namespace

struct RawTerminal::Saved {
  HANDLE input;
  DWORD mode;
};

RawTerminal::RawTerminal() : saved_(new Saved) {
  saved_->input = GetStdHandle(STD_INPUT_HANDLE);
  if (!GetConsoleMode(saved_->input, &saved_->mode)) {
    throw RunError("jog needs a console on standard input");
  }
  // Without processed input, Ctrl-C arrives as a key (0x03), not as a signal.
  SetConsoleMode(saved_->input,
                 saved_->mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
}

RawTerminal::~RawTerminal() { SetConsoleMode(saved_->input, saved_->mode); }

long RawTerminal::Read(uint8_t* bytes, size_t size, int timeoutMs) {
  const DWORD wait = WaitForSingleObject(saved_->input, timeoutMs < 0 ? INFINITE : timeoutMs);
  if (wait == WAIT_TIMEOUT) return 0;
  if (wait != WAIT_OBJECT_0) return -1;
  INPUT_RECORD events[16];
  DWORD count = 0;
  // Keys that would not fit wait for the next read.
  if (!PeekConsoleInputA(saved_->input, events, 16, &count)) return -1;
  size_t used = 0;
  DWORD taken = 0;
  for (; taken < count; ++taken) {
    const INPUT_RECORD& event = events[taken];
    if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown) {
      const WORD repeats =
          event.Event.KeyEvent.wRepeatCount ? event.Event.KeyEvent.wRepeatCount : 1;
      bool fits = true;
      for (WORD r = 0; r < repeats && fits; ++r)
        fits = AppendKey(event.Event.KeyEvent, bytes, size, &used);
      if (!fits) break;
    }
  }
  ReadConsoleInputA(saved_->input, events, taken, &count);
  return static_cast<long>(used);
}

}  // namespace tarvex::cli::platform
