// SPDX-License-Identifier: Apache-2.0
#include "onvif/preset_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tarvex::onvif {
namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void WriteAll(int fd, const std::string& text, const std::string& path) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PresetBookError(path + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

}  // namespace

PresetBook::PresetBook(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  std::ifstream in(path_);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  try {
    nlohmann::json doc = nlohmann::json::parse(text.str());
    for (const auto& [camera, entry] : doc.at("cameras").items()) {
      for (const auto& [number, name] : entry.at("presets").items()) {
        int n = std::stoi(number);
        if (n < 0 || n > 255 || std::to_string(n) != number) throw std::out_of_range(number);
        book_[camera][n] = name.get<std::string>();
      }
    }
  } catch (const std::exception& error) {
    throw PresetBookError(path_ + ": not a preset file: " + error.what());
  }
}

std::map<int, std::string> PresetBook::Presets(const std::string& camera) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = book_.find(camera);
  return found == book_.end() ? std::map<int, std::string>() : found->second;
}

std::optional<std::string> PresetBook::Name(const std::string& camera, int number) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = book_.find(camera);
  if (found == book_.end()) return std::nullopt;
  auto preset = found->second.find(number);
  if (preset == found->second.end()) return std::nullopt;
  return preset->second;
}

void PresetBook::Put(const std::string& camera, int number, const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  Book next = book_;
  next[camera][number] = name;
  Save(next);
  book_ = std::move(next);
}

void PresetBook::Remove(const std::string& camera, int number) {
  std::lock_guard<std::mutex> hold(mutex_);
  Book next = book_;
  next[camera].erase(number);
  if (next[camera].empty()) next.erase(camera);
  Save(next);
  book_ = std::move(next);
}

void PresetBook::Save(const Book& book) const {
  if (path_.empty()) return;
  nlohmann::json cameras = nlohmann::json::object();
  for (const auto& [camera, presets] : book) {
    nlohmann::json entry = nlohmann::json::object();
    for (const auto& [number, name] : presets) entry[std::to_string(number)] = name;
    cameras[camera] = {{"presets", entry}};
  }
  std::string text = nlohmann::json{{"cameras", cameras}}.dump(2) + "\n";
  std::string temporary = path_ + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw PresetBookError(temporary + ": " + std::strerror(errno));
  try {
    WriteAll(fd, text, temporary);
    if (::fsync(fd) != 0) throw PresetBookError(temporary + ": " + std::strerror(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw PresetBookError(path_ + ": " + std::strerror(error));
  }
  // The rename itself is durable once the folder is.
  int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace tarvex::onvif
