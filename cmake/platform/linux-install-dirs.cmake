# SPDX-License-Identifier: Apache-2.0
# The Linux layout: the module in a folder of its own below lib/, the
# documents where Debian keeps a package's.
set(TARVEX_INSTALL_MODULEDIR lib/tarvex)
set(TARVEX_INSTALL_DOCDIR share/doc/tarvex)
set(TARVEX_INSTALL_DOCSDIR ${TARVEX_INSTALL_DOCDIR}/docs)
set(TARVEX_INSTALL_MANDIR share/man)
set(TARVEX_INSTALL_COMPLETIONDIR share/bash-completion/completions)
