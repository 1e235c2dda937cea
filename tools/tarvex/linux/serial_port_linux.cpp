// SPDX-License-Identifier: Apache-2.0
// The serial line on POSIX: termios for the settings, flock for exclusive
// access. flock(LOCK_EX | LOCK_NB) is advisory but holds against root too,
// which TIOCEXCL alone does not; every tarvex takes it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "host/output.h"
#include "line/serial_port.h"
#include "linux/line_termios.h"
#include "wire/errors.h"

namespace tarvex::cli {

namespace {

std::string Reason() { return std::strerror(errno); }

// The module's parameters as termios settings: raw, no flow control,
// modem lines ignored, reads that return what is there.
termios LineSettings(const std::string& device, const termios& previous, const ComParam& line) {
  const std::string what = device + ": the module's line parameters ";
  const speed_t speed = platform::SpeedConstant(line.baudRate);
  if (speed == B0) throw RunError(what + "ask for " + std::to_string(line.baudRate) + " bit/s");
  const tcflag_t size = platform::CharacterSizeFlag(line.dataBits);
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

using Outcome = LineStep::Outcome;

LineStep Failure(Outcome outcome) { return LineStep{outcome, 0, Reason()}; }

// A hang-up shows as EIO on a terminal whose other end has gone (a
// pseudo-terminal's master closed, a USB adapter pulled).
bool HungUp(int error) { return error == EIO || error == ENXIO || error == EPIPE; }

class PosixLine : public LineDevice {
 public:
  PosixLine(int fd, const termios& previous) : fd_(fd), previous_(previous) {}

  LineStep WriteSome(const uint8_t* data, size_t size) override {
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0) return LineStep{Outcome::kDone, static_cast<size_t>(n), {}};
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
      return LineStep::Of(Outcome::kWouldBlock);
    if (errno == EINTR) return LineStep::Of(Outcome::kInterrupted);
    return Failure(HungUp(errno) ? Outcome::kHungUp : Outcome::kFailed);
  }

  void WaitWritable(int timeoutMs) override {
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, timeoutMs);
  }

  size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) return 0;
      throw RunError("cannot wait for the line: " + Reason());
    }
    if (ready == 0) return 0;
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return 0;
      if (HungUp(errno)) throw LineError(LineError::Kind::kHungUp, "the line hung up");
      throw RunError("cannot read from the line: " + Reason());
    }
    if (n == 0 && (p.revents & (POLLHUP | POLLERR)) != 0)
      throw LineError(LineError::Kind::kHungUp, "the line hung up");
    return static_cast<size_t>(n);
  }

  LineStep Drain(int timeoutMs) override {
    // tcdrain() has no time-out: wait for the driver's queue to empty first,
    // so that it only waits for the last bytes in the hardware.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
        if (HungUp(errno)) return Failure(Outcome::kHungUp);
        break;  // no such count here: leave it to tcdrain
      }
      if (queued == 0) break;
      if (std::chrono::steady_clock::now() >= deadline) return LineStep::Of(Outcome::kWouldBlock);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (::tcdrain(fd_) != 0) {
      if (errno == EINTR) continue;
      return Failure(HungUp(errno) ? Outcome::kHungUp : Outcome::kFailed);
    }
    return LineStep{};
  }

  std::string Restore() override {
    return ::tcsetattr(fd_, TCSANOW, &previous_) == 0 ? std::string() : Reason();
  }

  size_t Queued() override {
    int queued = 0;
    return ::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<size_t>(queued) : 0;
  }

  void Discard() override { ::tcflush(fd_, TCOFLUSH); }

  void Close() override {
    // close() on Linux releases the descriptor even when interrupted: never
    // retry it.
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  const termios previous_;
};

// The device a path names, links followed (/dev/serial/by-id/... to
// /dev/ttyUSB0); the path itself when it cannot be resolved.
std::string Resolved(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

std::string GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string OwnerName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// "/dev/ttyUSB0 (mode 0660, root:dialout)"
std::string DeviceText(const std::string& path, const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return path + " (mode " + mode + ", " + OwnerName(st.st_uid) + ":" + GroupName(st.st_gid) + ")";
}

// What usually fixes a device the user may not open.
std::string PermissionHint(const std::string& device) {
  const std::string real = Resolved(device);
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0)
    return "permission denied" + (real != device ? "; it is " + real : std::string());
  std::string text =
      "permission denied; " + std::string(real != device ? "it is " : "") + DeviceText(real, st);
  const std::string group = GroupName(st.st_gid);
  if (group != "root" && (st.st_mode & S_IRWXG) == (S_IRGRP | S_IWGRP))
    text += ": on Debian, serial lines belong to group '" + group +
            "'; add yourself with 'sudo usermod -aG " + group + " $USER' and log in again";
  return text;
}

// Pseudo-terminals (Unix 98 and the old kind) belong to whoever made
// them: what an ordinary user could open says nothing there.
bool IsPseudoTerminal(const struct stat& st) {
  const unsigned kind = major(st.st_rdev);
  return S_ISCHR(st.st_mode) && ((kind >= 136 && kind <= 143) || kind == 2 || kind == 3);
}

// As root every device opens: say when an ordinary user's run would fail,
// once, and for real serial devices only.
void WarnWhenOnlyRootMay(const std::string& device) {
  static bool warned = false;
  if (::geteuid() != 0 || warned) return;
  const std::string real = Resolved(device);
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || IsPseudoTerminal(st) ||
      (st.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH))
    return;
  warned = true;
  const bool group = st.st_gid != 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  Notice("warning: running as root; " + DeviceText(real, st) + " would refuse an ordinary user" +
         (group ? " outside group '" + GroupName(st.st_gid) + "'" : ""));
}

// The processes other than this one that have `device` open, as
// "process 1234 (minicom)"; empty when the system does not tell (other
// users' processes need root to look at).
std::string Holders(const std::string& device) {
  struct stat target {};
  if (::stat(Resolved(device).c_str(), &target) != 0) return "";
  std::string holders;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return "";
  const std::string self = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) continue;
    bool holds = false;
    while (const dirent* fd = ::readdir(dir)) {
      struct stat st {};
      if (fd->d_name[0] == '.' || ::stat((fds + "/" + fd->d_name).c_str(), &st) != 0) continue;
      if (S_ISCHR(st.st_mode) && st.st_rdev == target.st_rdev) {
        holds = true;
        break;
      }
    }
    ::closedir(dir);
    if (!holds) continue;
    std::string name;
    if (FILE* comm = std::fopen(("/proc/" + pid + "/comm").c_str(), "r")) {
      char text[64] = "";
      if (std::fgets(text, sizeof text, comm) != nullptr) name = text;
      std::fclose(comm);
      if (!name.empty() && name.back() == '\n') name.pop_back();
    }
    holders += (holders.empty() ? "" : ", ") + std::string("process ") + pid +
               (name.empty() ? "" : " (" + name + ")");
  }
  ::closedir(proc);
  return holders;
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device, const ComParam& line) {
  // Non-blocking: a line without carrier does not hang the open, and a line
  // that takes no bytes does not hang a write past its time-out.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM))
    throw RunError("cannot open " + device + ": " + PermissionHint(device));
  if (fd < 0) throw RunError("cannot open " + device + ": " + Reason());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::string why = Reason();
    if (errno == EWOULDBLOCK) {
      const std::string holders = Holders(device);
      why = "another program holds it" + (holders.empty() ? "" : ": " + holders);
    }
    CloseQuietly(fd);
    throw RunError(device + " is busy: " + why);
  }
  WarnWhenOnlyRootMay(device);
  termios previous{};
  if (::tcgetattr(fd, &previous) != 0) {
    const std::string why = Reason();
    CloseQuietly(fd);
    throw RunError(device + " is not a serial line: " + why);
  }
  try {
    const termios wanted = LineSettings(device, previous, line);
    termios applied{};
    // tcsetattr succeeds when any part of the change took; read it back.
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0 || ::tcgetattr(fd, &applied) != 0)
      throw RunError("cannot configure " + device + ": " + Reason());
    if (!SameSettings(wanted, applied))
      throw RunError("cannot configure " + device + ": the line refused the settings");
  } catch (...) {
    ::tcsetattr(fd, TCSANOW, &previous);
    CloseQuietly(fd);
    throw;
  }
  return std::make_unique<SerialPort>(device, line.baudRate,
                                      std::make_unique<PosixLine>(fd, previous));
}

}  // namespace tarvex::cli
