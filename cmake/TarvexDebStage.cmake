# SPDX-License-Identifier: Apache-2.0
# Run by cpack on the Debian package's staged files, before it packs them:
# Debian keeps the licence in /usr/share/doc/tarvex/copyright, which names
# the system's copy of its text, so the package carries no second copy.
file(GLOB_RECURSE licence_texts "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/tarvex/LICENSE")
if(licence_texts)
  file(REMOVE ${licence_texts})
endif()
