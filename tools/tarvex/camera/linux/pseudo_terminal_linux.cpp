// SPDX-License-Identifier: Apache-2.0
// Pseudo-terminals through posix_openpt. Both ends share one termios, so
// the head reads the host's settings from its own descriptor of the slave.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "camera/pseudo_terminal.h"
#include "linux/line_termios.h"
#include "wire/errors.h"

namespace tarvex::cli::platform {

struct PseudoTerminal::Handle {
  int head = -1;  // the master: what the host writes comes out here
  int host = -1;  // a slave descriptor of our own
  ~Handle() {
    if (host >= 0) ::close(host);
    if (head >= 0) ::close(head);
  }
};

namespace {

std::string Reason() { return std::strerror(errno); }

// A rate termios has no constant for sets the protocol's 9600 bit/s.
speed_t SpeedOrDefault(uint32_t rate) {
  const speed_t speed = SpeedConstant(rate);
  return speed == B0 ? B9600 : speed;
}

// Output flags that change bytes other than 0x0A.
std::string OtherTranslations(const termios& t) {
  std::string out;
  auto add = [&out](const char* words) { out += (out.empty() ? "" : ", ") + std::string(words); };
  if (t.c_oflag & OCRNL) add("0x0D to 0x0A");
  if (t.c_oflag & ONOCR) add("0x0D dropped at the start of a line");
  if (t.c_oflag & OLCUC) add("lower case to upper");
  if ((t.c_oflag & TABDLY) == TAB3) add("tabs to spaces");
  return out;
}

}  // namespace

PseudoTerminal::PseudoTerminal(std::string hostPath, std::unique_ptr<Handle> handle)
    : hostPath_(std::move(hostPath)), handle_(std::move(handle)) {}

PseudoTerminal::~PseudoTerminal() = default;

std::unique_ptr<PseudoTerminal> PseudoTerminal::Open(const ComParam& line) {
  auto handle = std::make_unique<Handle>();
  handle->head = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (handle->head < 0) throw RunError("cannot make a pseudo-terminal: " + Reason());
  char name[128];
  if (::grantpt(handle->head) != 0 || ::unlockpt(handle->head) != 0 ||
      ::ptsname_r(handle->head, name, sizeof name) != 0)
    throw RunError("cannot make a pseudo-terminal: " + Reason());
  handle->host = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (handle->host < 0) throw RunError(std::string("cannot open ") + name + ": " + Reason());
  termios t{};
  if (::tcgetattr(handle->host, &t) != 0) throw RunError("cannot read the line: " + Reason());
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  if (line.parity == 'E') t.c_cflag |= PARENB;
  if (line.parity == 'O') t.c_cflag |= PARENB | PARODD;
  if (line.stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  cfsetispeed(&t, SpeedOrDefault(line.baudRate));
  cfsetospeed(&t, SpeedOrDefault(line.baudRate));
  if (::tcsetattr(handle->host, TCSANOW, &t) != 0)
    throw RunError("cannot set up the line: " + Reason());
  return std::unique_ptr<PseudoTerminal>(new PseudoTerminal(name, std::move(handle)));
}

size_t PseudoTerminal::Read(uint8_t* buffer, size_t capacity, int timeoutMs) {
  pollfd p{handle_->head, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) return 0;
    throw RunError("cannot wait for the line: " + Reason());
  }
  if (ready == 0) return 0;
  const ssize_t n = ::read(handle_->head, buffer, capacity);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return 0;
    throw RunError("cannot read the line: " + Reason());
  }
  return static_cast<size_t>(n);
}

camera::LineSettings PseudoTerminal::HostSettings() const {
  termios t{};
  if (::tcgetattr(handle_->host, &t) != 0) throw RunError("cannot read the line: " + Reason());
  camera::LineSettings s;
  s.baudRate = SpeedRate(cfgetospeed(&t));
  s.dataBits = CharacterSizeBits(t.c_cflag);
  s.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
  s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  s.outputProcessing = (t.c_oflag & OPOST) != 0;
  s.newlineToCrLf = (t.c_oflag & ONLCR) != 0;
  s.otherTranslations = OtherTranslations(t);
  s.softwareFlowControl = (t.c_iflag & (IXON | IXOFF)) != 0;
  return s;
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

namespace {

volatile sig_atomic_t resized = 0;

void OnResize(int) { resized = 1; }

}  // namespace

int StandardOutputColumns() {
  static const bool watching = [] {
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGWINCH, &action, nullptr) == 0;
  }();
  (void)watching;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool StandardOutputResized() {
  if (resized == 0) return false;
  resized = 0;
  return true;
}

}  // namespace tarvex::cli::platform
