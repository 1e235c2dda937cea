# SPDX-License-Identifier: Apache-2.0
# The bullets of the header's contract that the README repeats, found there
# in the same words: each bullet's text (its comment lines joined) must be
# in README.md, where backticks and line breaks do not count.
#
#   cmake -DHEADER=tarvex.h -DREADME=README.md "-DBULLETS=Threads;Display name"
#         -P readme_says_contract.cmake
file(READ ${HEADER} header)
file(READ ${README} readme)
string(REPLACE "`" "" readme "${readme}")
string(REGEX REPLACE "[ \t\r\n]+" " " readme "${readme}")

set(failures "")
foreach(bullet IN LISTS BULLETS)
  # From "// - NAME. " up to the next empty comment line.
  string(REGEX MATCH "\n// - ${bullet}\\. [^\n]*(\n//   [^\n]*)*" text "${header}")
  if(text STREQUAL "")
    string(APPEND failures "\n  the header has no bullet \"${bullet}.\"")
    continue()
  endif()
  string(REGEX REPLACE "\n// - ${bullet}\\. " "" text "${text}")
  string(REGEX REPLACE "\n//  +" " " text "${text}")
  string(REGEX REPLACE "[ \t]+" " " text "${text}")
  string(STRIP "${text}" text)
  string(FIND "${readme}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND failures "\n  README.md does not say the header's \"${bullet}\":\n    ${text}")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the README and the header differ:${failures}")
endif()
