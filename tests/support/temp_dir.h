// SPDX-License-Identifier: Apache-2.0
// A fresh temporary working directory for tests that touch the settings file
// (which lives at ini/PTZ.ini below the current directory).
#ifndef TARVEX_TESTS_SUPPORT_TEMP_DIR_H
#define TARVEX_TESTS_SUPPORT_TEMP_DIR_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/work_folder.h"

namespace tarvex::test {

// The tool's scoped work folder, with the settings file at hand.
class ScopedWorkDir {
 public:
  const std::filesystem::path& path() const { return folder_.path(); }

  // Creates ini/ (and, when given, ini/PTZ.ini with `contents`).
  void MakeIni() const { std::filesystem::create_directory(path() / "ini"); }
  void WriteSettings(const std::string& contents) const {
    MakeIni();
    std::ofstream(path() / "ini" / "PTZ.ini", std::ios::binary) << contents;
  }
  std::string ReadSettings() const {
    std::ifstream in(path() / "ini" / "PTZ.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool SettingsExist() const { return std::filesystem::exists(path() / "ini" / "PTZ.ini"); }

 private:
  cli::ScopedWorkFolder folder_{"tarvex-"};
};

}  // namespace tarvex::test

#endif  // TARVEX_TESTS_SUPPORT_TEMP_DIR_H
