// The POSIX settings store on real files in a fresh folder per test, with the
// faults that root does not see made through the system-call table.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/file_calls.h"
#include "platform/profile.h"
#include "temp_dir.h"

namespace tarvex::platform {
namespace {

using posix::ActiveFileCalls;
using posix::SystemFileCalls;

constexpr const char* kPath = kSettingsFilePath;
// Read hands this back when no value can be had, as for a directory or a FIFO. It differs from the
// values the tests save, so a failed read cannot pass for a good one.
constexpr int32_t kFallback = 20046;

uint32_t Read(const char* key) { return ReadProfileInt("Tarvex", key, kFallback, kPath); }
bool Save(const char* key, const char* value) {
  return WriteProfileString("Tarvex", key, value, kPath);
}

// Uses lstat, so a symbolic link is reported as itself and not as its target. On failure the test
// is marked failed and a zeroed struct comes back.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Names come in readdir order, which is unspecified, so compare whole lists only when one entry is
// expected. A folder that cannot be opened gives an empty list.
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
  // The call table is shared by the whole process. Without this reset a fault set in one test
  // would carry over into the next, even after an ASSERT ended the test early.
  void TearDown() override { ActiveFileCalls() = SystemFileCalls(); }

  test::ScopedWorkDir dir_;
};

TEST_F(ProfileStoreTest, NewFileIsExactlyWhatWindowsWritesWithPlainCreationMode) {
  dir_.MakeIni();
  // Fixes the umask so the expected mode does not depend on the caller's: 0666 with 022 masked off
  // is 0644.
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
  // All 38 bytes of the original text are still there. The buffer is larger and zero-filled, so
  // the string comparison below finds its terminator.
  EXPECT_EQ(::pread(old, oldBytes, sizeof oldBytes, 0), 38);
  EXPECT_STREQ(oldBytes, "; cameras\n[Other]\nx = y\n\n[Tarvex]\n5=1\n");
  ::close(old);
  // Key 5 is replaced where it stands and key 6 is appended to its section, both with the file's
  // own bare newlines, not CRLF.
  EXPECT_EQ(dir_.ReadSettings(), "; cameras\n[Other]\nx = y\n\n[Tarvex]\n5=300\n6=7\n");
  EXPECT_EQ(NamesIn("ini"), std::vector<std::string>{"PTZ.ini"});
}

TEST_F(ProfileStoreTest, SavingTheHeldValueDoesNotTouchTheFile) {
  dir_.WriteSettings("[Tarvex]\n5 = 300\n");
  struct stat before = StatOf(kPath);
  ActiveFileCalls().open = [](const char* path, int flags, mode_t mode) -> int {
    // O_RDONLY is normally zero and cannot be tested as a flag, hence the mask. Any other access
    // mode fails the test.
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
  for (mode_t mode : {0600, 0640, 0664, 0444, 0755}) {
    SCOPED_TRACE(mode);
    dir_.WriteSettings("[Tarvex]\n5=1\n");
    ASSERT_EQ(::chmod(kPath, mode), 0);
    // The mode doubles as the value, in decimal: 0640 is saved as 416. None equals the 1 already
    // held, so every pass has to write.
    EXPECT_TRUE(Save("5", std::to_string(mode).c_str()));
    EXPECT_EQ(StatOf(kPath).st_mode & 07777, mode);
    EXPECT_EQ(Read("5"), mode);
  }
}

TEST_F(ProfileStoreTest, SymbolicLinksHaveTheirTargetReplaced) {
  dir_.MakeIni();
  ASSERT_EQ(::mkdir("shared", 0755), 0);
  std::string absolute = (dir_.path() / "shared" / "real.ini").string();
  // ini/PTZ.ini -> ../shared/hop.ini (relative) -> <absolute>/shared/real.ini
  ASSERT_EQ(::symlink(absolute.c_str(), "shared/hop.ini"), 0);
  // A relative target counts from the link's own folder: from ini this reaches shared/hop.ini,
  // while from the working folder it would point outside it.
  ASSERT_EQ(::symlink("../shared/hop.ini", kPath), 0);
  std::ofstream("shared/real.ini", std::ios::binary) << "[Tarvex]\r\n5=1\r\n";

  EXPECT_TRUE(Save("5", "300"));
  EXPECT_TRUE(S_ISLNK(StatOf(kPath).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf("shared/hop.ini").st_mode));
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=300\r\n");
  // Only hop.ini and real.ini: no temporary is left beside the target, nor beside the first link
  // in the check below.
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

// What a folder without write permission does to an unprivileged process.
int OpenNoNewFiles(const char* path, int flags, mode_t mode) {
  // Opens without O_CREAT go through, so reading and rewriting an existing file in place still
  // work.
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
  // The new file cannot be given mode 0604, so it must not replace the old one. Rewriting in place
  // keeps the mode.
  ActiveFileCalls().fchmod = [](int, mode_t) {
    errno = EPERM;
    return -1;
  };
  EXPECT_TRUE(Save("5", "300"));
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\n5=300\n");
  EXPECT_EQ(StatOf(kPath).st_mode & 07777, 0604u);
}

// The fallback only rewrites a file that exists; with none there, the save fails and creates
// nothing.
TEST_F(ProfileStoreTest, NoNewFileIsMadeInPlace) {
  dir_.MakeIni();
  ActiveFileCalls().open = OpenNoNewFiles;
  EXPECT_FALSE(Save("5", "300"));
  EXPECT_FALSE(dir_.SettingsExist());
}

TEST_F(ProfileStoreTest, ShortWritesAndInterruptionsAreCarriedOn) {
  dir_.WriteSettings("[Tarvex]\n5=1\n");
  ActiveFileCalls().write = [](int fd, const void* data, size_t size) -> ssize_t {
    // Static because a plain function pointer cannot capture state. Calls alternate between EINTR
    // and at most 3 bytes, so the writer must both retry and advance.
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
  void (*inject)(posix::FileCalls& calls);
  bool inPlace;  // the folder takes no new file, so the fallback runs
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

const Fault kFaults[] = {
    {"DiskFullOnFirstWrite",
     [](posix::FileCalls& c) {
       // ENOSPC must end the save; the in-place fallback is not tried on a full disk.
       c.write = [](int, const void*, size_t) -> ssize_t {
         errno = ENOSPC;
         return -1;
       };
     },
     false},
    {"DiskFullHalfWay",
     [](posix::FileCalls& c) {
       c.write = [](int fd, const void* data, size_t size) -> ssize_t {
         // Odd calls write half of what they are given and even calls fail, so a partly written
         // temporary has to be removed.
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
     [](posix::FileCalls& c) { c.write = [](int, const void*, size_t) -> ssize_t { return 0; }; },
     false},
    {"FsyncFails",
     [](posix::FileCalls& c) {
       // The old file can survive this only if the sync comes before the rename.
       c.fsync = [](int) {
         errno = EIO;
         return -1;
       };
     },
     false},
    {"CloseReportsError",
     [](posix::FileCalls& c) {
       // Really closes the descriptor first, so the reported error does not leak it.
       c.close = [](int fd) {
         ::close(fd);
         errno = EIO;
         return -1;
       };
     },
     false},
    {"RenameFails",
     [](posix::FileCalls& c) {
       // Unlike EPERM from rename, EIO must not lead to the in-place fallback.
       c.rename = [](const char*, const char*) {
         errno = EIO;
         return -1;
       };
     },
     false},
    {"NoRoomForTheFileBeside",
     [](posix::FileCalls& c) {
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
     [](posix::FileCalls& c) {
       // Room has to be reserved before the first byte is overwritten. Both saves in the test make
       // the file longer, so both need it.
       c.reserve = [](int, off_t, off_t) {
         errno = ENOSPC;
         return -1;
       };
     },
     true},
    {"ReadFails",
     [](posix::FileCalls& c) {
       // A failed read must not pass for an empty file, or the save would drop the other sections
       // and keys.
       c.read = [](int, void*, size_t) -> ssize_t {
         errno = EIO;
         return -1;
       };
     },
     false},
    {"FileCannotBeOpenedForReading",
     [](posix::FileCalls& c) {
       c.open = [](const char* path, int flags, mode_t mode) {
         // Opening a folder with O_DIRECTORY is let through, so only the file itself is
         // unreadable.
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
  // Set before the fault is injected, so a fault that combines inPlace with its own open would
  // overwrite this one.
  if (GetParam().inPlace) ActiveFileCalls().open = OpenNoNewFiles;
  GetParam().inject(ActiveFileCalls());
  // One save replaces a line and the next adds one, so both kinds of edit meet the fault.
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

// Opening a FIFO for reading normally blocks until a writer appears, so a store that waited would
// hang here instead of failing.
TEST_F(ProfileStoreTest, PtzIniThatIsAFifoIsNotWaitedOn) {
  ASSERT_EQ(::mkdir("ini", 0755), 0);
  ASSERT_EQ(::mkfifo(kPath, 0644), 0);
  EXPECT_EQ(Read("5"), 20046u);
  EXPECT_FALSE(Save("5", "300"));
}

TEST_F(ProfileStoreTest, Utf16FileStaysUtf16) {
  // The length is given because the text holds zero bytes: 2 for the byte order mark, 16 for the
  // section name, 4 for the line end.
  const std::string before("\xFF\xFE[\0T\0a\0r\0v\0e\0x\0]\0\r\0\n\0", 22);
  dir_.WriteSettings(before);
  EXPECT_TRUE(Save("5", "9"));
  // The escape \000 uses all three octal digits, so the 9 after it stays a character of its own.
  EXPECT_EQ(dir_.ReadSettings(), before + std::string("5\0=\0009\0\r\0\n\0", 10));
  EXPECT_EQ(Read("5"), 9u);
}

}  // namespace
}  // namespace tarvex::platform
