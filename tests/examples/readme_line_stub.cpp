// SPDX-License-Identifier: Apache-2.0
// The serial I/O that the README's example leaves to the host: each frame
// as a line of hexadecimal bytes on standard output.
#include <cstdio>

int WriteToLine(int channel, const unsigned char* bytes, int length);

int WriteToLine(int channel, const unsigned char* bytes, int length) {
  std::printf("channel %d:", channel);
  for (int i = 0; i < length; ++i) std::printf(" %02X", bytes[i]);
  std::printf("\n");
  return length;
}
