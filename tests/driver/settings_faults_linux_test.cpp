// SPDX-License-Identifier: Apache-2.0
// The driver against a settings store that fails: faults that root does not
// see are made through the store's system-call table. In every case the
// driver keeps working, the speed set by code 160 stays in force in memory
// and goes into the frames, nothing crashes, and a save that fails leaves
// the old file whole. A process killed in the middle of a save leaves the
// old file or the new one, never a mix.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/ptz_drv.h"
#include "frame_recorder.h"
#include "platform/testing.h"
#include "temp_dir.h"

namespace tarvex {
namespace {

using platform::testing::ActiveFileCalls;
using platform::testing::FileCalls;
using platform::testing::SystemFileCalls;
using test::FrameRecorder;

const std::string kBefore = "[Other]\r\nx=y\r\n\r\n[Tarvex]\r\n5=300\r\n6=400\r\n";

// What a folder holds: a save leaves nothing of its own there.
std::vector<std::string> NamesIn(const char* folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class SettingsFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { FrameRecorder::Take(); }
  void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

  CXDrv* Create(unsigned id = 5) {
    CXDrv* driver = nullptr;
    FactroyCXDrv(&driver, id, 0, FrameRecorder::Send, 0);
    driver->SetAddress(1, 0x17, 0);
    return driver;
  }
  static uint16_t SpeedOf(CXDrv* driver) { return *static_cast<uint16_t*>(driver->GetParam(1, 0)); }

  // Moves, sets speed 0x6432 (code 160 re-sends the move at that speed),
  // moves again: the driver works whatever the save did.
  static void SetSpeedWhileMoving(CXDrv* driver) {
    FrameRecorder::Take();
    EXPECT_EQ(driver->Control(1, nullptr, 0), 0);
    unsigned char speed[2] = {0x32, 0x64};
    EXPECT_EQ(driver->Control(160, speed, 2), 0);
    EXPECT_EQ(SpeedOf(driver), 0x6432);
    EXPECT_EQ(driver->Control(1, nullptr, 0), 0);
    auto sent = FrameRecorder::Take();
    ASSERT_EQ(sent.size(), 3u);
    const std::array<unsigned char, 7> moveAt6432 = {0xEB, 0x17, 0x80, 0x04, 0x1F, 0x3F, 0xF9};
    EXPECT_EQ(sent[1].bytes, moveAt6432);
    EXPECT_EQ(sent[2].bytes, moveAt6432);
  }

  test::ScopedWorkDir dir_;
};

// One fault in one system call, made for every save.
struct Fault {
  const char* name;
  void (*inject)(FileCalls& calls);
  bool saveLands;  // the store finds another way and the new value is kept
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

int Fail(int error) {
  errno = error;
  return -1;
}

const Fault kFaults[] = {
    {"DiskFull",
     [](FileCalls& c) {
       c.write = [](int, const void*, size_t) -> ssize_t { return Fail(ENOSPC); };
     },
     false},
    {"DiskFullWhenCreatingTheNewFile",
     [](FileCalls& c) {
       c.open = [](const char* path, int flags, mode_t mode) {
         return (flags & O_CREAT) ? Fail(ENOSPC) : ::open(path, flags, mode);
       };
     },
     false},
    // A read-only ini/ with a writable PTZ.ini: the file takes the new
    // contents in place, as the system's own function would.
    {"ReadOnlyIniFolder",
     [](FileCalls& c) {
       c.open = [](const char* path, int flags, mode_t mode) {
         return (flags & O_CREAT) ? Fail(EACCES) : ::open(path, flags, mode);
       };
     },
     true},
    {"ReadOnlyIniFolderAndFile",
     [](FileCalls& c) {
       c.open = [](const char* path, int flags, mode_t mode) {
         return (flags & (O_CREAT | O_WRONLY | O_RDWR)) ? Fail(EACCES) : ::open(path, flags, mode);
       };
     },
     false},
    {"FlushFails", [](FileCalls& c) { c.fsync = [](int) { return Fail(EIO); }; }, false},
    {"RenameFails",
     [](FileCalls& c) { c.rename = [](const char*, const char*) { return Fail(EIO); }; }, false},
};

class SettingsSaveFaultTest : public SettingsFaultTest,
                              public ::testing::WithParamInterface<Fault> {};

TEST_P(SettingsSaveFaultTest, DriverKeepsWorkingAndTheFileStaysWhole) {
  dir_.WriteSettings(kBefore);
  CXDrv* driver = Create();
  EXPECT_EQ(SpeedOf(driver), 300);
  GetParam().inject(ActiveFileCalls());
  SetSpeedWhileMoving(driver);
  // A second driver of the same camera reads what the file holds now.
  CXDrv* later = Create();
  ActiveFileCalls() = SystemFileCalls();
  if (GetParam().saveLands) {
    EXPECT_EQ(SpeedOf(later), 0x6432);
    EXPECT_EQ(dir_.ReadSettings(), "[Other]\r\nx=y\r\n\r\n[Tarvex]\r\n5=25650\r\n6=400\r\n");
  } else {
    EXPECT_EQ(SpeedOf(later), 300);
    EXPECT_EQ(dir_.ReadSettings(), kBefore);
  }
  EXPECT_EQ(NamesIn("ini"), std::vector<std::string>{"PTZ.ini"});
  later->Release();
  driver->Release();
}

INSTANTIATE_TEST_SUITE_P(Faults, SettingsSaveFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFaultTest, PtzIniThatIsADirectory) {
  dir_.MakeIni();
  std::filesystem::create_directory("ini/PTZ.ini");
  CXDrv* driver = Create();
  EXPECT_EQ(SpeedOf(driver), 20046);
  SetSpeedWhileMoving(driver);
  EXPECT_TRUE(std::filesystem::is_directory("ini/PTZ.ini"));
  driver->Release();
}

TEST_F(SettingsFaultTest, FileThatVanishesBetweenTwoSaves) {
  dir_.WriteSettings(kBefore);
  CXDrv* driver = Create();
  unsigned char first[2] = {0x10, 0x00};
  EXPECT_EQ(driver->Control(160, first, 2), 0);
  // Let the store trust what it holds, then take the file away under it.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  CXDrv* reader = Create(6);
  EXPECT_EQ(SpeedOf(reader), 400);
  std::filesystem::remove("ini/PTZ.ini");
  SetSpeedWhileMoving(driver);
  // Nothing of the vanished file comes back: the new file holds the one key.
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=25650\r\n");
  reader->Release();
  driver->Release();
}

TEST_F(SettingsFaultTest, HugeFile) {
  // 40 MB of another section before ours.
  std::string huge = "[Other]\r\n";
  const std::string line = "some.long.key.name.of.another.module=" + std::string(60, 'v') + "\r\n";
  while (huge.size() < 40u << 20) huge += line;
  huge += "[Tarvex]\r\n5=300\r\n";
  dir_.WriteSettings(huge);
  CXDrv* driver = Create();
  EXPECT_EQ(SpeedOf(driver), 300);
  SetSpeedWhileMoving(driver);
  const std::string after = dir_.ReadSettings();
  ASSERT_EQ(after.size(), huge.size() + 2);
  EXPECT_EQ(after.compare(0, huge.size() - 7, huge, 0, huge.size() - 7), 0);
  EXPECT_EQ(after.substr(after.size() - 9), "5=25650\r\n");
  driver->Release();
}

TEST_F(SettingsFaultTest, FileWithNulBytes) {
  const std::string withNul("[Other]\r\nx=a\0b\r\n[Tarvex]\r\n5=300\r\n6\0junk=9\r\n", 44);
  dir_.WriteSettings(withNul);
  CXDrv* driver = Create();
  EXPECT_EQ(SpeedOf(driver), 300);
  CXDrv* six = Create(6);
  EXPECT_EQ(SpeedOf(six), 9);  // a name ends at its NUL
  six->Release();
  SetSpeedWhileMoving(driver);
  const std::string want("[Other]\r\nx=a\0b\r\n[Tarvex]\r\n5=25650\r\n6\0junk=9\r\n", 46);
  EXPECT_EQ(dir_.ReadSettings(), want);
  driver->Release();
}

std::string ContentOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Code 160 during a move: with the save lock free the save comes first and
// then the move at its new speed; when another saver holds the lock (anyone
// who can read the folder can), the move goes out before the save waits, so
// that the camera does not keep its old speed for the wait's 3 s.
std::vector<test::SentFrame> sentBeforeTheSave;
int64_t fakeNow = 0;

TEST_F(SettingsFaultTest, TheNewSpeedOfAMoveDoesNotWaitForAnotherSaver) {
  dir_.WriteSettings(kBefore);
  CXDrv* driver = Create();
  const std::array<unsigned char, 7> moveAt6432 = {0xEB, 0x17, 0x80, 0x04, 0x1F, 0x3F, 0xF9};
  unsigned char speed[2] = {0x32, 0x64};
  for (const bool lockHeld : {false, true}) {
    SCOPED_TRACE(lockHeld ? "lock held" : "lock free");
    dir_.WriteSettings(kBefore);
    // Written long ago: a save does not wait for the file to be quiet.
    const timespec past[2] = {{::time(nullptr) - 10, 0}, {::time(nullptr) - 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "ini/PTZ.ini", past, 0), 0);
    const int other = ::open("ini", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    if (lockHeld) {
      ASSERT_EQ(::flock(other, LOCK_EX), 0);
    }
    // The frames sent before the save's first pause or its rename, and a
    // clock that each pause moves on, so that the 3 s wait takes none.
    sentBeforeTheSave.clear();
    fakeNow = 0;
    FileCalls& calls = ActiveFileCalls();
    calls.clock_gettime = [](clockid_t clock, timespec* now) {
      if (clock != CLOCK_MONOTONIC) return ::clock_gettime(clock, now);
      *now = timespec{static_cast<time_t>(fakeNow / 1000000000),
                      static_cast<long>(fakeNow % 1000000000)};
      return 0;
    };
    calls.nanosleep = [](const timespec* duration, timespec*) {
      if (fakeNow == 0) sentBeforeTheSave = FrameRecorder::Take();
      fakeNow += int64_t{duration->tv_sec} * 1000000000 + duration->tv_nsec;
      return 0;
    };
    calls.rename = [](const char* from, const char* to) {
      sentBeforeTheSave = FrameRecorder::Take();
      return ::rename(from, to);
    };
    FrameRecorder::Take();
    ASSERT_EQ(driver->Control(1, nullptr, 0), 0);
    EXPECT_EQ(driver->Control(160, speed, 2), 0);
    ActiveFileCalls() = SystemFileCalls();
    ::close(other);
    const std::vector<test::SentFrame> after = FrameRecorder::Take();
    ASSERT_EQ(sentBeforeTheSave.size() + after.size(), 2u);
    EXPECT_EQ(sentBeforeTheSave.size(), lockHeld ? 2u : 1u);
    EXPECT_EQ((lockHeld ? sentBeforeTheSave.back() : after.back()).bytes, moveAt6432);
    EXPECT_EQ(dir_.ReadSettings().find("5=25650") != std::string::npos, !lockHeld)
        << "a save that could not have the lock in time is not made";
  }
  driver->Release();
}

// Another program edits the file the ordinary way and takes no lock: it
// reads the file, changes its own key, truncates the file and writes it
// back, again and again. Meanwhile a driver saves and drivers are
// created. No creation reads the default for a key that every writer keeps
// and no save drops the other program's section; a save may fail (the file
// changed under each of its tries), leaving the file to the other program.
TEST_F(SettingsFaultTest, AnEditorThatTakesNoLockLosesNothingToTheDrivers) {
  dir_.WriteSettings("[Other]\r\nx=0\r\n[Tarvex]\r\n7=1234\r\n");
  std::atomic<bool> stop{false};
  std::atomic<int> dropped{0};
  std::thread editor([&] {
    for (int n = 1; !stop; ++n) {
      std::string text = ContentOf("ini/PTZ.ini");
      const size_t x = text.find("[Other]\r\nx=");
      if (x == std::string::npos || text.find("7=1234\r\n") == std::string::npos) {
        ++dropped;
        continue;
      }
      const size_t value = x + 11;
      text.replace(value, text.find('\r', value) - value, std::to_string(n));
      const int fd = ::open("ini/PTZ.ini", O_WRONLY | O_TRUNC);
      if (fd < 0) continue;
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ++dropped;
      ::close(fd);
      // An editor leaves its file whole for a while between two saves.
      // Back to back on a busy disk, the file would be empty nearly all the
      // time (each truncation waits for the last write to reach the disk),
      // and no reader could ever find the keys in it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  CXDrv* saver = Create(5);
  int defaults = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
    unsigned char speed[2] = {static_cast<unsigned char>(n), 1};
    saver->Control(160, speed, 2);
    CXDrv* reader = Create(7);
    defaults += SpeedOf(reader) != 1234;
    reader->Release();
  }
  stop = true;
  editor.join();
  EXPECT_EQ(defaults, 0);
  EXPECT_EQ(dropped.load(), 0);
  // With the other program gone, the next save lands beside its section.
  unsigned char speed[2] = {0x34, 0x12};
  EXPECT_EQ(saver->Control(160, speed, 2), 0);
  saver->Release();
  const std::string after = dir_.ReadSettings();
  EXPECT_EQ(after.compare(0, 11, "[Other]\r\nx="), 0) << after;
  EXPECT_NE(after.find("7=1234\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("5=4660\r\n"), std::string::npos) << after;
}

// Kills a child process at one point of a save of key 5 = `speed` and gives
// the file it leaves behind.
std::string FileAfterACrash(void (*inject)(FileCalls&), uint16_t speed) {
  const pid_t child = ::fork();
  if (child == 0) {
    inject(ActiveFileCalls());
    CXDrv* driver = nullptr;
    FactroyCXDrv(&driver, 5, 0, FrameRecorder::Send, 0);
    unsigned char bytes[2] = {static_cast<unsigned char>(speed & 0xFF),
                              static_cast<unsigned char>(speed >> 8)};
    driver->Control(160, bytes, 2);
    ::_exit(3);  // the save ran to its end: the crash point was not reached
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the crash point was not reached";
  std::ifstream in("ini/PTZ.ini", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kAfter = "[Other]\r\nx=y\r\n\r\n[Tarvex]\r\n5=25650\r\n6=400\r\n";
// The same keys in a file that a save of 300 makes shorter, and whose last
// line has no line end: a stray byte of the old file would join 6's value.
const std::string kLongNoFinalBreak = "[Other]\r\nx=y\r\n\r\n[Tarvex]\r\n5=25650\r\n6=400";
const std::string kShortNoFinalBreak = "[Other]\r\nx=y\r\n\r\n[Tarvex]\r\n5=300\r\n6=400";

struct CrashPoint {
  const char* name;
  void (*inject)(FileCalls& calls);
  bool hardLinked;  // so the save rewrites the file in place
  const std::string* before;
  uint16_t speed;  // saved for camera 5
  const std::string* after;
  // Blanks may follow `after`: the new contents are down, the file not yet
  // cut to their end.
  bool blanksMayFollow;
};

void PrintTo(const CrashPoint& point, std::ostream* os) { *os << point.name; }

const CrashPoint kCrashPoints[] = {
    {"HalfWayThroughTheWrite",
     [](FileCalls& c) {
       c.write = [](int fd, const void* data, size_t size) -> ssize_t {
         ::write(fd, data, size / 2);
         ::_exit(0);
       };
     },
     false, &kBefore, 25650, &kBefore, false},
    {"BeforeTheFlush", [](FileCalls& c) { c.fsync = [](int) -> int { ::_exit(0); }; }, false,
     &kBefore, 25650, &kBefore, false},
    {"BetweenWritingAndRenaming",
     [](FileCalls& c) { c.rename = [](const char*, const char*) -> int { ::_exit(0); }; }, false,
     &kBefore, 25650, &kBefore, false},
    {"RightAfterTheRename",
     [](FileCalls& c) {
       c.rename = [](const char* from, const char* to) -> int {
         ::rename(from, to);
         ::_exit(0);
       };
     },
     false, &kBefore, 25650, &kAfter, false},
    // The room for the longer contents is claimed, the size not yet changed.
    {"InPlaceRightAfterClaimingTheRoom",
     [](FileCalls& c) {
       c.reserve = [](int fd, off_t offset, off_t length) -> int {
         SystemFileCalls().reserve(fd, offset, length);
         ::_exit(0);
       };
     },
     true, &kBefore, 25650, &kBefore, false},
    // The shorter contents are written over the old, the file not yet cut.
    {"InPlaceShorterBetweenTheWriteAndTheCut",
     [](FileCalls& c) { c.ftruncate = [](int, off_t) -> int { ::_exit(0); }; }, true,
     &kLongNoFinalBreak, 300, &kShortNoFinalBreak, true},
};

bool OnlyBlanks(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

class SettingsCrashTest : public SettingsFaultTest,
                          public ::testing::WithParamInterface<CrashPoint> {};

TEST_P(SettingsCrashTest, LeavesTheOldFileOrTheNewOneWhole) {
  const CrashPoint& point = GetParam();
  dir_.WriteSettings(*point.before);
  std::vector<std::string> names = {"PTZ.ini"};
  if (point.hardLinked) {
    ASSERT_EQ(::link("ini/PTZ.ini", "ini/other-name.ini"), 0);
    names.push_back("other-name.ini");
  }
  const std::string left = FileAfterACrash(point.inject, point.speed);
  const std::string& want = *point.after;
  if (point.blanksMayFollow) {
    EXPECT_EQ(left.compare(0, want.size(), want), 0) << left;
    EXPECT_TRUE(left.size() >= want.size() && OnlyBlanks(left.substr(want.size()))) << left;
  } else {
    EXPECT_EQ(left, want);
  }
  // The driver of a later run reads every key as the crash left it, and its
  // first save removes whatever the crashed one left and changes nothing
  // else.
  const uint16_t five = point.after == point.before ? 300 : point.speed;
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "after a later save" : "after the crash");
    CXDrv* driver = Create();
    CXDrv* six = Create(6);
    EXPECT_EQ(SpeedOf(driver), saved ? 1 : five);
    EXPECT_EQ(SpeedOf(six), 400);
    six->Release();
    unsigned char speed[2] = {0x01, 0x00};
    if (!saved) {
      EXPECT_EQ(driver->Control(160, speed, 2), 0);
    }
    driver->Release();
  }
  EXPECT_EQ(dir_.ReadSettings().compare(0, 14, "[Other]\r\nx=y\r\n"), 0) << dir_.ReadSettings();
  std::vector<std::string> files = NamesIn("ini");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, names);
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, SettingsCrashTest, ::testing::ValuesIn(kCrashPoints),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
