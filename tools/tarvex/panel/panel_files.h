// SPDX-License-Identifier: Apache-2.0
// The browser panel's files (www/), built into the executable by
// embed_files.cmake: what `tarvex serve --http` answers for paths other
// than its own.
#ifndef TARVEX_TOOLS_PANEL_PANEL_FILES_H
#define TARVEX_TOOLS_PANEL_PANEL_FILES_H

#include <string_view>
#include <vector>

namespace tarvex::cli::panel {

struct PanelFile {
  std::string_view path;  // below the page's root, without the leading '/'
  std::string_view contentType;
  std::string_view bytes;
  std::string_view etag;  // a strong validator, quoted: the content's digest
};

// Every file, in the order of their names.
const std::vector<PanelFile>& PanelFiles();

// The file a request's path names ("/" is index.html); none for others.
const PanelFile* FindPanelFile(std::string_view path);

}  // namespace tarvex::cli::panel

#endif  // TARVEX_TOOLS_PANEL_PANEL_FILES_H
