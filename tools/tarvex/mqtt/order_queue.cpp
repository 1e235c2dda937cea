// SPDX-License-Identifier: Apache-2.0
#include "mqtt/order_queue.h"

#include "serve/camera_state.h"

namespace tarvex::cli::mqtt {

uint8_t SupersededGroup(const Order& order) {
  // A named store or several steps are more than a move: kept whole.
  if ((order.op != "command" && order.op != "hold") || order.steps.size() != 1 || order.name)
    return 0;
  return serve::GroupOfCode(order.steps[0].code);
}

}  // namespace tarvex::cli::mqtt
