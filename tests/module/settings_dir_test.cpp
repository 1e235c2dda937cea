// SPDX-License-Identifier: Apache-2.0
// TARVEX_SETTINGS_DIR, as a host whose working folder moves uses it: read
// once when the module loads, then every driver's settings come from that
// folder wherever the working folder goes; nothing is written at the load.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host_module.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

int SendNowhere(host::Driver*, int, const unsigned char*, int, int) { return 7; }

std::string Text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SettingsDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "fixed" / "ini");
    fs::create_directories(root_.path() / "elsewhere" / "ini");
  }
  void TearDown() override {
    unsetenv("TARVEX_SETTINGS_DIR");
    fs::current_path(root_.path());
  }

  // A new driver of camera 5 sets `speed`, as a host's slider does.
  void SaveSpeed(const host::Module& module, uint16_t speed) {
    auto factory = module.Get<host::FactoryFn>("FactroyCXDrv");
    ASSERT_NE(factory, nullptr);
    host::Driver* driver = nullptr;
    ASSERT_NE(factory(&driver, 5, 0, SendNowhere, 0), nullptr);
    unsigned char bytes[2] = {static_cast<unsigned char>(speed & 0xFF),
                              static_cast<unsigned char>(speed >> 8)};
    EXPECT_EQ(driver->Control(160, bytes, 2), 0);
    driver->Release();
  }

  tarvex::test::ScopedWorkDir root_;  // entered, and left at the end
};

TEST_F(SettingsDirTest, ARelativeFolderIsTakenFromTheWorkingFolderAtLoadAndKept) {
  setenv("TARVEX_SETTINGS_DIR", "fixed", 1);
  host::Module module(host::ModulePath());
  ASSERT_TRUE(module.loaded());
  EXPECT_FALSE(fs::exists(root_.path() / "fixed" / "ini" / "PTZ.ini")) << "nothing at load";
  // The host's working folder moves, and the variable changes: neither counts.
  fs::current_path(root_.path() / "elsewhere");
  setenv("TARVEX_SETTINGS_DIR", (root_.path() / "elsewhere").c_str(), 1);
  SaveSpeed(module, 0x1111);
  EXPECT_EQ(Text(root_.path() / "fixed" / "ini" / "PTZ.ini"), "[Tarvex]\r\n5=4369\r\n");
  EXPECT_FALSE(fs::exists(root_.path() / "elsewhere" / "ini" / "PTZ.ini"));
}

TEST_F(SettingsDirTest, UnsetOrEmptyTheWorkingFolderOfEachCallCounts) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "unset" : "empty");
    if (value == nullptr) {
      unsetenv("TARVEX_SETTINGS_DIR");
    } else {
      setenv("TARVEX_SETTINGS_DIR", value, 1);
    }
    fs::current_path(root_.path());
    host::Module module(host::ModulePath());
    ASSERT_TRUE(module.loaded());
    fs::current_path(root_.path() / "elsewhere");
    SaveSpeed(module, 0x2222);
    EXPECT_EQ(Text(root_.path() / "elsewhere" / "ini" / "PTZ.ini"), "[Tarvex]\r\n5=8738\r\n");
    fs::remove(root_.path() / "elsewhere" / "ini" / "PTZ.ini");
    EXPECT_TRUE(module.Unload());
  }
}

}  // namespace
