// SPDX-License-Identifier: Apache-2.0
// A fresh temporary working directory for tests that touch the settings file
// (which lives at ini/PTZ.ini below the current directory).
#ifndef TARVEX_TESTS_SUPPORT_TEMP_DIR_H
#define TARVEX_TESTS_SUPPORT_TEMP_DIR_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvex::test {

class ScopedWorkDir {
 public:
  ScopedWorkDir() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-XXXXXX").string();
    path_ = MakeTemp(pattern);
    std::filesystem::current_path(path_);
  }
  ~ScopedWorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Creates ini/ (and, when given, ini/PTZ.ini with `contents`).
  void MakeIni() const { std::filesystem::create_directory(path_ / "ini"); }
  void WriteSettings(const std::string& contents) const {
    MakeIni();
    std::ofstream(path_ / "ini" / "PTZ.ini", std::ios::binary) << contents;
  }
  std::string ReadSettings() const {
    std::ifstream in(path_ / "ini" / "PTZ.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool SettingsExist() const { return std::filesystem::exists(path_ / "ini" / "PTZ.ini"); }

 private:
  static std::filesystem::path MakeTemp(std::string pattern);

  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace tarvex::test

#endif  // TARVEX_TESTS_SUPPORT_TEMP_DIR_H
