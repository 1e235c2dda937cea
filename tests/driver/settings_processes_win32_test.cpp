// SPDX-License-Identifier: Apache-2.0
// Eight processes, each a host program loading the module, save their own
// cameras into one settings file at the same time, beside another
// program's section. The system's private-profile functions rewrite the
// whole file in place and keep nothing apart between processes: the
// module's named mutex of the file must. Every camera's last value and the
// other section are kept, and every save is in the file right after it.
// (Measured under Wine; real Windows is not run here.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "temp_dir.h"
#include "windows_lean.h"

// <winbase.h> maps WriteProfileString to the win.ini writer.
#undef WriteProfileString

namespace {

constexpr int kProcesses = 8;
constexpr int kSavesEach = 300;
const std::string kOther = "[Other]\r\nx=y\r\n";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string WindowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

struct Saver {
  PROCESS_INFORMATION process{};
  std::string report;  // the file its standard output goes to
};

// save_host MODULE CAMERA COUNT, its output into `report`.
bool Start(Saver& saver, unsigned camera) {
  saver.report = "report" + std::to_string(camera) + ".txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(saver.report.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  const char* module = std::getenv("TARVEX_MODULE");
  std::string command = "\"" + WindowsPath(TARVEX_SAVE_HOST) + "\" \"" +
                        WindowsPath(module != nullptr ? module : "Tarvex.dll") + "\" " +
                        std::to_string(camera) + " " + std::to_string(kSavesEach);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &saver.process);
  CloseHandle(out);
  return started != FALSE;
}

TEST(SettingsProcesses, EightProcessesKeepEveryLastValueAndTheOtherSection) {
  tarvex::test::ScopedWorkDir dir;
  dir.WriteSettings(kOther);
  std::vector<Saver> savers(kProcesses);
  for (int i = 0; i < kProcesses; ++i) {
    ASSERT_TRUE(Start(savers[i], static_cast<unsigned>(i + 1))) << GetLastError();
  }
  for (Saver& saver : savers) {
    EXPECT_EQ(WaitForSingleObject(saver.process.hProcess, 240000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(saver.process.hProcess, &status);
    EXPECT_EQ(status, 0u);
    CloseHandle(saver.process.hThread);
    CloseHandle(saver.process.hProcess);
  }
  const std::string expected = "lost 0 of " + std::to_string(kSavesEach);
  for (const Saver& saver : savers) {
    EXPECT_EQ(Slurp(saver.report).rfind(expected, 0), 0u)
        << saver.report << ": " << Slurp(saver.report);
  }
  const std::string file = dir.ReadSettings();
  EXPECT_NE(file.find(kOther), std::string::npos) << file;
  for (int i = 1; i <= kProcesses; ++i) {
    EXPECT_NE(file.find("\r\n" + std::to_string(i) + "=" + std::to_string(kSavesEach) + "\r\n"),
              std::string::npos)
        << "camera " << i << " in:\n"
        << file;
  }
}

// A holder that died without letting go (here a thread that ends holding
// the mutex) leaves it abandoned: the next save takes it at once, well
// short of the wait's 3 s, and saves. The name is the module's: the
// settings file's full path, upper-cased, with slashes.
DWORD WINAPI HoldAndEnd(void* name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, static_cast<const wchar_t*>(name));
  if (mutex != nullptr) WaitForSingleObject(mutex, INFINITE);
  return 0;  // the handle stays open, the mutex owned by a thread that is gone
}

TEST(SettingsProcesses, AMutexWhoseHolderDiedIsTakenAndTheSaveMade) {
  tarvex::test::ScopedWorkDir dir;
  dir.WriteSettings(kOther);
  wchar_t full[MAX_PATH] = {};
  ASSERT_GT(GetFullPathNameW(L".\\ini\\PTZ.ini", MAX_PATH, full, nullptr), 0u);
  std::wstring name = std::wstring(L"Local\\Tarvex.settings.") + full;
  CharUpperBuffW(name.data() + 22, static_cast<DWORD>(name.size() - 22));
  for (size_t i = 6; i < name.size(); ++i) {
    if (name[i] == L'\\') name[i] = L'/';
  }
  HANDLE holder = CreateThread(nullptr, 0, HoldAndEnd, name.data(), 0, nullptr);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(WaitForSingleObject(holder, 10000), WAIT_OBJECT_0);
  CloseHandle(holder);

  const ULONGLONG before = GetTickCount64();
  EXPECT_TRUE(tarvex::platform::WriteProfileString("Tarvex", "5", "300",
                                                   tarvex::platform::kSettingsFilePath));
  EXPECT_LT(GetTickCount64() - before, 2000u);
  EXPECT_EQ(dir.ReadSettings(), kOther + "[Tarvex]\r\n5=300\r\n");
}

}  // namespace
