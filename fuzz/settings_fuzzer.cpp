// SPDX-License-Identifier: Apache-2.0
// The Linux settings store on arbitrary file bytes. The input is the whole
// of ini/PTZ.ini. Reading never crashes or hangs and gives the value that
// the portable reader gives for those bytes (also on a second, indexed
// read); a save followed by a read gives the saved value, leaves every
// other key's value as it was, and in an 8-bit file keeps every byte outside
// the one line it changes or adds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/profile.h"
#include "profile/private_profile.h"

namespace {

constexpr const char* kSection = "Tarvex";
constexpr int32_t kFallback = 20046;
const char* const kKeys[] = {"5", "0", "18446744073709551615", "12", "tarvex", "a b"};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// Writes the file as one at rest: changed a while ago, so that a save does
// not take it for another program's write in progress and wait for it.
void WriteFile(std::string_view bytes) {
  {
    std::ofstream out(tarvex::platform::kSettingsFilePath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
  }
  const auto path = std::filesystem::path(tarvex::platform::kSettingsFilePath);
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) - std::chrono::seconds(10));
}

std::string ReadFile() {
  std::ifstream in(tarvex::platform::kSettingsFilePath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

uint32_t StoreRead(const char* key) {
  return tarvex::platform::ReadProfileInt(kSection, key, kFallback,
                                          tarvex::platform::kSettingsFilePath);
}

bool IsUtf16(std::string_view bytes) {
  return bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
}

// The bytes that differ between `before` and `after` lie within one line of
// `before` (or between two of its lines, for a line added).
void CheckOnlyOneLineChanged(std::string_view before, std::string_view after) {
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  std::string_view removed = before.substr(prefix, before.size() - prefix - suffix);
  FUZZ_CHECK(removed.find_first_of("\r\n") == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvex::fuzz::EnterScratchDirectory();
  std::filesystem::create_directory("ini");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteFile(bytes);

  const tarvex::profile::ProfileText text(bytes);
  uint32_t before[kKeyCount];
  for (int i = 0; i < kKeyCount; ++i) {
    before[i] = tarvex::profile::ReadInt(bytes, kSection, kKeys[i], kFallback);
    FUZZ_CHECK(StoreRead(kKeys[i]) == before[i]);
    FUZZ_CHECK(text.ReadInt(kSection, kKeys[i], kFallback) == before[i]);
  }
  // And once more each: the store and the text now answer from what they
  // kept.
  for (int i = 0; i < kKeyCount; ++i) {
    FUZZ_CHECK(StoreRead(kKeys[i]) == before[i]);
    FUZZ_CHECK(text.ReadInt(kSection, kKeys[i], kFallback) == before[i]);
  }

  const int saved = size > 0 ? data[size - 1] % kKeyCount : 0;
  // A file cut off inside a section header is its writer's, unfinished: a
  // save leaves it as it is.
  if (tarvex::profile::EndsInsideSectionHeader(bytes)) {
    FUZZ_CHECK(!tarvex::platform::WriteProfileString(kSection, kKeys[saved], "12345",
                                                     tarvex::platform::kSettingsFilePath));
    FUZZ_CHECK(ReadFile() == bytes);
    return 0;
  }
  FUZZ_CHECK(tarvex::platform::WriteProfileString(kSection, kKeys[saved], "12345",
                                                  tarvex::platform::kSettingsFilePath));
  const std::string after = ReadFile();
  FUZZ_CHECK(StoreRead(kKeys[saved]) == 12345u);
  FUZZ_CHECK(tarvex::profile::ReadInt(after, kSection, kKeys[saved], kFallback) == 12345u);
  for (int i = 0; i < kKeyCount; ++i) {
    if (i != saved) FUZZ_CHECK(StoreRead(kKeys[i]) == before[i]);
  }
  if (!IsUtf16(bytes)) CheckOnlyOneLineChanged(bytes, after);
  return 0;
}
