// SPDX-License-Identifier: Apache-2.0
#include "serve/preset_book.h"

#include <nlohmann/json.hpp>

#include "serve/state_file.h"

namespace tarvex::cli::serve {

namespace {

using Book = std::map<std::string, std::map<int, std::string>>;

// Whatever goes wrong inside, be it bad JSON, a missing key, a name that is not a string or a
// number out of range, leaves as one StateFileError that names the file.
Book Parse(const std::string& text, const std::string& path) {
  Book book;
  try {
    const nlohmann::json doc = nlohmann::json::parse(text);
    for (const auto& [camera, entry] : doc.at("cameras").items()) {
      for (const auto& [number, name] : entry.at("presets").items()) {
        const int n = std::stoi(number);
        // std::stoi stops at the first character it cannot use, so the number is written back and
        // compared: "3x" reads as 3 and "07" as 7, and both are refused.
        if (n < 0 || n >= PresetBook::kPresets || std::to_string(n) != number)
          throw std::out_of_range(number);
        book[camera][n] = name.get<std::string>();
      }
    }
  } catch (const std::exception& error) {
    throw StateFileError(path + ": not a preset book: " + error.what());
  }
  return book;
}

}  // namespace

PresetBook::PresetBook(std::string path, const std::string& importFrom) : path_(std::move(path)) {
  if (path_.empty()) return;
  std::optional<std::string> text = ReadStateFile(path_);
  if (text) {
    book_ = Parse(*text, path_);
  } else if (!importFrom.empty()) {
    // An imported book is not written here; it reaches path_ with the first Put or Remove that
    // saves. With an empty path_ the import is not read at all.
    if (std::optional<std::string> older = ReadStateFile(importFrom))
      book_ = Parse(*older, importFrom);
  }
}

std::map<int, std::string> PresetBook::Presets(const std::string& camera) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = book_.find(camera);
  return found == book_.end() ? std::map<int, std::string>() : found->second;
}

bool PresetBook::Has(const std::string& camera, int number) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = book_.find(camera);
  return found != book_.end() && found->second.count(number) != 0;
}

// With 0, 1 and 3 taken the answer is 2; an unknown camera gets 0. The number is not reserved, and
// stays free until Put or Configured adds it.
int PresetBook::Free(const std::string& camera) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = book_.find(camera);
  for (int n = 0; n < kPresets; ++n)
    if (found == book_.end() || found->second.count(n) == 0) return n;
  return -1;
}

void PresetBook::Put(const std::string& camera, int number,
                     const std::optional<std::string>& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Adds the preset with an empty name when it is new. The number must be 0 to 255, since Parse
  // refuses a file that holds another.
  std::string& kept = book_[camera][number];
  if (name) kept = *name;
  // Before Save, which would otherwise leave a preset that was only configured out of the file.
  configuredOnly_[camera].erase(number);
  Save();
}

void PresetBook::Remove(const std::string& camera, int number) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = book_.find(camera);
  // Nothing to remove means nothing to write.
  if (found == book_.end() || found->second.erase(number) == 0) return;
  if (found->second.empty()) book_.erase(found);
  configuredOnly_[camera].erase(number);
  Save();
}

void PresetBook::Configured(const std::string& camera, int number) {
  std::lock_guard<std::mutex> hold(mutex_);
  // emplace leaves a preset that is already in the book alone, so one read from the file keeps its
  // name and goes on being saved.
  if (book_[camera].emplace(number, std::string()).second) configuredOnly_[camera].insert(number);
}

// The caller holds mutex_; locking it again here would deadlock.
void PresetBook::Save() const {
  if (path_.empty()) return;
  nlohmann::json cameras = nlohmann::json::object();
  for (const auto& [camera, presets] : book_) {
    nlohmann::json entry = nlohmann::json::object();
    const auto only = configuredOnly_.find(camera);
    for (const auto& [number, name] : presets)
      if (only == configuredOnly_.end() || only->second.count(number) == 0)
        entry[std::to_string(number)] = name;
    // A camera whose presets are all configured ones gets no entry.
    if (!entry.empty()) cameras[camera] = {{"presets", entry}};
  }
  ReplaceStateFile(path_, nlohmann::json{{"cameras", cameras}}.dump(2) + "\n");
}

}  // namespace tarvex::cli::serve
