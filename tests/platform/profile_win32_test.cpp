// The Windows settings store: the system's own GetPrivateProfileIntA and
// WritePrivateProfileStringA, on real files in a fresh folder per test.
//
// The POSIX store's own guarantees (a save replaces the file through a new
// one, its writers are serialised by a lock of ours, its system calls can be
// made to fail) belong to code this build does not contain: here the system
// functions do the saving, truncating the file in place, and serialise the
// writers of the process themselves, ours and other modules' alike. What can
// be checked of that is the last test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "temp_dir.h"

namespace tarvex::platform {
namespace {

constexpr const char* kPath = kSettingsFilePath;
constexpr int32_t kFallback = 20046;

uint32_t Read(const char* key) { return ReadProfileInt("Tarvex", key, kFallback, kPath); }
bool Save(const char* key, const char* value) {
  return WriteProfileString("Tarvex", key, value, kPath);
}

class ProfileStoreTest : public ::testing::Test {
 protected:
  test::ScopedWorkDir dir_;
};

TEST_F(ProfileStoreTest, TheFileIsIniPtzIniBelowTheWorkingFolder) {
  EXPECT_STREQ(kSettingsFilePath, ".\\ini\\PTZ.ini");
  dir_.MakeIni();
  EXPECT_TRUE(Save("5", "300"));
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=300\r\n");
  EXPECT_EQ(Read("5"), 300u);
}

TEST_F(ProfileStoreTest, WithoutIniFolderTheSaveFailsAndCreatesNothing) {
  EXPECT_EQ(Read("5"), 20046u);
  EXPECT_FALSE(Save("5", "300"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(ProfileStoreTest, OtherSectionsAndKeysAreKept) {
  dir_.WriteSettings("[Other]\r\n5=1\r\n[Tarvex]\r\n6=7\r\n");
  EXPECT_TRUE(Save("5", "65535"));
  EXPECT_EQ(dir_.ReadSettings(), "[Other]\r\n5=1\r\n[Tarvex]\r\n6=7\r\n5=65535\r\n");
}

// Other driver modules in a host write their own sections of this file
// through the same functions; the system serialises all of them.
TEST_F(ProfileStoreTest, ConcurrentSavesKeepEveryKey) {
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
}

TEST(ProfileStoreScope, AtomicReplacementAndOurOwnLockArePosixOnly) {
  GTEST_SKIP() << "The Windows build saves through WritePrivateProfileStringA, which rewrites "
                  "the file in place and serialises the writers itself: the POSIX store's "
                  "atomic replacement, its lock and its fault table are not in this build.";
}

}  // namespace
}  // namespace tarvex::platform
