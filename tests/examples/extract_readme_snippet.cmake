# SPDX-License-Identifier: Apache-2.0
# Writes the host's guide's loading example (the first C++ block after its
# "## Loading the module" heading) to OUT, so that the tests build and run
# exactly what a reader copies.
#
#   cmake -DREADME=docs/host.md -DOUT=snippet.cpp -P extract_readme_snippet.cmake
file(READ ${README} text)
string(FIND "${text}" "\n## Loading the module\n" section)
if(section EQUAL -1)
  message(FATAL_ERROR "${README} has no \"## Loading the module\" section")
endif()
string(SUBSTRING "${text}" ${section} -1 text)
string(FIND "${text}" "\n```cpp\n" start)
string(FIND "${text}" "\n```\n" end)
if(start EQUAL -1 OR end LESS start)
  message(FATAL_ERROR "no C++ block in the README's \"## Loading the module\"")
endif()
math(EXPR start "${start} + 8")
math(EXPR length "${end} + 1 - ${start}")
string(SUBSTRING "${text}" ${start} ${length} code)
# Rewritten only when it changed, so that an edit elsewhere in the README
# rebuilds nothing.
file(CONFIGURE OUTPUT ${OUT} CONTENT "${code}" @ONLY)
