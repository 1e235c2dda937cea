// SPDX-License-Identifier: Apache-2.0
#include "pty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tarvex::testing {

long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

PtyLine::PtyLine() {
  char name[256];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  device_ = name;
  // The tool must not inherit the far end: the line would never hang up.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  termios t{};
  tcgetattr(slave_, &t);
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_oflag |= OPOST | ONLCR;
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
  cfsetispeed(&t, B19200);
  cfsetospeed(&t, B19200);
  if (tcsetattr(slave_, TCSANOW, &t) != 0 || tcgetattr(slave_, &before_) != 0)
    throw std::runtime_error("cannot set up the pseudo-terminal");
}

PtyLine::~PtyLine() {
  StopReading();
  if (master_ >= 0) close(master_);
  close(slave_);
}

void PtyLine::StartRecording() {
  if (reading_.exchange(true)) return;
  startMs_ = SteadyMs();
  recorder_ = std::thread([this] { Record(); });
}

void PtyLine::StopReading() {
  reading_ = false;
  if (recorder_.joinable()) recorder_.join();
}

void PtyLine::Record() {
  while (reading_) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    uint8_t buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;
    Arrival arrival{SteadyMs() - startMs_, Bytes(buffer, buffer + n), {}};
    tcgetattr(slave_, &arrival.settings);
    std::lock_guard<std::mutex> hold(mutex_);
    arrivals_.push_back(std::move(arrival));
  }
}

std::vector<PtyLine::Arrival> PtyLine::Arrivals() {
  std::lock_guard<std::mutex> hold(mutex_);
  return arrivals_;
}

Bytes PtyLine::Received() {
  Bytes all;
  for (const Arrival& a : Arrivals()) all.insert(all.end(), a.bytes.begin(), a.bytes.end());
  return all;
}

bool PtyLine::WaitForBytes(size_t count, int timeoutMs) {
  const long long deadline = SteadyMs() + timeoutMs;
  while (Received().size() < count) {
    if (SteadyMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void PtyLine::Send(const Bytes& bytes) {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write to the pseudo-terminal");
}

void PtyLine::HangUp() {
  StopReading();
  close(master_);
  master_ = -1;
}

termios PtyLine::Settings() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

bool PtyLine::HeldAt9600Raw8N1(const termios& t, std::string* why) {
  const struct {
    bool ok;
    const char* what;
  } checks[] = {
      {cfgetospeed(&t) == B9600 && cfgetispeed(&t) == B9600, "speed 9600"},
      {(t.c_cflag & CSIZE) == CS8, "8 data bits"},
      {(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0, "no parity, 1 stop bit, no RTS/CTS"},
      {(t.c_cflag & CLOCAL) != 0, "modem lines ignored"},
      {(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0, "no line editing"},
      {(t.c_oflag & OPOST) == 0, "no output processing"},
      {(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP)) == 0, "no input processing"},
  };
  for (const auto& check : checks) {
    if (!check.ok) {
      *why = check.what;
      return false;
    }
  }
  return true;
}

bool PtyLine::SameAsBefore(const termios& t, std::string* why) const {
  const struct {
    bool ok;
    const char* what;
  } checks[] = {
      {t.c_iflag == before_.c_iflag, "input flags"},
      {t.c_oflag == before_.c_oflag, "output flags"},
      {t.c_cflag == before_.c_cflag, "control flags"},
      {t.c_lflag == before_.c_lflag, "local flags"},
      {cfgetospeed(&t) == cfgetospeed(&before_), "speed"},
  };
  for (const auto& check : checks) {
    if (!check.ok) {
      *why = check.what;
      return false;
    }
  }
  return true;
}

bool PtyLine::Full() const {
  pollfd p{slave_, POLLOUT, 0};
  return poll(&p, 1, 0) == 0;
}

void PtyLine::Fill() {
  // A descriptor of its own, so that the test's slave stays blocking.
  const int fd = open(device_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("cannot open " + device_);
  static const char block[512] = {};
  // The kernel moves written bytes on to the far end in the background: the
  // line is full once a few rounds have taken nothing.
  for (int idle = 0; idle < 5;) {
    const ssize_t n = write(fd, block, sizeof block);
    if (n > 0) {
      idle = 0;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      close(fd);
      throw std::runtime_error("cannot fill " + device_);
    } else {
      ++idle;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  close(fd);
}

}  // namespace tarvex::testing
