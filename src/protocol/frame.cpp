// SPDX-License-Identifier: Apache-2.0
#include "protocol/frame.h"

#include <utility>

namespace tarvex::protocol {
namespace {

using Writer = void (*)(const FrameInputs&, uint8_t*);

template <int kCode>
void WriteFrameOf(const FrameInputs& inputs, uint8_t* frame) {
  if constexpr (IsFrameCode(kCode)) {
    WriteFrame<kCode>(inputs, frame);
  } else {
    *frame = 0;  // never called: BuildFrame is given frame codes only
  }
}

template <int... kCodes>
constexpr std::array<Writer, sizeof...(kCodes)> WritersFor(std::integer_sequence<int, kCodes...>) {
  return {&WriteFrameOf<kCodes>...};
}

constexpr auto kWriters = WritersFor(std::make_integer_sequence<int, kCodeLimit>{});

}  // namespace

Frame BuildFrame(int code, const FrameInputs& inputs) {
  Frame frame{};
  if (IsFrameCode(code)) kWriters[static_cast<unsigned>(code)](inputs, frame.data());
  return frame;
}

}  // namespace tarvex::protocol
