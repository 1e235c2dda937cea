// SPDX-License-Identifier: Apache-2.0
// Several users' processes save their own cameras into one shared settings
// file at the same time, each a host program run as that user (setpriv),
// with and without things planted beside the file. Every save must be in
// the file right after it, whoever saved first and whatever was planted:
// all of them take the same lock, and none waits on what was planted.
// Then the same host programs beside another program that rewrites the
// file in place, slowly and without the lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "for_every_user.h"
#include "temp_dir.h"

namespace {

constexpr int kSavesEach = 300;
constexpr const char* kPath = "ini/PTZ.ini";
constexpr const char* kLockName = "ini/.PTZ.ini.lock";  // what an older store locked
const std::string kOther = "[Other]\r\nx=y\r\n";

// What is found under the lock file's name before the savers start.
enum class Planted { kNothing, kFifo, kFolder, kLinkToRootsFile, kFileOnlyOneUserOpens };

struct Sharing {
  const char* name;
  uid_t owner;         // of ini/PTZ.ini
  mode_t privateMode;  // its mode when the first saver saves alone
  uid_t firstAlone;    // that saver; 0 for none
  mode_t sharedMode;   // then its mode while all save
  Planted planted;
  std::vector<uid_t> savers;  // one process each, camera = its place + 1
};

void PrintTo(const Sharing& row, std::ostream* os) { *os << row.name; }

const Sharing kSharings[] = {
    {"SharedAfterTheFirstSaveOfAPrivateFile",
     1001,
     0600,
     1001,
     0666,
     Planted::kNothing,
     {1001, 1002}},
    {"AFifoPlanted", 0, 0666, 0, 0666, Planted::kFifo, {0, 1001, 1002, 1003}},
    {"AFolderPlanted", 0, 0666, 0, 0666, Planted::kFolder, {0, 1001, 1002, 1003}},
    {"ALinkPlanted", 0, 0666, 0, 0666, Planted::kLinkToRootsFile, {0, 1001, 1002, 1003}},
    {"AFileOnlyOneUserOpens", 0, 0666, 0, 0666, Planted::kFileOnlyOneUserOpens, {1001, 1002, 1003}},
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Saver {
  pid_t pid = -1;
  int output = -1;
};

// The save host and the module, copied once where the savers' users can
// reach them, whatever folder the build tree is in.
struct Programs {
  std::filesystem::path folder;
  std::string host = TARVEX_SAVE_HOST;
  std::string module;

  Programs() {
    const char* built = std::getenv("TARVEX_MODULE");
    if (built != nullptr) module = built;
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-users-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    host = tarvex::test::CopyForEveryUser(host, folder);
    if (!module.empty()) module = tarvex::test::CopyForEveryUser(module, folder);
  }
  ~Programs() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

const Programs& Built() {
  static const Programs programs;
  return programs;
}

// Runs the save host as `uid` (its own group, no others), saving `count`
// values of `camera` (or as many as fit in `milliseconds`, when not 0); its
// standard output comes back through the pipe.
Saver Start(uid_t uid, unsigned camera, int count, int milliseconds = 0) {
  const Programs& programs = Built();
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  Saver saver;
  saver.output = pipeFds[0];
  saver.pid = ::fork();
  if (saver.pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    const std::string reuid = "--reuid=" + std::to_string(uid);
    const std::string regid = "--regid=" + std::to_string(uid);
    const std::string cameraText = std::to_string(camera);
    const std::string countText = std::to_string(count);
    const std::string timeText = std::to_string(milliseconds);
    ::execlp("setpriv", "setpriv", reuid.c_str(), regid.c_str(), "--clear-groups",
             programs.host.c_str(), programs.module.c_str(), cameraText.c_str(), countText.c_str(),
             milliseconds != 0 ? timeText.c_str() : nullptr, nullptr);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  return saver;
}

// The saver's report, or "" when it did not end by itself within `limit`.
std::string Finish(Saver& saver, std::chrono::steady_clock::time_point limit) {
  int status = 0;
  while (::waitpid(saver.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(saver.pid, SIGKILL);
      ::waitpid(saver.pid, &status, 0);
      ::close(saver.output);
      return "";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string report;
  char chunk[256];
  ssize_t n = 0;
  while ((n = ::read(saver.output, chunk, sizeof chunk)) > 0) report.append(chunk, n);
  ::close(saver.output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return report;
}

class SharedSettingsTest : public ::testing::TestWithParam<Sharing> {
 protected:
  tarvex::test::ScopedWorkDir dir_;
};

TEST_P(SharedSettingsTest, EverySaveOfEveryUserIsKept) {
  const Sharing& row = GetParam();
  ASSERT_EQ(::chmod(".", 0755), 0);
  dir_.WriteSettings(kOther);
  ASSERT_EQ(::chmod("ini", 0777), 0);
  ASSERT_EQ(::chown(kPath, row.owner, row.owner), 0);
  ASSERT_EQ(::chmod(kPath, row.privateMode), 0);
  std::ofstream("victim", std::ios::binary) << "root's";
  ASSERT_EQ(::chmod("victim", 0600), 0);
  switch (row.planted) {
    case Planted::kNothing:
      break;
    case Planted::kFifo:
      ASSERT_EQ(::mkfifo(kLockName, 0666), 0);
      break;
    case Planted::kFolder:
      ASSERT_EQ(::mkdir(kLockName, 0777), 0);
      break;
    case Planted::kLinkToRootsFile:
      ASSERT_EQ(::symlink("../victim", kLockName), 0);
      break;
    case Planted::kFileOnlyOneUserOpens:
      std::ofstream(kLockName, std::ios::binary) << "";
      ASSERT_EQ(::chown(kLockName, 1001, 1001), 0);
      ASSERT_EQ(::chmod(kLockName, 0600), 0);
      break;
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  if (row.firstAlone != 0) {
    Saver first = Start(row.firstAlone, 99, 1);
    EXPECT_EQ(Finish(first, limit), "lost 0 of 1\n");
  }
  ASSERT_EQ(::chmod(kPath, row.sharedMode), 0);

  std::vector<Saver> savers;
  for (size_t i = 0; i < row.savers.size(); ++i) {
    savers.push_back(Start(row.savers[i], static_cast<unsigned>(i + 1), kSavesEach));
  }
  const std::string expected = "lost 0 of " + std::to_string(kSavesEach) + "\n";
  for (size_t i = 0; i < savers.size(); ++i) {
    SCOPED_TRACE("saver " + std::to_string(i + 1) + ", uid " + std::to_string(row.savers[i]));
    EXPECT_EQ(Finish(savers[i], limit), expected) << "a save was lost, or a saver hung";
  }

  const std::string file = Slurp(kPath);
  EXPECT_EQ(file.rfind(kOther, 0), 0u) << file;
  for (size_t i = 0; i < row.savers.size(); ++i) {
    EXPECT_NE(file.find("\r\n" + std::to_string(i + 1) + "=" + std::to_string(kSavesEach) + "\r\n"),
              std::string::npos)
        << "camera " << i + 1 << " in:\n"
        << file;
  }
  EXPECT_EQ(Slurp("victim"), "root's");
  struct stat planted {};
  if (row.planted == Planted::kFifo) {
    ASSERT_EQ(::lstat(kLockName, &planted), 0);
    EXPECT_TRUE(S_ISFIFO(planted.st_mode));
  }
}

INSTANTIATE_TEST_SUITE_P(Users, SharedSettingsTest, ::testing::ValuesIn(kSharings),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program edits its own section the ordinary way, without the lock:
// it reads the file, truncates it and writes it back in two writes with a
// pause between them, then rests before its next edit. Before each edit it
// finds whether its last one is still there. Two save hosts save all the
// while. The module cannot make such a writer safe, but must not make it
// worse: it never builds a save on the half-written file, nor renames its
// result over the file while the writer is between its writes (which would
// send the second write into the file the rename took away).
struct SlowEdits {
  int edits = 0;
  int lost = 0;
};

const std::string kForeign = "[Foreign]\r\nk=";

SlowEdits EditSlowly(std::chrono::milliseconds pause, std::chrono::milliseconds runFor) {
  SlowEdits done;
  const auto until = std::chrono::steady_clock::now() + runFor;
  while (std::chrono::steady_clock::now() < until) {
    std::string text = Slurp(kPath);
    const std::string mine = kForeign + std::to_string(done.edits) + "\r\n";
    if (text.rfind(mine, 0) != 0) {
      ++done.lost;
      const size_t at = text.find(kForeign);
      const size_t end = at == std::string::npos ? at : text.find("\r\n", at);
      text = mine + (end == std::string::npos ? text : text.substr(end + 2));
    }
    text = kForeign + std::to_string(++done.edits) + "\r\n" + text.substr(mine.size());
    const int fd = ::open(kPath, O_WRONLY | O_TRUNC);
    if (fd < 0) break;
    const size_t half = text.size() / 2;
    bool written = ::write(fd, text.data(), half) == static_cast<ssize_t>(half);
    std::this_thread::sleep_for(pause);
    written = written && ::write(fd, text.data() + half, text.size() - half) ==
                             static_cast<ssize_t>(text.size() - half);
    ::close(fd);
    EXPECT_TRUE(written);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  const std::string text = Slurp(kPath);
  done.lost += text.rfind(kForeign + std::to_string(done.edits) + "\r\n", 0) != 0;
  return done;
}

// Every line a section header, or a key with its value.
bool Whole(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(at, end - at);
    const bool header = !line.empty() && line.front() == '[' && line.back() == ']';
    if (!header && line.find('=') == std::string::npos) return false;
    at = end + 2;
  }
  return true;
}

TEST(SlowForeignWriter, NeitherLosesItsEditsNorTearsTheFile) {
  for (const int pauseMs : {1, 5, 20}) {
    SCOPED_TRACE("pause " + std::to_string(pauseMs) + " ms");
    // One edit may still go: one that starts in the moment between a save's
    // last look at the file and its rename, which only the lock or a rename
    // by the other program would keep apart. That moment is longer when
    // saves are slow (sanitizers, a loaded machine), so a run that loses
    // more is tried once again; a save that builds on half-written files
    // loses edits in every run.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      tarvex::test::ScopedWorkDir dir;
      ASSERT_EQ(::chmod(".", 0755), 0);
      dir.WriteSettings(kForeign + "0\r\n" + kOther);
      constexpr int kRunMs = 2000;
      Saver first = Start(0, 1, 1000000, kRunMs);
      Saver second = Start(0, 2, 1000000, kRunMs);
      const SlowEdits edits =
          EditSlowly(std::chrono::milliseconds(pauseMs), std::chrono::milliseconds(kRunMs));
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      EXPECT_NE(Finish(first, limit), "");
      EXPECT_NE(Finish(second, limit), "");
      EXPECT_GE(edits.edits, 5);
      const std::string file = Slurp(kPath);
      EXPECT_TRUE(Whole(file)) << file;
      EXPECT_NE(file.find(kOther), std::string::npos) << file;
      if (edits.lost <= 1) break;
      if (attempt == 2) ADD_FAILURE() << edits.lost << " of " << edits.edits << " edits lost";
    }
  }
}

}  // namespace
