// SPDX-License-Identifier: Apache-2.0
// What a test looks for in a tool's or a head's printed text, and the
// whole text of a file it wrote.
#ifndef TARVEX_TESTS_TOOLS_TEXT_SEARCH_H
#define TARVEX_TESTS_TOOLS_TEXT_SEARCH_H

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvex::testing {

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// How many times `part` stands in `text`, overlapping ones counted.
inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The file's bytes as they are; "" when it cannot be read.
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_TEXT_SEARCH_H
