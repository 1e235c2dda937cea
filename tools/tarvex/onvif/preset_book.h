// SPDX-License-Identifier: Apache-2.0
// The presets ONVIF clients made, by camera: the head's preset number (the
// ONVIF token is that number in decimal) and the name the client gave.
// The head keeps only positions; the names live in a state file beside the
// server's configuration, JSON, replaced whole on every change (written
// beside it, flushed, renamed over it) so that a crash leaves the old or the
// new file and never half of one:
//
//   {"cameras": {"<camera id>": {"presets": {"3": "Door", "7": "Gate"}}}}
//
// Thread-safe.
#ifndef TARVEX_TOOLS_ONVIF_PRESET_BOOK_H
#define TARVEX_TOOLS_ONVIF_PRESET_BOOK_H

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvex::onvif {

class PresetBookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PresetBook {
 public:
  // `path` empty: kept in memory only. A missing file is an empty book; a
  // file that is not a book throws PresetBookError.
  explicit PresetBook(std::string path = {});

  std::map<int, std::string> Presets(const std::string& camera) const;
  std::optional<std::string> Name(const std::string& camera, int number) const;
  // Adds or renames; throws PresetBookError when the file cannot be
  // written (the book is then as it was).
  void Put(const std::string& camera, int number, const std::string& name);
  void Remove(const std::string& camera, int number);

 private:
  using Book = std::map<std::string, std::map<int, std::string>>;
  void Save(const Book& book) const;
  std::string path_;
  mutable std::mutex mutex_;
  Book book_;
};

}  // namespace tarvex::onvif

#endif  // TARVEX_TOOLS_ONVIF_PRESET_BOOK_H
