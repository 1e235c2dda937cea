// SPDX-License-Identifier: Apache-2.0
// Windows has no pseudo-terminals: the head plays on a COM port instead.
#include <io.h>

#include <cstdio>

#include "camera/pseudo_terminal.h"
#include "windows_lean.h"
#include "wire/errors.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tarvex::cli::platform {

struct PseudoTerminal::Handle {};

PseudoTerminal::PseudoTerminal(std::string hostPath, std::unique_ptr<Handle> handle)
    : hostPath_(std::move(hostPath)), handle_(std::move(handle)) {}

PseudoTerminal::~PseudoTerminal() = default;

std::unique_ptr<PseudoTerminal> PseudoTerminal::Open(const ComParam&) {
  throw UsageError(
      "--pty exists on Linux only; on Windows play the head on a COM port with --port COMn (one "
      "of a pair of ports wired together or made by a virtual-port driver)");
}

size_t PseudoTerminal::Read(uint8_t*, size_t, int) { return 0; }

camera::LineSettings PseudoTerminal::HostSettings() const { return {}; }

bool StandardOutputIsTerminal() {
  if (_isatty(_fileno(stdout)) == 0) return false;
  // Cursor movements need the console's terminal mode (Windows 10 and later).
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return false;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

namespace {

int lastColumns = -1;

int ConsoleColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace

int StandardOutputColumns() {
  lastColumns = ConsoleColumns();
  return lastColumns;
}

// A console has no resize signal: its width is looked at on each call.
bool StandardOutputResized() { return lastColumns >= 0 && ConsoleColumns() != lastColumns; }

}  // namespace tarvex::cli::platform
