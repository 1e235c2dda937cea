// SPDX-License-Identifier: Apache-2.0
// A working directory of one's own for the length of a scope: the demo runs
// in one so that the settings file (ini/PTZ.ini below the working directory)
// of the folder it was started in is never touched, and the tests run in
// one to have a settings file of their own. No system calls of its own: one file for
// every platform.
#ifndef TARVEX_TOOLS_HOST_WORK_FOLDER_H
#define TARVEX_TOOLS_HOST_WORK_FOLDER_H

#include <filesystem>
#include <string>

namespace tarvex::cli {

class ScopedWorkFolder {
 public:
  // Makes a new folder <temporary folder>/<prefix><digits> and enters it.
  // Throws RunError saying what failed.
  explicit ScopedWorkFolder(const std::string& prefix);
  // Enters the folder that was the working directory again and removes this
  // one with everything in it; failures go unsaid.
  ~ScopedWorkFolder();
  ScopedWorkFolder(const ScopedWorkFolder&) = delete;
  ScopedWorkFolder& operator=(const ScopedWorkFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_HOST_WORK_FOLDER_H
