// SPDX-License-Identifier: Apache-2.0
// The Linux store keeps the last file it read: a read of an unchanged file
// opens nothing, and any change to the file, or a different file at the same
// name, is seen at the next access.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "platform/testing.h"
#include "temp_dir.h"

namespace tarvex::platform {
namespace {

using testing::ActiveFileCalls;
using testing::SystemFileCalls;

int opens = 0;

uint32_t Read(const char* key) { return ReadProfileInt("Tarvex", key, 20046, kSettingsFilePath); }

// Past the file clock's last ticks, after which the store may trust what it
// read.
void LetTheFileAge() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// Overwrites the file's bytes without a new inode, keeping its size.
void RewriteInPlace(const std::string& bytes) {
  FILE* file = std::fopen("ini/PTZ.ini", "r+b");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

class ProfileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    opens = 0;
    ActiveFileCalls().open = [](const char* path, int flags, mode_t mode) {
      ++opens;
      return ::open(path, flags, mode);
    };
  }
  void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

  test::ScopedWorkDir dir_;
};

TEST_F(ProfileCacheTest, AnUnchangedFileIsReadOnce) {
  dir_.WriteSettings("[Tarvex]\r\n5=300\r\n6=400\r\n");
  LetTheFileAge();
  EXPECT_EQ(Read("5"), 300u);
  const int afterFirst = opens;
  EXPECT_EQ(Read("6"), 400u);
  EXPECT_EQ(Read("7"), 20046u);
  EXPECT_EQ(opens, afterFirst);
}

// One instant for the file times, and the wall clock `sinceChange` after
// it, as when a write, a read and a rewrite all fall within the file
// clock's last ticks: the file's status then tells the two versions apart
// by nothing, and only the rule that trusts no file changed within its last
// two ticks keeps the old bytes out.
timespec frozen{};
int64_t sinceChange = 0;

int FrozenTimes(struct stat* info, int result) {
  info->st_mtim = frozen;
  info->st_ctim = frozen;
  return result;
}

TEST_F(ProfileCacheTest, ARewriteOfTheSameSizeWithinTheLastTwoTicksIsSeen) {
  timespec res{};
  ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &res), 0);
  const int64_t tick = int64_t{res.tv_sec} * 1000000000 + res.tv_nsec;
  ActiveFileCalls().fstat = [](int fd, struct stat* info) {
    return FrozenTimes(info, ::fstat(fd, info));
  };
  ActiveFileCalls().lstat = [](const char* path, struct stat* info) {
    return FrozenTimes(info, ::lstat(path, info));
  };
  ActiveFileCalls().clock_gettime = [](clockid_t clock, timespec* now) {
    if (clock != CLOCK_REALTIME) return ::clock_gettime(clock, now);
    const int64_t at = int64_t{frozen.tv_sec} * 1000000000 + frozen.tv_nsec + sinceChange;
    now->tv_sec = static_cast<time_t>(at / 1000000000);
    now->tv_nsec = static_cast<long>(at % 1000000000);
    return 0;
  };
  for (const int64_t after : {int64_t{0}, tick * 3 / 2}) {
    SCOPED_TRACE(after);
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &frozen), 0);
    frozen.tv_nsec |= 1;  // a fine-grained file clock, not one of whole seconds
    sinceChange = after;
    dir_.WriteSettings("[Tarvex]\r\n5=111\r\n");
    EXPECT_EQ(Read("5"), 111u);
    RewriteInPlace("[Tarvex]\r\n5=222\r\n");
    EXPECT_EQ(Read("5"), 222u);
  }
}

// File times of whole seconds, as a file system with a coarse clock keeps
// them: a rewrite of the same size within that second changes nothing the
// store can see but the time itself, which only the age rule catches.
int SecondsOnly(struct stat* info, int result) {
  info->st_mtim.tv_nsec = 0;
  info->st_ctim.tv_nsec = 0;
  return result;
}

TEST_F(ProfileCacheTest, ARewriteWithinTheSameSecondOfACoarseFileSystemIsSeen) {
  ActiveFileCalls().fstat = [](int fd, struct stat* info) {
    return SecondsOnly(info, ::fstat(fd, info));
  };
  ActiveFileCalls().lstat = [](const char* path, struct stat* info) {
    return SecondsOnly(info, ::lstat(path, info));
  };
  dir_.WriteSettings("[Tarvex]\r\n5=111\r\n");
  LetTheFileAge();
  EXPECT_EQ(Read("5"), 111u);
  RewriteInPlace("[Tarvex]\r\n5=222\r\n");
  LetTheFileAge();
  EXPECT_EQ(Read("5"), 222u);
}

TEST_F(ProfileCacheTest, AnEditThatPutsTheOldTimesBackIsSeen) {
  dir_.WriteSettings("[Tarvex]\r\n5=111\r\n");
  LetTheFileAge();
  EXPECT_EQ(Read("5"), 111u);
  struct stat before {};
  ASSERT_EQ(::stat("ini/PTZ.ini", &before), 0);
  RewriteInPlace("[Tarvex]\r\n5=222\r\n");
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, "ini/PTZ.ini", times, 0), 0);
  LetTheFileAge();
  EXPECT_EQ(Read("5"), 222u);
}

TEST_F(ProfileCacheTest, AFileReplacedByAnotherIsSeen) {
  dir_.WriteSettings("[Tarvex]\r\n5=111\r\n");
  LetTheFileAge();
  EXPECT_EQ(Read("5"), 111u);
  {
    std::FILE* other = std::fopen("ini/new.ini", "wb");
    ASSERT_NE(other, nullptr);
    std::fputs("[Tarvex]\r\n5=222\r\n", other);
    std::fclose(other);
  }
  ASSERT_EQ(std::rename("ini/new.ini", "ini/PTZ.ini"), 0);
  EXPECT_EQ(Read("5"), 222u);
  std::filesystem::remove("ini/PTZ.ini");
  EXPECT_EQ(Read("5"), 20046u);
}

TEST_F(ProfileCacheTest, EachWorkingDirectoryHasItsOwnFile) {
  dir_.WriteSettings("[Tarvex]\r\n5=111\r\n");
  test::ScopedWorkDir other;  // now the working directory
  other.WriteSettings("[Tarvex]\r\n5=222\r\n");
  LetTheFileAge();
  EXPECT_EQ(Read("5"), 222u);
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(Read("5"), 111u);
  std::filesystem::current_path(other.path());
  EXPECT_EQ(Read("5"), 222u);
}

TEST_F(ProfileCacheTest, ASaveIsSeenByTheNextRead) {
  dir_.WriteSettings("[Other]\r\nx=1\r\n[Tarvex]\r\n5=111\r\n");
  LetTheFileAge();
  EXPECT_EQ(Read("5"), 111u);
  EXPECT_TRUE(WriteProfileString("Tarvex", "5", "333", kSettingsFilePath));
  EXPECT_EQ(Read("5"), 333u);
  EXPECT_TRUE(WriteProfileString("Tarvex", "6", "444", kSettingsFilePath));
  EXPECT_EQ(Read("5"), 333u);
  EXPECT_EQ(Read("6"), 444u);
  EXPECT_EQ(dir_.ReadSettings(), "[Other]\r\nx=1\r\n[Tarvex]\r\n5=333\r\n6=444\r\n");
}

// Many threads of one process read and save at once, sharing the store's
// kept file: each finds its own last save at once, and the file ends with
// every thread's last value. The ThreadSanitizer build (preset tsan) sees
// any access to the kept file that the store's mutex does not cover.
TEST_F(ProfileCacheTest, ManyThreadsReadingAndSavingShareTheKeptFile) {
  ActiveFileCalls() = SystemFileCalls();  // the open counter is not thread-safe
  dir_.WriteSettings("[Other]\r\nx=1\r\n[Tarvex]\r\n");
  constexpr int kThreads = 8;
  constexpr int kSavesEach = 40;
  std::atomic<int> misses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &misses] {
      const std::string key = std::to_string(100 + t);
      for (int n = 1; n <= kSavesEach; ++n) {
        WriteProfileString("Tarvex", key.c_str(), std::to_string(n).c_str(), kSettingsFilePath);
        if (Read(key.c_str()) != static_cast<uint32_t>(n)) ++misses;
        Read("100");  // another thread's key, from the kept file
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(misses.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(Read(std::to_string(100 + t).c_str()), static_cast<uint32_t>(kSavesEach)) << t;
  }
  EXPECT_EQ(dir_.ReadSettings().rfind("[Other]\r\nx=1\r\n", 0), 0u);
}

}  // namespace
}  // namespace tarvex::platform
