# SPDX-License-Identifier: Apache-2.0
# Turns the panel's files into a C++ source of (path, content type, bytes,
# ETag) rows, so that the executable serves the page with nothing beside it
# and building needs nothing but CMake.
# Usage: cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE.cpp -DFILES=a,b -P embed_files.cmake
cmake_policy(VERSION 3.25)

# A file whose ending is not here fails the build: a browser would guess at it.
set(types
  "html=text/html\; charset=utf-8"
  "css=text/css\; charset=utf-8"
  "js=text/javascript\; charset=utf-8"
  "svg=image/svg+xml"
  "png=image/png"
  "json=application/json"
  "txt=text/plain\; charset=utf-8"
)

function(type_of name out)
  string(REGEX MATCH "[^.]+$" ending "${name}")
  foreach(row IN LISTS types)
    string(REGEX MATCH "^([^=]+)=(.*)$" ignored "${row}")
    if(CMAKE_MATCH_1 STREQUAL ending)
      set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${name}: no content type for .${ending} in ${CMAKE_CURRENT_LIST_FILE}")
endfunction()

string(REPLACE "," ";" FILES "${FILES}")
set(arrays "")
set(rows "")
set(index 0)
foreach(name IN LISTS FILES)
  type_of(${name} type)
  file(READ ${SOURCE_DIR}/${name} hex HEX)
  file(SHA256 ${SOURCE_DIR}/${name} digest)
  string(SUBSTRING "${digest}" 0 20 etag)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Sixteen bytes a line; a closing 0 so that an empty file still has an array.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n    ${bytes}0};\n")
  string(APPEND rows
    "      {\"${name}\", \"${type}\", View(kFile${index}, ${size}), \"\\\"${etag}\\\"\"},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Made by tools/tarvex/panel/embed_files.cmake from tools/tarvex/panel/www:
// edit those files, not this one.
#include \"panel/panel_files.h\"

namespace tarvex::cli::panel {

namespace {

std::string_view View(const unsigned char* bytes, size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

${arrays}
}  // namespace

const std::vector<PanelFile>& PanelFiles() {
  static const std::vector<PanelFile> files = {
${rows}  };
  return files;
}

}  // namespace tarvex::cli::panel
")
# Unchanged text leaves the file alone, so nothing is rebuilt for nothing.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${text}" @ONLY)
