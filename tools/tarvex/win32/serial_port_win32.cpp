// SPDX-License-Identifier: Apache-2.0
// The serial line on Windows: a COM port opened without sharing (which is
// already exclusive), set with SetCommState and given back as it was.
#include "line/serial_port.h"
#include "win32/system_message.h"
#include "wire/errors.h"

namespace tarvex::cli {

namespace {

std::string Reason() { return platform::SystemMessage(GetLastError()); }

// COM10 and above are reachable only through the \\.\ prefix.
std::string DevicePath(const std::string& device) {
  if (device.rfind("\\\\.\\", 0) == 0) return device;
  return "\\\\.\\" + device;
}

DCB LineSettings(const std::string& device, const DCB& previous, const ComParam& line) {
  DCB dcb = previous;
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = line.baudRate;
  dcb.ByteSize = line.dataBits;
  switch (line.parity) {
    case 'N':
      dcb.Parity = NOPARITY;
      break;
    case 'E':
      dcb.Parity = EVENPARITY;
      break;
    case 'O':
      dcb.Parity = ODDPARITY;
      break;
    default:
      throw RunError(device + ": the module's line parameters ask for parity '" +
                     std::string(1, line.parity) + "'");
  }
  dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = line.parity != 'N';
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  return dcb;
}

using Outcome = LineStep::Outcome;

// How long one WriteFile may wait for room on the line before it returns
// what it took; the portable write loop keeps the overall time-out.
constexpr DWORD kWriteSliceMs = 200;

bool HungUp(DWORD code) {
  return code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_BROKEN_PIPE ||
         code == ERROR_GEN_FAILURE || code == ERROR_BAD_COMMAND;
}

class Win32Line : public LineDevice {
 public:
  Win32Line(HANDLE file, const DCB& previous, const COMMTIMEOUTS& previousTimeouts)
      : file_(file), previous_(previous), previousTimeouts_(previousTimeouts) {}

  LineStep WriteSome(const uint8_t* data, size_t size) override {
    DWORD n = 0;
    if (!WriteFile(file_, data, static_cast<DWORD>(size), &n, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_OPERATION_ABORTED) return LineStep::Of(Outcome::kInterrupted);
      return LineStep{HungUp(code) ? Outcome::kHungUp : Outcome::kFailed, 0,
                      platform::SystemMessage(code)};
    }
    if (n == 0) return LineStep::Of(Outcome::kWouldBlock);
    return LineStep{Outcome::kDone, n, {}};
  }

  // WriteFile itself waited its slice.
  void WaitWritable(int) override {}

  size_t Read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
    COMMTIMEOUTS timeouts = Timeouts();
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 1);
    SetCommTimeouts(file_, &timeouts);
    DWORD n = 0;
    if (!ReadFile(file_, buffer, static_cast<DWORD>(capacity), &n, nullptr))
      throw RunError("cannot read from the line: " + Reason());
    return n;
  }

  LineStep Drain(int timeoutMs) override {
    // FlushFileBuffers has no time-out: wait for the output queue to empty
    // first, so that it only waits for the last bytes.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(file_, &errors, &status) || status.cbOutQue == 0) break;
      if (GetTickCount64() >= deadline) return LineStep::Of(Outcome::kWouldBlock);
      Sleep(10);
    }
    if (!FlushFileBuffers(file_)) return LineStep{Outcome::kFailed, 0, Reason()};
    return LineStep{};
  }

  std::string Restore() override {
    DCB previous = previous_;
    COMMTIMEOUTS timeouts = previousTimeouts_;
    if (!SetCommState(file_, &previous) || !SetCommTimeouts(file_, &timeouts)) return Reason();
    return std::string();
  }

  size_t Queued() override {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(file_, &errors, &status) ? status.cbOutQue : 0;
  }

  void Discard() override { PurgeComm(file_, PURGE_TXABORT | PURGE_TXCLEAR); }

  void Close() override {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  // Reads wait for the first byte up to the caller's time-out (set per
  // read), then take what has come; writes wait at most one slice.
  static COMMTIMEOUTS Timeouts() {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 100;
    timeouts.WriteTotalTimeoutConstant = kWriteSliceMs;
    return timeouts;
  }

 private:
  HANDLE file_;
  const DCB previous_;
  const COMMTIMEOUTS previousTimeouts_;
};

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device, const ComParam& line) {
  HANDLE file = CreateFileA(DevicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
      throw RunError(device + " is busy: another program holds it");
    throw RunError("cannot open " + device + ": " + platform::SystemMessage(code));
  }
  DCB previous{};
  previous.DCBlength = sizeof previous;
  COMMTIMEOUTS previousTimeouts{};
  if (!GetCommState(file, &previous) || !GetCommTimeouts(file, &previousTimeouts)) {
    const std::string why = Reason();
    CloseHandle(file);
    throw RunError(device + " is not a serial line: " + why);
  }
  try {
    DCB wanted = LineSettings(device, previous, line);
    if (!SetCommState(file, &wanted))
      throw RunError("cannot configure " + device + ": " + Reason());
    COMMTIMEOUTS timeouts = Win32Line::Timeouts();
    if (!SetCommTimeouts(file, &timeouts))
      throw RunError("cannot configure " + device + ": " + Reason());
  } catch (...) {
    SetCommState(file, &previous);
    CloseHandle(file);
    throw;
  }
  return std::make_unique<SerialPort>(
      device, line.baudRate, std::make_unique<Win32Line>(file, previous, previousTimeouts));
}

}  // namespace tarvex::cli
