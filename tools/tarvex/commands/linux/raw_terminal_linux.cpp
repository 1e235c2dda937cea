// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "commands/raw_terminal.h"
#include "wire/errors.h"

namespace tarvex::cli::platform {

struct RawTerminal::Saved {
  termios settings;
};

RawTerminal::RawTerminal() : saved_(new Saved) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_->settings) != 0) {
    throw RunError("jog needs a terminal on standard input");
  }
  termios raw = saved_->settings;
  // Output processing stays on, so that the status line's newlines work.
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    throw RunError(std::string("cannot set the terminal up: ") + std::strerror(errno));
  }
}

RawTerminal::~RawTerminal() { tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_->settings); }

long RawTerminal::Read(uint8_t* bytes, size_t size, int timeoutMs) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&input, 1, timeoutMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0) return -1;
  const ssize_t n = ::read(STDIN_FILENO, bytes, size);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return n > 0 ? n : -1;
}

}  // namespace tarvex::cli::platform
