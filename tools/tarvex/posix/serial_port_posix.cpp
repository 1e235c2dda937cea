// The serial line on POSIX: termios for the settings, flock for exclusive
// access. flock(LOCK_EX | LOCK_NB) is advisory but holds against root too,
// which TIOCEXCL alone does not; every tarvex takes it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "errors.h"
#include "serial_port.h"

namespace tarvex::cli {

struct SerialPort::Handle {
  int fd = -1;
  termios previous{};
};

namespace {

std::string Reason() { return std::strerror(errno); }

speed_t SpeedConstant(uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

tcflag_t DataBitsFlag(uint8_t bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return 0;
  }
}

// The module's parameters as termios settings: raw, no flow control,
// modem lines ignored, reads that return what is there.
termios LineSettings(const std::string& device, const termios& previous, const ComParam& line) {
  const std::string what = device + ": the module's line parameters ";
  const speed_t speed = SpeedConstant(line.baudRate);
  if (speed == B0) throw RunError(what + "ask for " + std::to_string(line.baudRate) + " bit/s");
  const tcflag_t size = DataBitsFlag(line.dataBits);
  if (size == 0) throw RunError(what + "ask for " + std::to_string(line.dataBits) + " data bits");
  if (line.stopBits != 1 && line.stopBits != 2)
    throw RunError(what + "ask for " + std::to_string(line.stopBits) + " stop bits");
  termios t = previous;
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CLOCAL | CREAD;
  if (line.stopBits == 2) t.c_cflag |= CSTOPB;
  switch (line.parity) {
    case 'N':
      break;
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    default:
      throw RunError(what + "ask for parity '" + std::string(1, line.parity) + "'");
  }
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return t;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
         cfgetispeed(&a) == cfgetispeed(&b);
}

void CloseQuietly(int fd) {
  // close() on Linux releases the descriptor even when interrupted: never
  // retry it.
  ::close(fd);
}

}  // namespace

SerialPort::SerialPort(std::string device, std::unique_ptr<Handle> handle)
    : device_(std::move(device)), handle_(std::move(handle)) {}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device, const ComParam& line) {
  // Non-blocking so that a line without carrier does not hang the open.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw RunError("cannot open " + device + ": " + Reason());
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::string why = errno == EWOULDBLOCK ? "another program holds it" : Reason();
    CloseQuietly(fd);
    throw RunError(device + " is busy: " + why);
  }
  if (::tcgetattr(fd, &handle->previous) != 0) {
    const std::string why = Reason();
    CloseQuietly(fd);
    throw RunError(device + " is not a serial line: " + why);
  }
  try {
    const termios wanted = LineSettings(device, handle->previous, line);
    termios applied{};
    // tcsetattr succeeds when any part of the change took; read it back.
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0 || ::tcgetattr(fd, &applied) != 0)
      throw RunError("cannot configure " + device + ": " + Reason());
    if (!SameSettings(wanted, applied))
      throw RunError("cannot configure " + device + ": the line refused the settings");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
      throw RunError("cannot configure " + device + ": " + Reason());
  } catch (...) {
    ::tcsetattr(fd, TCSANOW, &handle->previous);
    CloseQuietly(fd);
    throw;
  }
  return std::unique_ptr<SerialPort>(new SerialPort(device, std::move(handle)));
}

SerialPort::~SerialPort() {
  try {
    Close();
  } catch (const RunError&) {
    // Nobody is left to tell; Close() has closed the port regardless.
  }
}

void SerialPort::Write(const uint8_t* data, size_t size) {
  if (handle_ == nullptr) throw RunError(device_ + " is closed");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(handle_->fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{handle_->fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    throw RunError("cannot write to " + device_ + ": " + (n < 0 ? Reason() : "nothing written"));
  }
}

size_t SerialPort::Read(uint8_t* buffer, size_t capacity, int timeoutMs) {
  if (handle_ == nullptr) throw RunError(device_ + " is closed");
  pollfd p{handle_->fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) return 0;
    throw RunError("cannot wait for " + device_ + ": " + Reason());
  }
  if (ready == 0) return 0;
  const ssize_t n = ::read(handle_->fd, buffer, capacity);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return 0;
    throw RunError("cannot read from " + device_ + ": " + Reason());
  }
  if (n == 0 && (p.revents & (POLLHUP | POLLERR)) != 0)
    throw RunError("cannot read from " + device_ + ": the line hung up");
  return static_cast<size_t>(n);
}

void SerialPort::Close() {
  if (handle_ == nullptr) return;
  const std::unique_ptr<Handle> handle = std::move(handle_);
  std::string failure;
  while (::tcdrain(handle->fd) != 0) {
    if (errno == EINTR) continue;
    failure = "cannot drain " + device_ + ": " + Reason();
    break;
  }
  if (::tcsetattr(handle->fd, TCSANOW, &handle->previous) != 0 && failure.empty())
    failure = "cannot restore the settings of " + device_ + ": " + Reason();
  CloseQuietly(handle->fd);
  if (!failure.empty()) throw RunError(failure);
}

}  // namespace tarvex::cli
