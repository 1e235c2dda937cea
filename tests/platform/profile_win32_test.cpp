// SPDX-License-Identifier: Apache-2.0
// The Windows settings store: the system's own GetPrivateProfileIntA and
// WritePrivateProfileStringA, on real files in a fresh folder per test.
//
// The Linux store's own guarantees (a save replaces the file through a new
// one, its writers are serialised by a lock of ours, its system calls can be
// made to fail) belong to code this build does not contain: here the system
// functions do the saving, truncating the file in place, and serialise the
// writers of the process themselves, ours and other modules' alike. What
// every store guarantees is in profile_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  EXPECT_EQ(Read("5"), 300u);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "ini" / "PTZ.ini"));
}

TEST(ProfileStoreScope, AtomicReplacementAndOurOwnLockAreLinuxOnly) {
  GTEST_SKIP() << "The Windows build saves through WritePrivateProfileStringA, which rewrites "
                  "the file in place and serialises the writers itself: the Linux store's "
                  "atomic replacement, its lock and its fault table are not in this build.";
}

}  // namespace
}  // namespace tarvex::platform
