// SPDX-License-Identifier: Apache-2.0
#include "panel/panel_files.h"

namespace tarvex::cli::panel {

// Searches the list linearly for an exact, case-sensitive match; the pointer returned refers into
// the list that PanelFiles() holds.
const PanelFile* FindPanelFile(std::string_view path) {
  if (path == "/") path = "/index.html";
  if (path.empty() || path.front() != '/') return nullptr;
  path.remove_prefix(1);
  for (const PanelFile& file : PanelFiles())
    if (file.path == path) return &file;
  return nullptr;
}

}  // namespace tarvex::cli::panel
