# SPDX-License-Identifier: Apache-2.0
# Where `cmake --install` puts each part, relative to the prefix. The module
# is a plug-in, not a library to link: on Linux it goes to a folder of its own
# below lib/, on Windows beside tarvex.exe, where LoadLibrary looks first.
set(TARVEX_INSTALL_BINDIR bin)
set(TARVEX_INSTALL_INCLUDEDIR include)
set(TARVEX_INSTALL_CMAKEDIR lib/cmake/Tarvex)
# Arch-independent: it holds only paths below the prefix.
set(TARVEX_INSTALL_PKGCONFIGDIR share/pkgconfig)
# The module's folder and the documents' (TARVEX_INSTALL_MODULEDIR, _DOCDIR,
# _DOCSDIR), and on Linux the man page's and the completion's.
include(${CMAKE_CURRENT_LIST_DIR}/platform/${TARVEX_PLATFORM}-install-dirs.cmake)
# The installed tool's way to its module and to the documents of docs/
# (TARVEX_INSTALL_DOCSDIR), from its own folder.
file(RELATIVE_PATH TARVEX_MODULE_FROM_TOOL /prefix/${TARVEX_INSTALL_BINDIR}
     /prefix/${TARVEX_INSTALL_MODULEDIR})
file(RELATIVE_PATH TARVEX_DOCS_FROM_TOOL /prefix/${TARVEX_INSTALL_BINDIR}
     /prefix/${TARVEX_INSTALL_DOCSDIR})
