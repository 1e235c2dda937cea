// The serial line on Windows: a COM port opened without sharing (which is
// already exclusive), set with SetCommState and given back as it was.
#include "errors.h"
#include "serial_port.h"
#include "win32/windows_lean.h"

namespace tarvex::cli {

struct SerialPort::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  DCB previous{};
  COMMTIMEOUTS previousTimeouts{};
};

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

}  // namespace

SerialPort::SerialPort(std::string device, std::unique_ptr<Handle> handle)
    : device_(std::move(device)), handle_(std::move(handle)) {}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device, const ComParam& line) {
  HANDLE file = CreateFileA(DevicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
      throw RunError(device + " is busy: another program holds it");
    throw RunError("cannot open " + device + ": " + platform::SystemMessage(code));
  }
  auto handle = std::make_unique<Handle>();
  handle->file = file;
  handle->previous.DCBlength = sizeof handle->previous;
  if (!GetCommState(file, &handle->previous) || !GetCommTimeouts(file, &handle->previousTimeouts)) {
    const std::string why = Reason();
    CloseHandle(file);
    throw RunError(device + " is not a serial line: " + why);
  }
  try {
    DCB wanted = LineSettings(device, handle->previous, line);
    if (!SetCommState(file, &wanted))
      throw RunError("cannot configure " + device + ": " + Reason());
    // Reads wait for the first byte up to the caller's time-out (set per
    // read), then take what has come.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 100;
    if (!SetCommTimeouts(file, &timeouts))
      throw RunError("cannot configure " + device + ": " + Reason());
  } catch (...) {
    SetCommState(file, &handle->previous);
    CloseHandle(file);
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
    DWORD n = 0;
    if (!WriteFile(handle_->file, data + done, static_cast<DWORD>(size - done), &n, nullptr))
      throw RunError("cannot write to " + device_ + ": " + Reason());
    if (n == 0) throw RunError("cannot write to " + device_ + ": nothing written");
    done += n;
  }
}

size_t SerialPort::Read(uint8_t* buffer, size_t capacity, int timeoutMs) {
  if (handle_ == nullptr) throw RunError(device_ + " is closed");
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 1);
  SetCommTimeouts(handle_->file, &timeouts);
  DWORD n = 0;
  if (!ReadFile(handle_->file, buffer, static_cast<DWORD>(capacity), &n, nullptr))
    throw RunError("cannot read from " + device_ + ": " + Reason());
  return n;
}

void SerialPort::Close() {
  if (handle_ == nullptr) return;
  const std::unique_ptr<Handle> handle = std::move(handle_);
  std::string failure;
  if (!FlushFileBuffers(handle->file)) failure = "cannot drain " + device_ + ": " + Reason();
  if ((!SetCommState(handle->file, &handle->previous) ||
       !SetCommTimeouts(handle->file, &handle->previousTimeouts)) &&
      failure.empty())
    failure = "cannot restore the settings of " + device_ + ": " + Reason();
  CloseHandle(handle->file);
  if (!failure.empty()) throw RunError(failure);
}

}  // namespace tarvex::cli
