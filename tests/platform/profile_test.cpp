// SPDX-License-Identifier: Apache-2.0
// What every settings store guarantees, whichever implementation the build
// has (the Linux store, or the system's private-profile functions on
// Windows): run on real files in a fresh folder per test.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace tarvex::platform {
namespace {

constexpr const char* kPath = kSettingsFilePath;

uint32_t Read(const char* key) { return ReadProfileInt("Tarvex", key, 20046, kPath); }
bool Save(const char* key, const char* value) {
  return WriteProfileString("Tarvex", key, value, kPath);
}

// Entries of a folder: a save leaves nothing of its own there.
size_t EntriesIn(const std::filesystem::path& folder) {
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++entries;
  }
  return entries;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  test::ScopedWorkDir dir_;
};

TEST_F(SettingsStoreTest, NewFileIsTheSectionAndTheKey) {
  dir_.MakeIni();
  EXPECT_TRUE(Save("5", "300"));
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=300\r\n");
  EXPECT_EQ(Read("5"), 300u);
}

TEST_F(SettingsStoreTest, WithoutIniFolderTheSaveFailsAndCreatesNothing) {
  EXPECT_EQ(Read("5"), 20046u);
  EXPECT_FALSE(Save("5", "300"));
  EXPECT_EQ(EntriesIn(dir_.path()), 0u);
}

TEST_F(SettingsStoreTest, OtherSectionsAndKeysAreKept) {
  dir_.WriteSettings("[Other]\r\n5=1\r\n[Tarvex]\r\n6=7\r\n");
  EXPECT_TRUE(Save("5", "65535"));
  EXPECT_EQ(dir_.ReadSettings(), "[Other]\r\n5=1\r\n[Tarvex]\r\n6=7\r\n5=65535\r\n");
}

// Two drivers saving at the same moment both keep their keys (on Windows the
// system functions serialise every writer of the process, other modules'
// included; the Linux store has a lock of its own).
TEST_F(SettingsStoreTest, ConcurrentSavesKeepEveryKey) {
  dir_.WriteSettings("[Other]\r\nx=y\r\n");
  constexpr int kThreads = 8;
  constexpr int kKeysEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < kKeysEach; ++k) {
        std::string key = std::to_string(t * 1000 + k);
        Save(key.c_str(), std::to_string(t + k).c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysEach; ++k) {
      EXPECT_EQ(Read(std::to_string(t * 1000 + k).c_str()), static_cast<uint32_t>(t + k));
    }
  }
  EXPECT_EQ(ReadProfileInt("Other", "x", -1, kPath), 0u);
  EXPECT_EQ(EntriesIn(dir_.path() / "ini"), 1u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace tarvex::platform
