// Standard input as raw bytes (binary mode where the platform has a text
// mode).
#ifndef TARVEX_TOOLS_CONSOLE_H
#define TARVEX_TOOLS_CONSOLE_H

#include <cstdint>
#include <vector>

namespace tarvex::cli::platform {

// Reads standard input to its end. Throws RunError.
std::vector<uint8_t> ReadStandardInput();

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_CONSOLE_H
