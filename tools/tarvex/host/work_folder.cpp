// SPDX-License-Identifier: Apache-2.0
#include "host/work_folder.h"

#include <random>

#include "wire/errors.h"

namespace tarvex::cli {

// A random name, tried again while it is taken: the folder is new once
// create_directory says it made it, however many run at once.
ScopedWorkFolder::ScopedWorkFolder(const std::string& prefix)
    : previous_(std::filesystem::current_path()) {
  std::error_code failure;
  const std::filesystem::path base = std::filesystem::temp_directory_path(failure);
  if (failure) throw RunError("no temporary folder: " + failure.message());
  std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::filesystem::path candidate =
        base / (prefix + std::to_string(random() % 1000000000000ULL));
    if (std::filesystem::create_directory(candidate, failure)) path_ = candidate;
    if (failure) {
      throw RunError("cannot make a temporary folder in " + base.string() + ": " +
                     failure.message());
    }
  }
  if (path_.empty()) throw RunError("cannot make a temporary folder in " + base.string());
  std::filesystem::current_path(path_, failure);
  if (failure) {
    const std::string reason = failure.message();
    std::filesystem::remove_all(path_, failure);
    throw RunError("cannot enter " + path_.string() + ": " + reason);
  }
}

ScopedWorkFolder::~ScopedWorkFolder() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarvex::cli
