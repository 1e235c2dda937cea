// SPDX-License-Identifier: Apache-2.0
// Numbers as fixed-point text without printf's floating-point path, which
// costs more than everything else a flooded head does per frame.
#ifndef TARVEX_TOOLS_CAMERA_FIXED_TEXT_H
#define TARVEX_TOOLS_CAMERA_FIXED_TEXT_H

#include <string>

namespace tarvex::cli::camera {

// `value` rounded to `digits` decimals (0 to 6), as "%.*f" writes it for
// values below 1e12 in magnitude.
void AppendFixed(std::string* out, double value, int digits);
std::string Fixed(double value, int digits);

}  // namespace tarvex::cli::camera

#endif  // TARVEX_TOOLS_CAMERA_FIXED_TEXT_H
