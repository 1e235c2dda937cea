// SPDX-License-Identifier: Apache-2.0
// Several processes, and two copies of the module in one process (a host
// that loads the same module under two names), save their own cameras'
// speeds into one settings file at the same time: every camera's last saved
// value is in the file at the end, and the other sections are kept. Each
// process and each copy has its own store, its own cache and its own mutex:
// only the lock they share on disk keeps their saves apart.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_module.h"
#include "temp_dir.h"

namespace {

constexpr int kSavesEach = 40;
const std::string kOther = "[Other]\r\nx=y\r\n";

int IgnoreFrame(host::Driver*, int, const unsigned char*, int, int) { return 0; }

host::Driver* Create(const host::Module& module, unsigned id) {
  host::Driver* driver = nullptr;
  module.Get<host::FactoryFn>("FactroyCXDrv")(&driver, id, 0, IgnoreFrame, 0);
  return driver;
}

uint16_t StoredSpeed(const host::Module& module, unsigned id) {
  host::Driver* driver = Create(module, id);
  uint16_t speed = *static_cast<uint16_t*>(driver->GetParam(1, 0));
  driver->Release();
  return speed;
}

// Camera `id` saves the speeds 1 to kSavesEach through code 160, each value
// differing from the one before in both bytes.
void SaveInTurn(const host::Module& module, unsigned id) {
  host::Driver* driver = Create(module, id);
  for (int n = 1; n <= kSavesEach; ++n) {
    unsigned char speed[2] = {static_cast<unsigned char>(n), static_cast<unsigned char>(id)};
    driver->Control(160, speed, 2);
  }
  driver->Release();
}

uint16_t LastSaved(unsigned id) { return static_cast<uint16_t>(kSavesEach | (id & 0xFF) << 8); }

std::string Settings(const tarvex::test::ScopedWorkDir& dir) { return dir.ReadSettings(); }

TEST(SettingsSharing, ProcessesSavingAtOnceKeepEveryKey) {
  tarvex::test::ScopedWorkDir dir;
  dir.WriteSettings(kOther);
  constexpr unsigned kProcesses = 6;
  // The children wait on the pipe, so that they start saving together.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (unsigned p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start[1]);
      host::Module module(host::ModulePath());
      char go;
      if (!module.loaded() || ::read(start[0], &go, 1) != 0) ::_exit(2);
      SaveInTurn(module, 100 + p);
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  host::Module reader(host::ModulePath());
  for (unsigned p = 0; p < kProcesses; ++p)
    EXPECT_EQ(StoredSpeed(reader, 100 + p), LastSaved(100 + p));
  EXPECT_EQ(Settings(dir).compare(0, kOther.size(), kOther), 0) << Settings(dir);
}

TEST(SettingsSharing, TwoCopiesOfTheModuleInOneProcessKeepEveryKey) {
  tarvex::test::ScopedWorkDir dir;
  dir.WriteSettings(kOther);
  const std::filesystem::path copyPath = dir.path() / "Tarvex-copy.so";
  std::filesystem::copy_file(host::ModulePath(), copyPath);
  host::Module first(host::ModulePath());
  host::Module second(copyPath.string());
  ASSERT_TRUE(first.loaded() && second.loaded());
  ASSERT_NE(first.Find("FactroyCXDrv"), second.Find("FactroyCXDrv")) << "one copy loaded twice";
  constexpr unsigned kCameras = 8;
  std::vector<std::thread> threads;
  for (unsigned c = 0; c < kCameras; ++c) {
    threads.emplace_back([&, c] { SaveInTurn(c % 2 == 0 ? first : second, 200 + c); });
  }
  for (std::thread& thread : threads) thread.join();
  for (unsigned c = 0; c < kCameras; ++c) {
    EXPECT_EQ(StoredSpeed(first, 200 + c), LastSaved(200 + c));
    EXPECT_EQ(StoredSpeed(second, 200 + c), LastSaved(200 + c));
  }
  EXPECT_EQ(Settings(dir).compare(0, kOther.size(), kOther), 0) << Settings(dir);
}

}  // namespace
