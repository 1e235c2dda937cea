# SPDX-License-Identifier: Apache-2.0
# Where `cmake --install` puts each part, relative to the prefix. The module
# is a plug-in, not a library to link: on Linux it goes to a folder of its own
# below lib/, on Windows beside tarvex.exe, where LoadLibrary looks first.
set(TARVEX_INSTALL_BINDIR bin)
set(TARVEX_INSTALL_INCLUDEDIR include)
set(TARVEX_INSTALL_CMAKEDIR lib/cmake/Tarvex)
# Arch-independent: it holds only paths below the prefix.
set(TARVEX_INSTALL_PKGCONFIGDIR share/pkgconfig)
if(TARVEX_PLATFORM STREQUAL "win32")
  set(TARVEX_INSTALL_MODULEDIR ${TARVEX_INSTALL_BINDIR})
  set(TARVEX_INSTALL_DOCDIR .)
  set(TARVEX_INSTALL_DOCSDIR docs)
else()
  set(TARVEX_INSTALL_MODULEDIR lib/tarvex)
  set(TARVEX_INSTALL_DOCDIR share/doc/tarvex)
  set(TARVEX_INSTALL_DOCSDIR ${TARVEX_INSTALL_DOCDIR})
  set(TARVEX_INSTALL_MANDIR share/man)
  set(TARVEX_INSTALL_COMPLETIONDIR share/bash-completion/completions)
endif()
# The installed tool's way to its module and to the documents of docs/
# (TARVEX_INSTALL_DOCSDIR), from its own folder.
file(RELATIVE_PATH TARVEX_MODULE_FROM_TOOL /prefix/${TARVEX_INSTALL_BINDIR}
     /prefix/${TARVEX_INSTALL_MODULEDIR})
file(RELATIVE_PATH TARVEX_DOCS_FROM_TOOL /prefix/${TARVEX_INSTALL_BINDIR}
     /prefix/${TARVEX_INSTALL_DOCSDIR})
