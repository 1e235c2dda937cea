// SPDX-License-Identifier: Apache-2.0
#include <fstream>
#include <sstream>

#include "serve/state_file.h"
#include "win32/system_message.h"

namespace tarvex::cli::serve {

namespace {

[[noreturn]] void Fail(const std::string& path) {
  throw StateFileError(path + ": " + platform::SystemMessage(GetLastError()));
}

}  // namespace

void ReplaceStateFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(temporary);
  DWORD written = 0;
  const bool ok =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size() && FlushFileBuffers(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) {
    DeleteFileA(temporary.c_str());
    SetLastError(error);
    Fail(temporary);
  }
  if (!MoveFileExA(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD moveError = GetLastError();
    DeleteFileA(temporary.c_str());
    SetLastError(moveError);
    Fail(path);
  }
}

std::optional<std::string> ReadStateFile(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StateFileError(path + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tarvex::cli::serve
