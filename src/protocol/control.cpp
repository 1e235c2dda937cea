// CXDrv::Control: host command codes into frames, speed changes and tours.
#include <cstring>

#include "driver/ptz_drv.h"
#include "driver/speed_store.h"
#include "protocol/frame.h"

namespace tarvex {
namespace {

constexpr int kCodeSetSpeed = 160;
constexpr int kCodeTourStart = 161;
constexpr int kCodeTourStop = 162;
// SendProc's fifth argument, the same on every call.
constexpr int kSendValue = 100;

}  // namespace

int PtzDrv::Control(int code, void* param, int length) noexcept {
  // Moves first, on a path of their own: a joystick streams them.
  if (protocol::IsMovementCode(code)) return SendMove(code);
  const auto* bytes = static_cast<const unsigned char*>(param);
  if (protocol::IsFrameCode(code)) {
    // A missing preset number is bad input, not a frame with a made-up one.
    if (protocol::TakesParameterByte(code) && bytes == nullptr) return TARVEX_UNSUPPORTED;
    return SendFrame(code, bytes);
  }
  switch (code) {
    case kCodeSetSpeed:
      if (bytes == nullptr) return TARVEX_UNSUPPORTED;
      return SetSpeedAndResend(bytes, length);
    case kCodeTourStart:
      return StartTour(bytes);
    case kCodeTourStop:
      StopTour();
      return TARVEX_OK;
    default:
      return TARVEX_UNSUPPORTED;
  }
}

int PtzDrv::SendFrame(int code, const unsigned char* param) noexcept {
  // One reading of each shared word, so that the address byte and the
  // channel, and both speed bytes, come from the same value.
  const uint32_t address = addressWord.load(std::memory_order_relaxed);
  protocol::FrameInputs inputs{};
  inputs.speed = SpeedWord.load(std::memory_order_relaxed);
  inputs.address = static_cast<uint8_t>(address & 0xFF);
  inputs.parameter = protocol::TakesParameterByte(code) ? param[0] : 0;
  inputs.lastCommand = lastCommand.load(std::memory_order_relaxed);
  unsigned char frame[protocol::kFrameLength];
  protocol::WriteFrame(code, inputs, frame);
  SendProc(this, static_cast<int>(address >> 16), frame, protocol::kFrameLength, kSendValue);
  lastCommand.store(code, std::memory_order_relaxed);
  return TARVEX_OK;
}

int PtzDrv::SendMove(int code) noexcept {
  const uint32_t address = addressWord.load(std::memory_order_relaxed);
  const uint16_t speed = SpeedWord.load(std::memory_order_relaxed);
  unsigned char frame[protocol::kFrameLength];
  protocol::WriteMoveFrame(code, speed, static_cast<uint8_t>(address & 0xFF), frame);
  SendProc(this, static_cast<int>(address >> 16), frame, protocol::kFrameLength, kSendValue);
  lastCommand.store(code, std::memory_order_relaxed);
  return TARVEX_OK;
}

int PtzDrv::SetSpeedAndResend(const unsigned char* param, int length) noexcept {
  const auto speed = static_cast<uint16_t>(param[0] | param[1] << 8);
  SpeedWord.store(speed, std::memory_order_relaxed);
  SaveSpeed(deviceId, speed);
  const int last = lastCommand.load(std::memory_order_relaxed);
  // A move in progress picks up the new speed; other commands do not repeat.
  if (protocol::IsMovementCode(last)) {
    CXDrv* self = this;
    self->Control(last, const_cast<unsigned char*>(param), length);
  }
  return TARVEX_OK;
}

}  // namespace tarvex
