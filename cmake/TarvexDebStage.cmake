# SPDX-License-Identifier: Apache-2.0
# Run by cpack on the Debian package's staged files, before it packs them:
# Debian keeps the licence in /usr/share/doc/tarvex/copyright, which names
# the system's copy of its text, so the package carries no second copy.
file(GLOB_RECURSE licence_texts "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/tarvex/LICENSE")
if(licence_texts)
  file(REMOVE ${licence_texts})
endif()
# The service's own files outside /usr: its example configuration (a
# conffile) and the folder whose files it gets as credentials, root's only,
# which the unit needs to exist.
set(etc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/tarvex")
file(MAKE_DIRECTORY "${etc}")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/../packaging/serve.ini" DESTINATION "${etc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY "${etc}/credentials")
file(CHMOD "${etc}/credentials" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# Its files' names are no secret, but a secret dropped in with the usual
# umask would be one for every user: the folder is root's alone, on purpose.
set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(WRITE "${overrides}/tarvex"
     "tarvex: non-standard-dir-perm 0700 != 0755 [etc/tarvex/credentials/]\n")
file(CHMOD "${overrides}/tarvex" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
