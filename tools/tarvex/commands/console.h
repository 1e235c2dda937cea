// SPDX-License-Identifier: Apache-2.0
// Standard input as raw bytes (binary mode where the platform has a text
// mode), read as it comes.
#ifndef TARVEX_TOOLS_COMMANDS_CONSOLE_H
#define TARVEX_TOOLS_COMMANDS_CONSOLE_H

#include <cstddef>
#include <cstdint>

namespace tarvex::cli::platform {

// Waits for standard input and reads what it has, at most `capacity`
// bytes: 0 at its end. Throws RunError.
size_t ReadStandardInputSome(uint8_t* buffer, size_t capacity);

// Whether standard input is a terminal, someone typing.
bool StandardInputIsTerminal();

// The keys that end typed input on this system's terminals.
const char* EndOfInputKeys();

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_COMMANDS_CONSOLE_H
