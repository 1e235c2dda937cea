# SPDX-License-Identifier: Apache-2.0
# The Windows layout: the module beside tarvex.exe, where LoadLibrary looks
# first; the README, the licence and the examples at the top.
set(TARVEX_INSTALL_MODULEDIR ${TARVEX_INSTALL_BINDIR})
set(TARVEX_INSTALL_DOCDIR .)
set(TARVEX_INSTALL_DOCSDIR docs)
