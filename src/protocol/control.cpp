// SPDX-License-Identifier: Apache-2.0
// CXDrv::Control: host command codes into frames, speed changes and tours.
#include <array>
#include <utility>

#include "driver/ptz_drv.h"
#include "driver/speed_store.h"
#include "protocol/frame.h"

namespace tarvex {
namespace {

// SendProc's fifth argument, the same on every call.
constexpr int kSendValue = 100;

}  // namespace

// The one place a frame is sent. Each code's frame is built with its row's
// facts as constants, and reads only the shared words that the row uses:
// one reading of each, so that the address byte and the channel, and both
// speed bytes, come from the same value. Gives back the driver, for the
// lastCommand record that follows.
template <int kCode>
inline PtzDrv* PtzDrv::SendFrameOf(PtzDrv& driver, const void* param) noexcept {
  constexpr const protocol::CodeRow& row = protocol::RowOf(kCode);
  protocol::FrameInputs inputs{};
  if constexpr (protocol::TakesParameterByte(kCode)) {
    inputs.parameter = *static_cast<const unsigned char*>(param);
  }
  const uint32_t address = driver.addressWord.load(std::memory_order_relaxed);
  inputs.address = static_cast<uint8_t>(address & 0xFF);
  if constexpr (protocol::ReadsSpeed(row)) {
    inputs.speed = driver.SpeedWord.load(std::memory_order_relaxed);
  }
  if constexpr (protocol::ReadsLastCommand(kCode)) {
    inputs.lastCommand = driver.lastCommand.load(std::memory_order_relaxed);
  }
  // The driver's address waits out SendProc beside the frame, in memory
  // that the call may have seen: read back from there it costs one
  // instruction less than a register saved and restored around the call.
  struct {
    unsigned char frame[protocol::kFrameLength];
    PtzDrv* driver;
  } outgoing;
  outgoing.driver = &driver;
  protocol::WriteFrame<kCode>(inputs, outgoing.frame);
  driver.sendProc(&driver, static_cast<int>(address >> 16), outgoing.frame, protocol::kFrameLength,
                  kSendValue);
  return outgoing.driver;
}

template <int kCode>
int PtzDrv::SendCode(PtzDrv& driver, int /*code*/, void* param, int /*length*/) noexcept {
  if constexpr (!protocol::IsFrameCode(kCode)) {
    return TARVEX_UNSUPPORTED;
  } else {
    // A missing preset number is bad input, not a frame with a made-up one.
    if constexpr (protocol::TakesParameterByte(kCode)) {
      if (param == nullptr) return TARVEX_UNSUPPORTED;
    }
    SendFrameOf<kCode>(driver, param)->lastCommand.store(kCode, std::memory_order_relaxed);
    return TARVEX_OK;
  }
}

void PtzDrv::SendPresetRecallFrame(const unsigned char* param) noexcept {
  SendFrameOf<TARVEX_CODE_PRESET_RECALL>(*this, param);
}

// Control's table: the sender of every code below kCodeLimit, by code.
struct PtzDrv::Senders {
  using Sender = int (*)(PtzDrv&, int, void*, int) noexcept;
  using Table = std::array<Sender, protocol::kCodeLimit>;
  template <int... kCodes>
  static constexpr Table For(std::integer_sequence<int, kCodes...>) {
    return {&PtzDrv::SendCode<kCodes>...};
  }
  static const Table kByCode;
};

// Constant-initialised: the module runs no code at load.
const PtzDrv::Senders::Table PtzDrv::Senders::kByCode =
    For(std::make_integer_sequence<int, protocol::kCodeLimit>{});

int PtzDrv::Control(int code, void* param, int length) noexcept {
  // Frame codes, and the unsupported codes among them, by one lookup: a
  // joystick streams moves, and this is the whole of their way in. Both
  // ways out are jumps that pass Control's arguments on as they are.
  if (static_cast<unsigned>(code) < protocol::kCodeLimit) {
    return Senders::kByCode[code](*this, code, param, length);
  }
  return RunOtherCode(code, param, length);
}

int PtzDrv::RunOtherCode(int code, void* param, int length) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(param);
  switch (code) {
    case TARVEX_CODE_SET_SPEED:
      if (bytes == nullptr) return TARVEX_UNSUPPORTED;
      return SetSpeedAndResend(bytes, length);
    case TARVEX_CODE_TOUR_START:
      return StartTour(bytes);
    case TARVEX_CODE_TOUR_STOP:
      StopTour();
      return TARVEX_OK;
    default:
      return TARVEX_UNSUPPORTED;
  }
}

namespace {

struct Resend {
  CXDrv* driver;
  int code;
  unsigned char* param;
  int length;
  bool done;
};

void ResendMove(void* raw) noexcept {
  auto& resend = *static_cast<Resend*>(raw);
  if (resend.done || !protocol::IsMovementCode(resend.code)) return;
  resend.done = true;
  resend.driver->Control(resend.code, resend.param, resend.length);
}

}  // namespace

int PtzDrv::SetSpeedAndResend(const unsigned char* param, int length) noexcept {
  const auto speed = static_cast<uint16_t>(param[0] | param[1] << 8);
  SpeedWord.store(speed, std::memory_order_relaxed);
  // A move in progress picks up the new speed, after the save; other
  // commands do not repeat. A save that has to wait for another process's
  // (up to its bound) lets the move go out first: a camera that moves must
  // not keep its old speed meanwhile.
  Resend resend{this, lastCommand.load(std::memory_order_relaxed),
                const_cast<unsigned char*>(param), length, false};
  SaveSpeed(deviceId, speed, ResendMove, &resend);
  resend.code = lastCommand.load(std::memory_order_relaxed);
  ResendMove(&resend);
  return TARVEX_OK;
}

}  // namespace tarvex
