// SPDX-License-Identifier: Apache-2.0
// The Linux settings store on real files in a fresh folder per test, with the
// faults that root does not see made through the system-call table.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/file_lock.h"
#include "platform/profile.h"
#include "platform/testing.h"
#include "temp_dir.h"

namespace tarvex::platform {
namespace {

using testing::ActiveFileCalls;
using testing::FileCalls;
using testing::SystemFileCalls;

constexpr const char* kPath = kSettingsFilePath;
constexpr int32_t kFallback = 20046;

uint32_t Read(const char* key) { return ReadProfileInt("Tarvex", key, kFallback, kPath); }
bool Save(const char* key, const char* value) {
  return WriteProfileString("Tarvex", key, value, kPath);
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// What a folder holds: a save leaves nothing of its own there.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

class ProfileStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

  test::ScopedWorkDir dir_;
};

TEST_F(ProfileStoreTest, NewFileIsExactlyWhatWindowsWritesWithPlainCreationMode) {
  dir_.MakeIni();
  mode_t previous = ::umask(022);
  EXPECT_TRUE(Save("5", "300"));
  ::umask(previous);
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=300\r\n");
  EXPECT_EQ(StatOf(kPath).st_mode & 07777, 0644u);
  EXPECT_EQ(Read("5"), 300u);
}

TEST_F(ProfileStoreTest, SaveRenamesANewFileOverTheOldAndLeavesNoTemporary) {
  dir_.WriteSettings("; cameras\n[Other]\nx = y\n\n[Tarvex]\n5=1\n");
  // Held open, the old file keeps its inode and shows it was never written.
  int old = ::open(kPath, O_RDONLY);
  ASSERT_GE(old, 0);
  EXPECT_TRUE(Save("5", "300"));
  EXPECT_TRUE(Save("6", "7"));
  struct stat oldInfo {};
  ASSERT_EQ(::fstat(old, &oldInfo), 0);
  EXPECT_NE(StatOf(kPath).st_ino, oldInfo.st_ino);
  char oldBytes[64] = {};
  EXPECT_EQ(::pread(old, oldBytes, sizeof oldBytes, 0), 38);
  EXPECT_STREQ(oldBytes, "; cameras\n[Other]\nx = y\n\n[Tarvex]\n5=1\n");
  ::close(old);
  EXPECT_EQ(dir_.ReadSettings(), "; cameras\n[Other]\nx = y\n\n[Tarvex]\n5=300\n6=7\n");
  EXPECT_EQ(NamesIn("ini"), std::vector<std::string>{"PTZ.ini"});
}

// A save's flushes and its rename as the store makes them, by the path
// each descriptor was opened on.
std::vector<std::string> saveCalls;
std::map<int, std::string> openedPaths;

void RecordFlushesAndRenames(FileCalls& calls) {
  saveCalls.clear();
  openedPaths.clear();
  calls.open = [](const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0) openedPaths[fd] = path;
    return fd;
  };
  calls.fsync = [](int fd) {
    saveCalls.push_back("fsync " + openedPaths[fd]);
    return ::fsync(fd);
  };
  calls.rename = [](const char* from, const char* to) {
    saveCalls.push_back(std::string("rename ") + to);
    return ::rename(from, to);
  };
}

// The new contents reach the disk before the name moves to them, and the
// folder after: without its flush a crash could bring the old name back.
TEST_F(ProfileStoreTest, SaveFlushesTheFileThenRenamesThenFlushesTheFolder) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an old file" : "a new file");
    if (existing) {
      dir_.WriteSettings("[Tarvex]\r\n5=1\r\n");
    } else {
      dir_.MakeIni();
    }
    RecordFlushesAndRenames(ActiveFileCalls());
    EXPECT_TRUE(Save("5", "300"));
    ActiveFileCalls() = SystemFileCalls();
    const std::string folder = (std::filesystem::current_path() / "ini").string();
    ASSERT_EQ(saveCalls.size(), 3u);
    EXPECT_EQ(saveCalls[0].rfind("fsync " + folder + "/.PTZ.ini.", 0), 0u)
        << "the new file first: " << saveCalls[0];
    EXPECT_EQ(saveCalls[1], "rename " + folder + "/PTZ.ini");
    EXPECT_EQ(saveCalls[2], "fsync " + folder);
    std::filesystem::remove_all("ini");
  }
}

TEST_F(ProfileStoreTest, SavingTheHeldValueDoesNotTouchTheFile) {
  dir_.WriteSettings("[Tarvex]\n5 = 300\n");
  struct stat before = StatOf(kPath);
  ActiveFileCalls().open = [](const char* path, int flags, mode_t mode) -> int {
    if ((flags & O_ACCMODE) == O_RDONLY) return ::open(path, flags, mode);
    ADD_FAILURE() << "opened for writing: " << path;
    errno = EACCES;
    return -1;
  };
  EXPECT_TRUE(Save("5", "300"));
  EXPECT_EQ(StatOf(kPath).st_ino, before.st_ino);
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\n5 = 300\n");
}

TEST_F(ProfileStoreTest, PermissionBitsAreKept) {
  for (mode_t mode : {0600, 0640, 0664, 0644, 0755, 0200, 02664, 04755, 01666}) {
    SCOPED_TRACE(mode);
    dir_.WriteSettings("[Tarvex]\n5=1\n");
    ASSERT_EQ(::chmod(kPath, mode), 0);
    EXPECT_TRUE(Save("5", std::to_string(mode).c_str()));
    EXPECT_EQ(StatOf(kPath).st_mode & 07777, mode);
    EXPECT_EQ(Read("5"), mode);
  }
}

// No write bit at all marks the file read-only, as the read-only attribute
// does on Windows: even root (these tests) leaves it as it is.
TEST_F(ProfileStoreTest, ReadOnlyFileIsNotSaved) {
  for (mode_t mode : {0444, 0400, 0000}) {
    SCOPED_TRACE(mode);
    dir_.WriteSettings("[Tarvex]\r\n5=1\r\n");
    ASSERT_EQ(::chmod(kPath, mode), 0);
    const ino_t before = StatOf(kPath).st_ino;
    EXPECT_FALSE(Save("5", "300"));
    EXPECT_TRUE(Save("5", "1")) << "an unchanged value needs no write";
    EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=1\r\n");
    EXPECT_EQ(StatOf(kPath).st_ino, before);
    EXPECT_EQ(StatOf(kPath).st_mode & 07777, mode);
  }
}

TEST_F(ProfileStoreTest, SymbolicLinksHaveTheirTargetReplaced) {
  dir_.MakeIni();
  ASSERT_EQ(::mkdir("shared", 0755), 0);
  std::string absolute = (dir_.path() / "shared" / "real.ini").string();
  // ini/PTZ.ini -> ../shared/hop.ini (relative) -> <absolute>/shared/real.ini
  ASSERT_EQ(::symlink(absolute.c_str(), "shared/hop.ini"), 0);
  ASSERT_EQ(::symlink("../shared/hop.ini", kPath), 0);
  std::ofstream("shared/real.ini", std::ios::binary) << "[Tarvex]\r\n5=1\r\n";

  EXPECT_TRUE(Save("5", "300"));
  EXPECT_TRUE(S_ISLNK(StatOf(kPath).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf("shared/hop.ini").st_mode));
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=300\r\n");
  EXPECT_EQ(NamesIn("shared").size(), 2u);
  EXPECT_EQ(NamesIn("ini").size(), 1u);
}

TEST_F(ProfileStoreTest, DanglingLinkGetsItsTargetCreated) {
  dir_.MakeIni();
  ASSERT_EQ(::symlink("elsewhere.ini", kPath), 0);
  EXPECT_TRUE(Save("5", "300"));
  EXPECT_TRUE(S_ISLNK(StatOf(kPath).st_mode));
  EXPECT_EQ(Read("5"), 300u);
  EXPECT_TRUE(S_ISREG(StatOf("ini/elsewhere.ini").st_mode));
}

// A link in a shared sticky ini/ (mode 1777) is followed as the kernel
// follows one there: when its owner is the follower (root, these tests) or
// the folder's owner. Another user's link, made with setpriv as that user,
// would otherwise have a root host write a file of that user's choosing,
// or make one in a folder only root may write.
struct StickyLink {
  const char* name;
  uid_t folderOwner;
  uid_t linkOwner;
  const char* target;  // from ini/
  bool followed;
};

void PrintTo(const StickyLink& row, std::ostream* os) { *os << row.name; }

const StickyLink kStickyLinks[] = {
    {"AnotherUsersLinkToRootsFile", 0, 1001, "../private/root.ini", false},
    {"AnotherUsersLinkToANewNameInRootsFolder", 0, 1001, "../private/new.ini", false},
    {"TheFollowersOwnLink", 0, 0, "../private/root.ini", true},
    {"TheFolderOwnersLink", 1001, 1001, "../private/root.ini", true},
};

class StickyLinkTest : public ProfileStoreTest, public ::testing::WithParamInterface<StickyLink> {};

TEST_P(StickyLinkTest, IsFollowedOnlyWhereTheKernelWould) {
  const StickyLink& row = GetParam();
  const std::string before = "[Tarvex]\r\n5=1\r\n";
  ASSERT_EQ(::chmod(".", 0755), 0);
  dir_.MakeIni();
  ASSERT_EQ(::chown("ini", row.folderOwner, row.folderOwner), 0);
  ASSERT_EQ(::chmod("ini", 01777), 0);
  ASSERT_EQ(::mkdir("private", 0700), 0);
  std::ofstream("private/root.ini", std::ios::binary) << before;
  ASSERT_EQ(::chmod("private/root.ini", 0600), 0);
  const std::string link = std::string("setpriv --reuid=") + std::to_string(row.linkOwner) +
                           " --regid=" + std::to_string(row.linkOwner) + " --clear-groups ln -s " +
                           row.target + " " + kPath;
  ASSERT_EQ(std::system(link.c_str()), 0) << link;
  ASSERT_EQ(StatOf(kPath).st_uid, row.linkOwner);

  EXPECT_EQ(Save("5", "300"), row.followed);
  // A read through a link that is not followed finds nothing, as the
  // kernel's own open would.
  EXPECT_EQ(Read("5"), row.followed ? 300u : static_cast<uint32_t>(kFallback));
  std::ifstream in("private/root.ini", std::ios::binary);
  const std::string root{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(root, row.followed ? "[Tarvex]\r\n5=300\r\n" : before);
  EXPECT_FALSE(std::filesystem::exists("private/new.ini"));
  EXPECT_EQ(NamesIn("ini").size(), 1u) << "nothing made beside the link";
}

INSTANTIATE_TEST_SUITE_P(Owners, StickyLinkTest, ::testing::ValuesIn(kStickyLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose last line is the start of a section header is one another
// program has not finished writing: it is never saved over, and the save
// fails once its tries are spent, leaving the file as that program has it.
TEST_F(ProfileStoreTest, AFileCutOffInASectionHeaderIsNotSavedOver) {
  const std::string cut = "[Tarvex]\r\n5=1\r\n[Oth";
  dir_.WriteSettings(cut);
  EXPECT_FALSE(Save("5", "300"));
  EXPECT_EQ(dir_.ReadSettings(), cut);
}

// What a folder without write permission does to an unprivileged process.
int OpenNoNewFiles(const char* path, int flags, mode_t mode) {
  if (flags & O_CREAT) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}

TEST_F(ProfileStoreTest, FolderThatTakesNoNewFileFallsBackToRewritingInPlace) {
  dir_.WriteSettings("[Tarvex]\n5=65535\n6=1\n");
  ::chmod(kPath, 0640);
  ino_t before = StatOf(kPath).st_ino;
  ActiveFileCalls().open = OpenNoNewFiles;
  EXPECT_TRUE(Save("5", "2"));  // shorter: the rest is cut off
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\n5=2\n6=1\n");
  EXPECT_TRUE(Save("7", "70000"));  // longer
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\n5=2\n6=1\n7=70000\n");
  EXPECT_EQ(StatOf(kPath).st_ino, before);
  EXPECT_EQ(StatOf(kPath).st_mode & 07777, 0640u);
  EXPECT_EQ(NamesIn("ini").size(), 1u);
}

TEST_F(ProfileStoreTest, RenameRefusedFallsBackToRewritingInPlace) {
  dir_.WriteSettings("[Tarvex]\n5=1\n");
  ActiveFileCalls().rename = [](const char*, const char*) {
    errno = EPERM;  // a sticky folder and a file of another owner
    return -1;
  };
  EXPECT_TRUE(Save("5", "300"));
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\n5=300\n");
  EXPECT_EQ(NamesIn("ini").size(), 1u);
}

TEST_F(ProfileStoreTest, ModeThatCannotBeCopiedFallsBackToRewritingInPlace) {
  dir_.WriteSettings("[Tarvex]\n5=1\n");
  ::chmod(kPath, 0604);
  ActiveFileCalls().fchmod = [](int, mode_t) {
    errno = EPERM;
    return -1;
  };
  EXPECT_TRUE(Save("5", "300"));
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\n5=300\n");
  EXPECT_EQ(StatOf(kPath).st_mode & 07777, 0604u);
}

TEST_F(ProfileStoreTest, NoNewFileIsMadeInPlace) {
  dir_.MakeIni();
  ActiveFileCalls().open = OpenNoNewFiles;
  EXPECT_FALSE(Save("5", "300"));
  EXPECT_FALSE(dir_.SettingsExist());
}

TEST_F(ProfileStoreTest, ShortWritesAndInterruptionsAreCarriedOn) {
  dir_.WriteSettings("[Tarvex]\n5=1\n");
  ActiveFileCalls().write = [](int fd, const void* data, size_t size) -> ssize_t {
    static bool interrupt = false;
    interrupt = !interrupt;
    if (interrupt) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, size < 3 ? size : 3);
  };
  EXPECT_TRUE(Save("12345678901234567890", "65535"));
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\n5=1\n12345678901234567890=65535\n");
}

// A save that fails at one step: false, the old file whole, no temporary.
struct Fault {
  const char* name;
  void (*inject)(FileCalls& calls);
  bool inPlace;  // the folder takes no new file, so the fallback runs
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

const Fault kFaults[] = {
    {"DiskFullOnFirstWrite",
     [](FileCalls& c) {
       c.write = [](int, const void*, size_t) -> ssize_t {
         errno = ENOSPC;
         return -1;
       };
     },
     false},
    {"DiskFullHalfWay",
     [](FileCalls& c) {
       c.write = [](int fd, const void* data, size_t size) -> ssize_t {
         static int calls = 0;
         if (++calls % 2 == 0) {
           errno = ENOSPC;
           return -1;
         }
         return ::write(fd, data, size / 2);
       };
     },
     false},
    {"WriteReturnsZero",
     [](FileCalls& c) { c.write = [](int, const void*, size_t) -> ssize_t { return 0; }; }, false},
    {"FsyncFails",
     [](FileCalls& c) {
       c.fsync = [](int) {
         errno = EIO;
         return -1;
       };
     },
     false},
    {"CloseReportsError",
     [](FileCalls& c) {
       c.close = [](int fd) {
         ::close(fd);
         errno = EIO;
         return -1;
       };
     },
     false},
    {"RenameFails",
     [](FileCalls& c) {
       c.rename = [](const char*, const char*) {
         errno = EIO;
         return -1;
       };
     },
     false},
    {"NoRoomForTheFileBeside",
     [](FileCalls& c) {
       c.open = [](const char* path, int flags, mode_t mode) {
         if (flags & O_CREAT) {
           errno = ENOSPC;
           return -1;
         }
         return ::open(path, flags, mode);
       };
     },
     false},
    {"InPlaceNoRoomToGrow",
     [](FileCalls& c) {
       c.reserve = [](int, off_t, off_t) {
         errno = ENOSPC;
         return -1;
       };
     },
     true},
    {"ReadFails",
     [](FileCalls& c) {
       c.read = [](int, void*, size_t) -> ssize_t {
         errno = EIO;
         return -1;
       };
     },
     false},
    {"FileCannotBeOpenedForReading",
     [](FileCalls& c) {
       c.open = [](const char* path, int flags, mode_t mode) {
         if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY)) {
           errno = EACCES;
           return -1;
         }
         return ::open(path, flags, mode);
       };
     },
     false},
};

class ProfileStoreFaultTest : public ProfileStoreTest,
                              public ::testing::WithParamInterface<Fault> {};

TEST_P(ProfileStoreFaultTest, FailedSaveLeavesTheOldFileWhole) {
  const std::string before = "[Other]\r\nx=y\r\n[Tarvex]\r\n5=1\r\n6=2\r\n";
  dir_.WriteSettings(before);
  ActiveFileCalls() = SystemFileCalls();
  if (GetParam().inPlace) ActiveFileCalls().open = OpenNoNewFiles;
  GetParam().inject(ActiveFileCalls());
  EXPECT_FALSE(Save("5", "12345"));
  EXPECT_FALSE(Save("7", "12345"));
  ActiveFileCalls() = SystemFileCalls();
  EXPECT_EQ(dir_.ReadSettings(), before);
  EXPECT_EQ(NamesIn("ini"), std::vector<std::string>{"PTZ.ini"});
}

INSTANTIATE_TEST_SUITE_P(Faults, ProfileStoreFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileStoreTest, PtzIniThatIsADirectoryIsNeitherReadNorReplaced) {
  ASSERT_EQ(::mkdir("ini", 0755), 0);
  ASSERT_EQ(::mkdir(kPath, 0755), 0);
  EXPECT_EQ(Read("5"), 20046u);
  EXPECT_FALSE(Save("5", "300"));
  EXPECT_TRUE(S_ISDIR(StatOf(kPath).st_mode));
}

TEST_F(ProfileStoreTest, PtzIniThatIsAFifoIsNotWaitedOn) {
  ASSERT_EQ(::mkdir("ini", 0755), 0);
  ASSERT_EQ(::mkfifo(kPath, 0644), 0);
  EXPECT_EQ(Read("5"), 20046u);
  EXPECT_FALSE(Save("5", "300"));
}

TEST_F(ProfileStoreTest, Utf16FileStaysUtf16) {
  const std::string before("\xFF\xFE[\0T\0a\0r\0v\0e\0x\0]\0\r\0\n\0", 22);
  dir_.WriteSettings(before);
  EXPECT_TRUE(Save("5", "9"));
  EXPECT_EQ(dir_.ReadSettings(), before + std::string("5\0=\0009\0\r\0\n\0", 10));
  EXPECT_EQ(Read("5"), 9u);
}

// Time for the bounded waits, made to pass at once: each pause moves the
// monotonic clock on by its length.
int64_t fakeMonotonic = 0;

// The wall clock moves with it, from the real time at the switch: a file
// written just before counts as written just now.
int64_t fakeWallStart = 0;

void UseFakeClock(FileCalls& calls) {
  fakeMonotonic = 0;
  timespec wall{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  fakeWallStart = int64_t{wall.tv_sec} * 1000000000 + wall.tv_nsec;
  calls.clock_gettime = [](clockid_t clock, timespec* now) {
    if (clock != CLOCK_MONOTONIC && clock != CLOCK_REALTIME) return ::clock_gettime(clock, now);
    const int64_t at = fakeMonotonic + (clock == CLOCK_REALTIME ? fakeWallStart : 0);
    now->tv_sec = static_cast<time_t>(at / 1000000000);
    now->tv_nsec = static_cast<long>(at % 1000000000);
    return 0;
  };
  calls.nanosleep = [](const timespec* duration, timespec*) {
    fakeMonotonic += int64_t{duration->tv_sec} * 1000000000 + duration->tv_nsec;
    return 0;
  };
}

// The save lock is the settings file's folder: another open file
// description of it is, to flock, another process.
int HoldTheSaveLock() {
  int held = ::open("ini", O_RDONLY | O_DIRECTORY);
  EXPECT_GE(held, 0);
  EXPECT_EQ(::flock(held, LOCK_EX), 0);
  return held;
}

TEST_F(ProfileStoreTest, ALockHeldByAHungProcessFailsTheSaveAfterABoundedWait) {
  dir_.WriteSettings("[Tarvex]\r\n5=1\r\n");
  ASSERT_TRUE(Save("6", "2"));
  const std::string before = dir_.ReadSettings();
  const int hung = HoldTheSaveLock();
  UseFakeClock(ActiveFileCalls());
  EXPECT_FALSE(Save("5", "300"));
  EXPECT_GE(fakeMonotonic, posix::SaveLock::kMaxWait);
  EXPECT_LT(fakeMonotonic, posix::SaveLock::kMaxWait + 100000000);
  EXPECT_EQ(dir_.ReadSettings(), before);
  ::close(hung);
  EXPECT_TRUE(Save("5", "300"));
  EXPECT_EQ(Read("5"), 300u);
}

// Other savers that take the lock one after another, each save replacing
// the file (every 100 ms of the fake clock), until they stop at `stopAt`
// (never, for a stream of saves that does not end).
struct BusySavers {
  const char* name;
  int64_t stopAt;
  bool saved;
  int64_t waitedAtLeast;
};

// A failing row is named by its name, the same in every build.
void PrintTo(const BusySavers& c, std::ostream* os) { *os << c.name; }

constexpr int64_t kNever = INT64_MAX;
const BusySavers kBusySavers[] = {
    {"StopAfterTwiceTheHungWait", 2 * posix::SaveLock::kMaxWait, true,
     2 * posix::SaveLock::kMaxWait},
    {"NeverStop", kNever, false, posix::SaveLock::kMaxWaitWhileSaved},
};

int busyLock = -1;
int64_t busyStopAt = 0;
int64_t busyLastSave = 0;
int busySaves = 0;

void OtherSaversAtWork() {
  if (busyLock < 0) return;
  if (fakeMonotonic >= busyStopAt) {
    ::close(busyLock);
    busyLock = -1;
    return;
  }
  if (fakeMonotonic - busyLastSave < 100000000) return;
  busyLastSave = fakeMonotonic;
  const std::string text = "[Tarvex]\r\n5=1\r\n8=" + std::to_string(++busySaves) + "\r\n";
  std::ofstream("ini/other.ini", std::ios::binary) << text;
  ASSERT_EQ(::rename("ini/other.ini", kPath), 0);
}

class BusySaversTest : public ProfileStoreTest, public ::testing::WithParamInterface<BusySavers> {};

TEST_P(BusySaversTest, ASaveWaitsWhileOtherSavesGoOnAndGivesUpInTheEnd) {
  dir_.WriteSettings("[Tarvex]\r\n5=1\r\n");
  busyLock = HoldTheSaveLock();
  busyStopAt = GetParam().stopAt;
  busyLastSave = 0;
  busySaves = 0;
  UseFakeClock(ActiveFileCalls());
  ActiveFileCalls().nanosleep = [](const timespec* duration, timespec*) {
    fakeMonotonic += int64_t{duration->tv_sec} * 1000000000 + duration->tv_nsec;
    OtherSaversAtWork();
    return 0;
  };
  EXPECT_EQ(Save("6", "2"), GetParam().saved);
  EXPECT_GE(fakeMonotonic, GetParam().waitedAtLeast);
  EXPECT_LT(fakeMonotonic, posix::SaveLock::kMaxWaitWhileSaved + 100000000);
  if (busyLock >= 0) ::close(busyLock);
  busyLock = -1;
  ActiveFileCalls() = SystemFileCalls();
  const std::string last = "8=" + std::to_string(busySaves) + "\r\n";
  EXPECT_EQ(dir_.ReadSettings(),
            "[Tarvex]\r\n5=1\r\n" + last + (GetParam().saved ? "6=2\r\n" : ""));
}

INSTANTIATE_TEST_SUITE_P(Savers, BusySaversTest, ::testing::ValuesIn(kBusySavers),
                         [](const auto& info) { return std::string(info.param.name); });

// What must not wait (a move's new speed) is done before the save waits,
// and only then; the save goes on once the lock is free.
int beforeWaitCalls = 0;
int heldLock = -1;

void AgeTheFile() {
  const timespec past[2] = {{::time(nullptr) - 10, 0}, {::time(nullptr) - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, kPath, past, 0), 0);
}

TEST_F(ProfileStoreTest, TheCallerIsToldBeforeASaveWaitsAndOnlyThen) {
  dir_.WriteSettings("[Tarvex]\r\n5=1\r\n");
  AgeTheFile();  // another program's edit, long done
  beforeWaitCalls = 0;
  const BeforeSaveWaits count = [](void* context) noexcept {
    ++*static_cast<int*>(context);
    ::close(heldLock);  // the other saver ends
  };
  heldLock = ::open("/dev/null", O_RDONLY);
  EXPECT_TRUE(WriteProfileString("Tarvex", "5", "2", kPath, count, &beforeWaitCalls));
  EXPECT_EQ(beforeWaitCalls, 0) << "a free lock";
  heldLock = HoldTheSaveLock();
  EXPECT_TRUE(WriteProfileString("Tarvex", "5", "3", kPath, count, &beforeWaitCalls));
  EXPECT_EQ(beforeWaitCalls, 1);
  EXPECT_EQ(Read("5"), 3u);
  EXPECT_TRUE(WriteProfileString("Tarvex", "5", "4", kPath, count, &beforeWaitCalls));
  EXPECT_EQ(beforeWaitCalls, 1) << "the file as the last save left it";
  // Another program's edit of a moment ago, which may not be done.
  dir_.WriteSettings("[Tarvex]\r\n5=1\r\n");
  heldLock = ::open("/dev/null", O_RDONLY);
  EXPECT_TRUE(WriteProfileString("Tarvex", "5", "5", kPath, count, &beforeWaitCalls));
  EXPECT_EQ(beforeWaitCalls, 2);
  EXPECT_EQ(Read("5"), 5u);
}

// The lock is taken on something no save replaces: a file renamed over the
// settings file while a save waits for the lock is what that save reads,
// and its other lines stay.
TEST_F(ProfileStoreTest, AFileReplacedWhileASaveWaitsForTheLockIsTheOneSaved) {
  dir_.WriteSettings("[Tarvex]\r\n5=1\r\n");
  ASSERT_TRUE(Save("6", "2"));  // the store now holds the file as read
  static int locks;
  locks = 0;
  ActiveFileCalls().flock = [](int fd, int operation) {
    if (++locks == 1) {
      std::ofstream("ini/new.ini", std::ios::binary) << "[Other]\r\nx=1\r\n[Tarvex]\r\n5=1\r\n";
      EXPECT_EQ(::rename("ini/new.ini", kPath), 0);
    }
    return ::flock(fd, operation);
  };
  EXPECT_TRUE(Save("7", "3"));
  EXPECT_EQ(dir_.ReadSettings(), "[Other]\r\nx=1\r\n[Tarvex]\r\n5=1\r\n7=3\r\n");
}

// Another program that edits the file the ordinary way (truncate, then
// write) and takes no lock, between the save's read and its replacement.
int foreignEdits = 0;

void EditTheOrdinaryWay() {
  std::string text = "[Foreign]\r\nk=" + std::to_string(++foreignEdits) + "\r\n[Tarvex]\r\n5=1\r\n";
  int fd = ::open(kPath, O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

struct ForeignEdit {
  const char* name;
  bool hardLinked;  // the save rewrites the file in place
  int edits;        // how many of the save's passes find the file changed
  bool saved;
  const char* after;
};

void PrintTo(const ForeignEdit& edit, std::ostream* os) { *os << edit.name; }

int editsLeft = 0;

const ForeignEdit kForeignEdits[] = {
    {"OnceBeforeTheRename", false, 1, true, "[Foreign]\r\nk=1\r\n[Tarvex]\r\n5=300\r\n"},
    {"OnceBeforeTheRewriteInPlace", true, 1, true, "[Foreign]\r\nk=1\r\n[Tarvex]\r\n5=300\r\n"},
    {"BeforeEveryRename", false, 100, false, "[Foreign]\r\nk=5\r\n[Tarvex]\r\n5=1\r\n"},
    {"BeforeEveryRewriteInPlace", true, 100, false, "[Foreign]\r\nk=5\r\n[Tarvex]\r\n5=1\r\n"},
};

class ForeignEditTest : public ProfileStoreTest,
                        public ::testing::WithParamInterface<ForeignEdit> {};

TEST_P(ForeignEditTest, ASaveStartsOverFromTheChangedFileOrFailsLeavingIt) {
  dir_.WriteSettings("[Tarvex]\r\n5=1\r\n");
  if (GetParam().hardLinked) {
    ASSERT_EQ(::link(kPath, "ini/other-name.ini"), 0);
  }
  foreignEdits = 0;
  editsLeft = GetParam().edits;
  // The save asks whether it may write the file after its read and before
  // it writes anything.
  ActiveFileCalls().access = [](const char* path, int mode) {
    if (editsLeft-- > 0) EditTheOrdinaryWay();
    return ::access(path, mode);
  };
  UseFakeClock(ActiveFileCalls());
  EXPECT_EQ(Save("5", "300"), GetParam().saved);
  EXPECT_EQ(dir_.ReadSettings(), GetParam().after);
  if (GetParam().hardLinked) {
    EXPECT_EQ(StatOf(kPath).st_nlink, 2u);
  }
  EXPECT_EQ(NamesIn("ini").size(), GetParam().hardLinked ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Edits, ForeignEditTest, ::testing::ValuesIn(kForeignEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// A file caught in the middle of another program's rewrite is read again.
const std::string kWhole = "[Other]\r\nx=y\r\n[Tarvex]\r\n5=300\r\n";
int readCalls = 0;
bool rewriteDone = false;

struct TornRead {
  const char* name;
  void (*arrange)(FileCalls& calls);
};

void PrintTo(const TornRead& torn, std::ostream* os) { *os << torn.name; }

const TornRead kTornReads[] = {
    {"EmptyWhileItsSizeSaysOtherwise",
     [](FileCalls& c) {
       c.read = [](int fd, void* buffer, size_t size) -> ssize_t {
         return ++readCalls == 1 ? 0 : ::read(fd, buffer, size);
       };
     }},
    {"CutShort",
     [](FileCalls& c) {
       c.read = [](int fd, void* buffer, size_t size) -> ssize_t {
         ++readCalls;
         if (readCalls == 1) return ::read(fd, buffer, 9);
         return readCalls == 2 ? 0 : ::read(fd, buffer, size);
       };
     }},
    // Truncated moments ago; the other program's write comes while the
    // store waits.
    {"EmptyMomentsAfterATruncation",
     [](FileCalls& c) {
       ::truncate(kPath, 0);
       c.nanosleep = [](const timespec*, timespec*) {
         if (!rewriteDone) std::ofstream(kPath, std::ios::binary) << kWhole;
         rewriteDone = true;
         return 0;
       };
     }},
};

class TornReadTest : public ProfileStoreTest, public ::testing::WithParamInterface<TornRead> {};

TEST_P(TornReadTest, IsReadAgainByReadsAndSaves) {
  for (bool saving : {false, true}) {
    SCOPED_TRACE(saving ? "save" : "read");
    dir_.WriteSettings(kWhole);
    ActiveFileCalls() = SystemFileCalls();
    readCalls = 0;
    rewriteDone = false;
    GetParam().arrange(ActiveFileCalls());
    if (saving) {
      EXPECT_TRUE(Save("6", "7"));
      ActiveFileCalls() = SystemFileCalls();
      EXPECT_EQ(dir_.ReadSettings(), kWhole + "6=7\r\n");
    } else {
      EXPECT_EQ(Read("5"), 300u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, TornReadTest, ::testing::ValuesIn(kTornReads),
                         [](const auto& info) { return std::string(info.param.name); });

// Saves by other users, made in a forked child that takes the user's
// identity: what the file is afterwards, and whether the save said so.
enum class Extra { kNone, kHardLink, kSymbolicLink };

struct User {
  uid_t uid;
  gid_t gid;
  gid_t alsoIn;  // a further group, 0 for none
};

struct Ownership {
  const char* name;
  uid_t owner;
  gid_t group;
  mode_t mode;
  mode_t folderMode;  // of ini/, owned by the file's owner unless world-writable (then root's)
  Extra extra;
  User saver;
  bool saved;
};

void PrintTo(const Ownership& row, std::ostream* os) { *os << row.name; }

constexpr User kRoot{0, 0, 0};
constexpr User kOwner{1000, 1000, 0};
constexpr User kMember{1001, 1001, 2000};
constexpr User kStranger{1001, 1001, 0};

const Ownership kOwnerships[] = {
    {"OwnerOfTheFile", 1000, 1000, 0644, 0755, Extra::kNone, kOwner, true},
    {"RootOnAUsersPrivateFile", 1000, 1000, 0600, 0755, Extra::kNone, kRoot, true},
    {"RootOnItsOwnFileOfAnotherGroup", 0, 1234, 0664, 0755, Extra::kNone, kRoot, true},
    {"GroupMemberOnAGroupFile", 1000, 2000, 0660, 0775, Extra::kNone, kMember, true},
    {"OwnerOnAReadOnlyFile", 1000, 1000, 0444, 0755, Extra::kNone, kOwner, false},
    {"RootOnAReadOnlyFile", 1000, 1000, 0444, 0755, Extra::kNone, kRoot, false},
    {"StrangerWithoutWriteRightInAWorldWritableFolder", 1000, 1000, 0644, 0777, Extra::kNone,
     kStranger, false},
    {"StrangerWithWriteRightInAStickyFolder", 1000, 1000, 0666, 01777, Extra::kNone, kStranger,
     true},
    {"OwnerOfAHardLinkedFile", 1000, 1000, 0644, 0755, Extra::kHardLink, kOwner, true},
    {"RootThroughASymbolicLinkToAUsersFile", 1000, 1000, 0640, 0755, Extra::kSymbolicLink, kRoot,
     true},
};

// Saves key = value as `user`; the save's result.
bool SaveAs(const User& user, const char* key = "5", const char* value = "300") {
  const pid_t child = ::fork();
  if (child == 0) {
    gid_t groups[2] = {user.gid, user.alsoIn};
    if (::setgroups(user.alsoIn != 0 ? 2 : 1, groups) != 0 ||
        ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0) {
      ::_exit(2);
    }
    ::_exit(Save(key, value) ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become the user";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class OwnershipTest : public ProfileStoreTest, public ::testing::WithParamInterface<Ownership> {};

TEST_P(OwnershipTest, ASaveKeepsOwnerGroupModeAndLinks) {
  const Ownership& row = GetParam();
  const std::string before = "[Tarvex]\r\n5=1\r\n";
  // The file the save must write: ini/PTZ.ini, or what a link there names.
  std::string file = kPath;
  dir_.MakeIni();
  ASSERT_EQ(::chmod(".", 0755), 0);
  if (row.extra == Extra::kSymbolicLink) {
    ASSERT_EQ(::mkdir("shared", 0755), 0);
    ASSERT_EQ(::symlink("../shared/real.ini", kPath), 0);
    file = "shared/real.ini";
  }
  std::ofstream(file, std::ios::binary) << before;
  if (row.extra == Extra::kHardLink) {
    ASSERT_EQ(::link(kPath, "ini/other-name.ini"), 0);
  }
  const std::string folder = std::filesystem::path(file).parent_path().string();
  const bool worldWritable = (row.folderMode & 0002) != 0;
  ASSERT_EQ(::chown(folder.c_str(), worldWritable ? 0 : row.owner, worldWritable ? 0 : row.group),
            0);
  ASSERT_EQ(::chmod(folder.c_str(), row.folderMode), 0);
  ASSERT_EQ(::chown(file.c_str(), row.owner, row.group), 0);
  ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);

  EXPECT_EQ(SaveAs(row.saver), row.saved);
  const struct stat after = StatOf(file);
  EXPECT_EQ(after.st_uid, row.owner);
  EXPECT_EQ(after.st_gid, row.group);
  EXPECT_EQ(after.st_mode & 07777, row.mode);
  EXPECT_EQ(after.st_nlink, row.extra == Extra::kHardLink ? 2u : 1u);
  std::ifstream in(file, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(content, row.saved ? "[Tarvex]\r\n5=300\r\n" : before);
  if (row.extra == Extra::kHardLink) {
    EXPECT_EQ(StatOf("ini/other-name.ini").st_ino, after.st_ino);
  }
  if (row.extra == Extra::kSymbolicLink) {
    EXPECT_TRUE(S_ISLNK(StatOf(kPath).st_mode));
  }
  EXPECT_EQ(NamesIn(folder).size(), row.extra == Extra::kHardLink ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Users, OwnershipTest, ::testing::ValuesIn(kOwnerships),
                         [](const auto& info) { return std::string(info.param.name); });

// A user given write access by an ACL keeps it across the saves of others:
// the replacement takes the old file's extended attributes, and where one
// cannot be given to it the file is rewritten in place, keeping them all.
// getfacl shows numbers: uid 1001 has a name on some machines only.
std::string AclOf(const char* path) {
  std::string command = std::string("getfacl -cnp ") + path + " 2>/dev/null";
  std::string acl;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char chunk[256];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) acl.append(chunk, n);
    ::pclose(out);
  }
  return acl;
}

TEST_F(ProfileStoreTest, AUsersRightGivenByAnAclOutlivesTheOwnersSaves) {
  for (const bool attributesRefused : {false, true}) {
    SCOPED_TRACE(attributesRefused ? "attributes refused" : "attributes copied");
    ASSERT_EQ(::chmod(".", 0755), 0);
    dir_.WriteSettings("[Tarvex]\r\n5=1\r\n6=1\r\n");
    ASSERT_EQ(::chown("ini", 1000, 1000), 0);
    ASSERT_EQ(::chmod("ini", 0755), 0);
    ASSERT_EQ(::chown(kPath, 1000, 1000), 0);
    ASSERT_EQ(::chmod(kPath, 0640), 0);
    ASSERT_EQ(std::system("setfacl -m u:1001:rw ini/PTZ.ini"), 0);
    const std::string acl = AclOf(kPath);
    ASSERT_NE(acl.find("user:1001:rw-"), std::string::npos) << acl;
    const ino_t before = StatOf(kPath).st_ino;
    if (attributesRefused) {
      ActiveFileCalls().fsetxattr = [](int, const char*, const void*, size_t, int) {
        errno = EPERM;
        return -1;
      };
    }
    EXPECT_TRUE(SaveAs(kOwner, "5", "300"));
    ActiveFileCalls() = SystemFileCalls();
    EXPECT_EQ(StatOf(kPath).st_ino != before, !attributesRefused)
        << "replaced when the attributes went along, else rewritten in place";
    EXPECT_EQ(AclOf(kPath), acl);
    EXPECT_TRUE(SaveAs(kStranger, "6", "400")) << "the ACL's user still may";
    EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=300\r\n6=400\r\n");
    std::filesystem::remove_all("ini");
  }
}

pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  EXPECT_EQ(::waitpid(child, nullptr, 0), child);
  return child;
}

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST_F(ProfileStoreTest, ASaveRemovesOnlyTheTemporariesThatEndedSavesOfThisHostLeft) {
  dir_.WriteSettings("[Tarvex]\r\n5=1\r\n");
  const std::string ended = std::to_string(EndedProcess());
  const std::string host = HostName();
  const std::string ours = ".PTZ.ini." + host + ".";
  const std::vector<std::string> stale = {ours + ended + ".0.tmp", ours + ended + ".41.tmp"};
  std::vector<std::string> kept = {
      ours + std::to_string(::getppid()) + ".0.tmp",  // a process that runs
      ours + std::to_string(::getpid()) + ".0.tmp",   // this one
      ".PTZ.ini.elsewhere." + ended + ".0.tmp",       // a process number of another host
      ".other.ini." + host + "." + ended + ".0.tmp",  // another file's
      ours + ended + ".0.tmp.keep",
      ours + ended + ".tmp",
      ours + "x" + ended + ".0.tmp",
      "PTZ.ini.bak",
  };
  for (const std::string& name : stale) std::ofstream("ini/" + name) << "half a file";
  for (const std::string& name : kept) std::ofstream("ini/" + name) << "someone's";
  const std::string folderNamedSo = ours + ended + ".1.tmp";
  ASSERT_EQ(::mkdir(("ini/" + folderNamedSo).c_str(), 0755), 0);
  kept.push_back(folderNamedSo);
  kept.push_back("PTZ.ini");

  EXPECT_TRUE(Save("5", "2"));
  std::vector<std::string> names = NamesIn("ini");
  std::sort(names.begin(), names.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
}

}  // namespace
}  // namespace tarvex::platform
