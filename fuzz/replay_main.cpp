// SPDX-License-Identifier: Apache-2.0
// Runs a fuzz target over files and folders of inputs, once each, without
// libFuzzer: the test builds use it to replay the committed corpus and every
// earlier finding (fuzz/regressions/) as an ordinary test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  int inputs = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file() && entry.path().filename() != ".keep") {
          RunFile(entry.path());
          ++inputs;
        }
      }
    } else if (std::filesystem::exists(arg)) {
      RunFile(arg);
      ++inputs;
    }
  }
  std::printf("%d inputs ran\n", inputs);
  return 0;
}
