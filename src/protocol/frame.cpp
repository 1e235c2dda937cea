#include "protocol/frame.h"

namespace tarvex::protocol {
namespace {

constexpr bool IndexAgreesWithFrameCodes() {
  for (int code = 0; code < 32; ++code) {
    const bool inTable =
        code < table::kTableCodes && table::kRows.row[code].layout != table::Layout::kNone;
    if ((inTable || code == kCodeStop) != IsFrameCode(code)) return false;
  }
  return true;
}
static_assert(IndexAgreesWithFrameCodes(), "kFrameCodeBits names the codes of the table");

}  // namespace

uint8_t Checksum(const Frame& frame) {
  unsigned sum = 0;
  for (int i = 1; i <= 5; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

}  // namespace tarvex::protocol
