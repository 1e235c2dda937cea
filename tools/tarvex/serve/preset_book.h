// SPDX-License-Identifier: Apache-2.0
// The presets that exist on each camera, whoever stored them (a client's
// store, 26, from any front end; the configured home and tour), and the
// names clients gave them. The head keeps only positions; the book is what
// lets one client pick a number no other client uses.
//
// Kept in a state file (state_file.h), JSON, a name "" where none was
// given:
//
//   {"cameras": {"<camera name>": {"presets": {"3": "Door", "7": ""}}}}
//
// The configured presets are known without being written: the
// configuration names them on every start. Thread-safe.
#ifndef TARVEX_TOOLS_SERVE_PRESET_BOOK_H
#define TARVEX_TOOLS_SERVE_PRESET_BOOK_H

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tarvex::cli::serve {

class PresetBook {
 public:
  static constexpr int kPresets = 256;  // numbers 0 to 255

  // `path` empty: kept in memory only. A missing file is an empty book, or
  // the book in `importFrom` when that exists (an older file of the same
  // form). A file that is not a book throws StateFileError.
  explicit PresetBook(std::string path = {}, const std::string& importFrom = {});

  std::map<int, std::string> Presets(const std::string& camera) const;
  bool Has(const std::string& camera, int number) const;
  // The lowest number no preset of `camera` has; -1 when every one is taken.
  int Free(const std::string& camera) const;
  // A preset stored: added, named `name` when one is given (an existing
  // name stays otherwise). The book changes even when its file cannot be
  // written, since the head has the preset either way; that throws
  // StateFileError after.
  void Put(const std::string& camera, int number, const std::optional<std::string>& name = {});
  void Remove(const std::string& camera, int number);
  // A preset the configuration uses: known, not written.
  void Configured(const std::string& camera, int number);

 private:
  using Book = std::map<std::string, std::map<int, std::string>>;
  void Save() const;
  std::string path_;
  mutable std::mutex mutex_;
  Book book_;
  // What only the configuration says is there; left out of the file.
  std::map<std::string, std::set<int>> configuredOnly_;
};

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_PRESET_BOOK_H
