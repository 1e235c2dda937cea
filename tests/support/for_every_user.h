// SPDX-License-Identifier: Apache-2.0
// Tests that run a built program as another user need it where that user
// can reach it: a build tree below a private folder (a clone made in a
// mktemp -d folder, mode 0700) is closed to everyone but its owner.
#ifndef TARVEX_TESTS_SUPPORT_FOR_EVERY_USER_H
#define TARVEX_TESTS_SUPPORT_FOR_EVERY_USER_H

#include <filesystem>
#include <string>

namespace tarvex::test {

// A copy of `file` in `folder` (made if missing), which every user may
// enter, read and run; the copy's path.
inline std::string CopyForEveryUser(const std::filesystem::path& file,
                                    const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const fs::path copy = folder / file.filename();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy.string();
}

}  // namespace tarvex::test

#endif  // TARVEX_TESTS_SUPPORT_FOR_EVERY_USER_H
