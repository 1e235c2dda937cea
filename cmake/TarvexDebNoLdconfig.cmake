# SPDX-License-Identifier: Apache-2.0
# Run by cpack after it made the Debian package: takes out the postinst and
# postrm that it adds to call ldconfig for any shared object below /usr/lib.
# The module is a plug-in in a folder of its own, which the loader's cache
# never lists, so the package needs no maintainer script at all. A script
# that does anything more than that one call is kept.
find_program(TARVEX_DPKG_DEB dpkg-deb REQUIRED)

function(tarvex_only_ldconfig script result)
  file(STRINGS "${script}" lines)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi|)$")
      set(${result} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${TARVEX_DPKG_DEB} --raw-extract "${deb}" "${tree}"
                  COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  foreach(name postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${name}")
      tarvex_only_ldconfig("${tree}/DEBIAN/${name}" only)
      if(only)
        file(REMOVE "${tree}/DEBIAN/${name}")
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    execute_process(COMMAND ${TARVEX_DPKG_DEB} --root-owner-group --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
